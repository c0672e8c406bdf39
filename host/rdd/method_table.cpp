/*
 * Expands ORB_METHOD_SLOTS once per operation, so names, overriding, counting and comparison all
 * follow the one slot list.
 */
#include "host/rdd/method_table.h"

namespace orb {

const std::array<const char*, kMethodSlotCount> kMethodSlotNames = {
#define ORB_SLOT_NAME(slot, name, ...) #name,
    ORB_METHOD_SLOTS(ORB_SLOT_NAME)
#undef ORB_SLOT_NAME
};

void overrideSlots(MethodTable& table, const MethodTable& overrides) {
#define ORB_OVERRIDE_SLOT(slot, name, ...) \
  if (overrides.name) table.name = overrides.name;
  ORB_METHOD_SLOTS(ORB_OVERRIDE_SLOT)
#undef ORB_OVERRIDE_SLOT
}

int filledSlots(const MethodTable& table) {
  int n = 0;
#define ORB_COUNT_SLOT(slot, name, ...) n += table.name != nullptr;
  ORB_METHOD_SLOTS(ORB_COUNT_SLOT)
#undef ORB_COUNT_SLOT
  return n;
}

// Compares routine addresses; a slot outside 0 to 73 has no case and gives false.
bool sameSlot(const MethodTable& a, const MethodTable& b, int slot) {
  switch (slot) {
#define ORB_SAME_SLOT(s, name, ...) \
  case s: return a.name == b.name;
    ORB_METHOD_SLOTS(ORB_SAME_SLOT)
#undef ORB_SAME_SLOT
    default: return false;
  }
}

// Stops the build when a row is added without raising kMethodSlotCount, or when the table holds
// anything besides the slots.
static_assert(sizeof(MethodTable) == kMethodSlotCount * sizeof(void (*)()),
              "one function pointer per slot");

}  // namespace orb
