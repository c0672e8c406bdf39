/*
 * Swaps and tests the one process-wide dispatcher pointer that dispatchTrigger reads on each
 * event.
 */
#include "driver/trigger_dispatch.h"

namespace orb::driver {

TriggerDispatcher setTriggerDispatcher(TriggerDispatcher dispatcher) {
  TriggerDispatcher old = detail::dispatcher;
  detail::dispatcher = dispatcher;
  return old;
}

bool triggerDispatcherInstalled() { return detail::dispatcher != nullptr; }

}  // namespace orb::driver
