/*
 * Turns a double into bytes that memcmp can rank, and back again by letting the top bit of the
 * first byte tell which sign treatment to undo.
 */
#include "host/core/ordered_number.h"

#include <bit>
#include <cstring>

namespace orb {

void encodeOrderedNumber(double v, std::uint8_t out[8]) {
  if (v == 0.0) v = 0.0;  // minus zero is zero
  auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  if (v >= 0.0) {
    out[0] |= 0x80;
  } else {
    // Among negatives the larger magnitude must sort lower: -2.0 (C0 00 ...) becomes 3F FF ...,
    // below -1.0 (BF F0 ...) as 40 0F ....
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  }
}

double decodeOrderedNumber(const std::uint8_t in[8]) {
  std::uint8_t b[8];
  std::memcpy(b, in, 8);
  if (b[0] & 0x80) {
    b[0] &= 0x7F;
  } else {
    for (auto& x : b) x = static_cast<std::uint8_t>(~x);
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
  return std::bit_cast<double>(bits);
}

}  // namespace orb
