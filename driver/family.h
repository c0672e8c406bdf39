// Which work areas belong to this driver family.
#pragma once

#include <cstdint>

namespace orb::driver {

// Driver-family tests on the area under a number: by driver name ("DBFORB" or
// a name starting "ORB") and by information query (info 999). They set the
// last-error code (620, 634) and return false on failure; they never raise.
bool familyByName(std::uint16_t areaNumber);
bool familyByInfo(std::uint16_t areaNumber);

}  // namespace orb::driver
