// Internals shared by the library's function families.
#pragma once

#include <span>
#include <string_view>

#include "host/core/status.h"
#include "host/core/symbols.h"
#include "host/rdd/workarea.h"

namespace orb::cryptfn {

struct FunctionEntry {
  const char* name;
  DirectFunction fn;
};

std::span<const FunctionEntry> cipherFunctions();    // OB_SETPASS ... OB_DECSTR
std::span<const FunctionEntry> compressFunctions();  // OB_FCOMPRE ... OB_EXPSTR

// Sets the key the area reads and writes records with, as OB_SETPASS does:
// pending record changes are written first; "" switches enciphering off.
[[nodiscard]] ErrCode setAreaPassword(WorkArea* a, std::string_view password);

}  // namespace orb::cryptfn
