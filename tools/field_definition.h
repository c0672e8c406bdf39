// The field definitions orbtool's commands take: NAME:TYPE[:LEN[:DEC]][:FLAG].
#pragma once

#include <string>

#include "host/rdd/area_types.h"

namespace orb::tool {

// Parses one definition into `out` (name upper case): true, or false with
// the problem in *problem. `wide` allows C fields past 254, `vfp` the
// Visual FoxPro types and flags.
bool parseField(const std::string& definition, bool wide, bool vfp, FieldInfo& out, std::string* problem);

}  // namespace orb::tool
