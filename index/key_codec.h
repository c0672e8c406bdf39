// Key conversion: host values into the fixed-length key bytes of a tag.
//
//   character, memo  the characters cut or space-padded to L bytes
//   numeric, date    8 bytes in the order-preserving form of numbers
//                    (host/core/ordered_number.h)
//   logical          "T" or "F"
#pragma once

#include <cstdint>
#include <span>

#include "host/core/ordered_number.h"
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

// The 8 key bytes of a number: the host's order-preserving form.
inline void encodeNumber(double v, std::uint8_t out[8]) { encodeOrderedNumber(v, out); }
inline double decodeNumber(const std::uint8_t in[8]) { return decodeOrderedNumber(in); }

}  // namespace orb::obx
