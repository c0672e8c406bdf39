// The driver-family tests (see family.h).
#include "driver/family.h"

#include "driver/errors.h"
#include "host/rdd/areas.h"
#include "host/rdd/workarea.h"

namespace orb::driver {

// DBFORB must match whole, while ORB need only start the name: ORBX passes, DBFORBX does not.
// Without a sysName slot the name stays empty and the test fails with 634.
bool familyByName(std::uint16_t areaNumber) {
  WorkArea* a = areas::get(areaNumber);
  if (!a || !a->methods) {
    setLastError(kLastNoTable);
    return false;
  }
  std::string name;
  if (a->methods->sysName) a->methods->sysName(a, &name);
  if (name.size() > 10) name.resize(10);
  if (name == "DBFORB" || name.rfind("ORB", 0) == 0) return true;
  setLastError(kLastOtherDriver);
  return false;
}

bool familyByInfo(std::uint16_t areaNumber) {
  WorkArea* a = areas::get(areaNumber);
  if (!a || !a->methods) {
    setLastError(kLastNoTable);
    return false;
  }
  // Starting from false means a missing info slot, or a query that leaves the item alone, counts
  // as another driver.
  Value item = Value::logical(false);
  if (a->methods->info) a->methods->info(a, 999, &item);
  if (item.isLogical() && item.asLogical()) return true;
  setLastError(kLastOtherDriver);
  return false;
}

}  // namespace orb::driver
