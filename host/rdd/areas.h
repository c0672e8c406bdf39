// The host's work-area table: areas numbered from 1, the current (selected)
// area and aliases. The table owns the areas it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/rdd/workarea.h"

namespace orb::areas {

inline constexpr std::uint16_t kMaxAreas = 250;

// The area under number n, or nullptr when none is in use there.
WorkArea* get(std::uint16_t n);
// The selected area's number (1 at start) and its area (nullptr when unused).
std::uint16_t currentNumber();
WorkArea* current();
// SELECT n; 0 selects the lowest unused number. Returns the number selected.
std::uint16_t select(std::uint16_t n);
// The lowest unused area number (0 when all are used).
std::uint16_t freeNumber();
// The number of the area with this alias (case-insensitive), 0 when none.
std::uint16_t findAlias(std::string_view alias);

// Puts an area under number n, taking ownership; returns the area.
WorkArea* install(std::uint16_t n, std::unique_ptr<WorkArea> area);
// Takes the area out of the table (without closing it) and hands it back.
std::unique_ptr<WorkArea> remove(std::uint16_t n);

// A trigger call of the area begins or ends (the area's eventDepth and the
// count of trigger calls running anywhere).
namespace detail {
inline std::uint32_t eventsRunning = 0;
}
inline void enterEvent(WorkArea* area) {
  ++area->eventDepth;
  ++detail::eventsRunning;
}
inline void leaveEvent(WorkArea* area) {
  --area->eventDepth;
  --detail::eventsRunning;
}
inline bool eventRunning() { return detail::eventsRunning != 0; }

// Takes an area closed during one of its own events out of the table. The
// object is not freed, since the operation that fired the event still holds
// it: the table keeps it (its methods now all fail) until freeRetired runs
// with no trigger call in progress. An area not owned by the table (one
// being opened) is only hidden; its opener frees it.
void retire(WorkArea* area);
void freeRetired();

// Enters a not-owned area under number n and makes it current for the
// duration of the object (the pre-open trigger sees the area being opened);
// the destructor restores the previous entry (unless the area was replaced
// meanwhile) and the current number.
class TemporaryEntry {
 public:
  TemporaryEntry(std::uint16_t n, WorkArea* area);
  ~TemporaryEntry();
  TemporaryEntry(const TemporaryEntry&) = delete;
  TemporaryEntry& operator=(const TemporaryEntry&) = delete;

 private:
  std::uint16_t n_;
  WorkArea* area_;
  std::uint16_t previousCurrent_;
  WorkArea* previousRaw_;
};

}  // namespace orb::areas
