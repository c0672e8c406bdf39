// Driver-wide values consumed by the next table open: the pending password
// (set by the cipher functions), the pending trigger function name (set by
// the trigger functions), and the open information of the open in progress
// (for the pre-open trigger, which may change shared, read-only and alias).
#pragma once

#include <cstdint>
#include <string>

#include "host/rdd/area_types.h"

namespace orb::driver {

struct PendingPassword {
  bool set = false;
  std::uint8_t key[8] = {};  // the derived table key
};
PendingPassword& pendingPassword();

// "" = none pending: the next open gets the default trigger function.
std::string& pendingTriggerFunction();
inline constexpr const char* kDefaultTriggerFunction = "OB_DEFTRIG";

// The OpenInfo of the open whose pre-open trigger is running; null otherwise.
OpenInfo* openInProgress();
void setOpenInProgress(OpenInfo* info);

}  // namespace orb::driver
