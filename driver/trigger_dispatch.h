// Trigger dispatch: every database event of a table goes through
// dispatchTrigger at the points the record layer and the lifecycle name.
//
//   1 pre-use  2 post-use  3 update  4 append  5 delete  6 recall
//   7 pack     8 zap       9 put     10 get    11 pre-close  12 post-close
//
// The trigger engine installs its dispatcher with setTriggerDispatcher; until
// then every event answers 1 ("go ahead"). Callers fire only while the area's
// triggersActive is set; for the events whose answer counts, anything but 1
// stops the operation (which then reports success without doing anything).
#pragma once

#include <cstdint>

#include "host/core/status.h"
#include "host/core/value.h"

namespace orb {
struct WorkArea;
}

namespace orb::driver {

inline constexpr int kEventPreUse = 1;
inline constexpr int kEventPostUse = 2;
inline constexpr int kEventUpdate = 3;
inline constexpr int kEventAppend = 4;
inline constexpr int kEventDelete = 5;
inline constexpr int kEventRecall = 6;
inline constexpr int kEventPack = 7;
inline constexpr int kEventZap = 8;
inline constexpr int kEventPut = 9;
inline constexpr int kEventGet = 10;
inline constexpr int kEventPreClose = 11;
inline constexpr int kEventPostClose = 12;

// Fires one event; `field` is 1-based for events 9 and 10, else 0; `item`
// is the value (events 1, 9, 10; the trigger may replace it) or null.
// Returns the trigger's answer: 1 = go ahead; kAnswerAreaClosed when the
// trigger closed the area itself, and the operation must then stop at once
// with kFailure (the area's files and resources are gone; the object stays
// valid, with methods that fail).
inline constexpr int kAnswerAreaClosed = -1;
using TriggerDispatcher = int (*)(WorkArea* area, int event, std::uint16_t areaNumber,
                                  std::uint16_t field, Value* item);
namespace detail {
inline TriggerDispatcher dispatcher = nullptr;  // set by setTriggerDispatcher
}
inline int dispatchTrigger(WorkArea* area, int event, std::uint16_t areaNumber, std::uint16_t field,
                           Value* item) {
  return detail::dispatcher ? detail::dispatcher(area, event, areaNumber, field, item) : 1;
}

// Installs the trigger engine (null restores "go ahead"); returns the previous one.
TriggerDispatcher setTriggerDispatcher(TriggerDispatcher dispatcher);
// Whether a dispatcher is installed (without one no trigger can change a value).
bool triggerDispatcherInstalled();

// The status of an operation its trigger did not let go ahead: success
// without doing anything, or the failure of a table closed by the trigger.
inline ErrCode refusedStatus(int answer) { return answer == kAnswerAreaClosed ? kFailure : kSuccess; }

}  // namespace orb::driver
