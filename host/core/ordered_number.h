// The order-preserving form of a number: 8 bytes whose unsigned byte order
// is the numeric order, as index keys and sort records compare them. The IEEE
// double big-endian; for v >= 0 (minus zero is zero) the top bit is set, for
// v < 0 every byte is complemented.
#pragma once

#include <cstdint>

namespace orb {

void encodeOrderedNumber(double v, std::uint8_t out[8]);
double decodeOrderedNumber(const std::uint8_t in[8]);

}  // namespace orb
