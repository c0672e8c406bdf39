// Key conversion: host values into the fixed-length key bytes of a tag.
//
//   character, memo  the characters cut or space-padded to L bytes
//   numeric, date    8 bytes: the IEEE double big-endian; for v >= 0 (minus
//                    zero included) the top bit is set, for v < 0 every byte
//                    is complemented, so unsigned byte order = numeric order
//   logical          "T" or "F"
#pragma once

#include <cstdint>
#include <span>

#include "host/core/value.h"

namespace orb::obx {

// The key type and key length a value gives a new tag (0 length when the
// value cannot be a key).
struct KeyShape {
  std::uint16_t keyType = 0;
  std::uint16_t length = 0;
};
KeyShape shapeOf(const Value& v);

// Writes the L bytes of `v` into `out` (out.size() == L) and returns the
// significant length (min(string length, L) for strings, else L); 0 for a
// value of a type that cannot be a key.
[[nodiscard]] std::uint32_t encodeKey(const Value& v, std::span<std::uint8_t> out);

// The 8 key bytes of a number.
void encodeNumber(double v, std::uint8_t out[8]);
double decodeNumber(const std::uint8_t in[8]);

}  // namespace orb::obx
