// The driver-wide pending values (see driver_state.h).
#include "driver/driver_state.h"

namespace orb::driver {
namespace {
OpenInfo* gOpenInProgress = nullptr;
}  // namespace

PendingPassword& pendingPassword() {
  static PendingPassword p;
  return p;
}

std::string& pendingTriggerFunction() {
  static std::string s;
  return s;
}

OpenInfo* openInProgress() { return gOpenInProgress; }
void setOpenInProgress(OpenInfo* info) { gOpenInProgress = info; }

}  // namespace orb::driver
