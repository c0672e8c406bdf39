#include "driver/trigger_dispatch.h"

namespace orb::driver {
namespace {
TriggerDispatcher gDispatcher = nullptr;
}

int dispatchTrigger(WorkArea* area, int event, std::uint16_t areaNumber, std::uint16_t field,
                    Value* item) {
  if (!gDispatcher) return 1;
  return gDispatcher(area, event, areaNumber, field, item);
}

TriggerDispatcher setTriggerDispatcher(TriggerDispatcher dispatcher) {
  TriggerDispatcher old = gDispatcher;
  gDispatcher = dispatcher;
  return old;
}

bool triggerDispatcherInstalled() { return gDispatcher != nullptr; }

}  // namespace orb::driver
