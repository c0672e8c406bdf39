// Status codes shared by the host runtime and the drivers.
#pragma once

#include <cstdint>

namespace orb {

// Every driver method returns a 16-bit status: 0 is success, 1 a failure that
// was already reported to the host, other values as the host defines.
using ErrCode = std::uint16_t;

inline constexpr ErrCode kSuccess = 0;
inline constexpr ErrCode kFailure = 1;

}  // namespace orb
