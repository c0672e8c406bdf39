// Typed memo values: the byte encoding of numbers, dates, logicals and
// arrays stored in OBT memo fields. Integers little-endian.
//
//   tag  value                 after the tag                            size
//   0    NIL (and any kind     nothing                                  1
//        not listed)
//   1    string (array         length (16 bits), the bytes              3 + length
//        elements only)
//   2    integer               value (32 bits, signed)                  5
//   3    floating number       width (1 byte), decimals (1 byte),       11
//                              IEEE 754 double (8 bytes)
//   4    date                  day number (32 bits)                     5
//   5    logical               1 byte, 0 false                          2
//   6    array                 count (16 bits), each element encoded    3 + elements
//
// A string carrying the memo flag is NIL inside an array. The field's stored
// length is 11 for every value but an array, whose stored length is its
// exact encoded size; the value starts at its run's first byte.
//
// Worked example: {1, 2, 3, {1, 2, 3}} encodes as
//   06 04 00  02 01 00 00 00  02 02 00 00 00  02 03 00 00 00
//   06 03 00  02 01 00 00 00  02 02 00 00 00  02 03 00 00 00
// 36 bytes, one 64-byte block.
//
// persistent: tags and layouts are part of the file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/value.h"

namespace orb::memo {

inline constexpr std::uint32_t kScalarStoredLength = 11;

// The type code a value is stored under (1 for strings, 0 for NIL and
// kinds without a code).
std::uint16_t typeCodeOf(const Value& v);

// Encodes a non-string value. nullopt when it cannot be stored: an array
// that contains itself, an array of more than 65,535 elements, a string
// element longer than 65,535 bytes, arrays nested more than 1,000 deep.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encodeTyped(const Value& v);

// The field's stored length for a value whose encoding is `encoded` bytes.
std::uint32_t storedLength(const Value& v, std::size_t encoded);

// Decodes the value that starts at p; never reads at or past `limit`.
// Unknown tags give NIL; an encoding cut short, or nested more than 1,000
// deep, gives what was complete (arrays keep the elements read so far).
Value decodeTyped(const std::uint8_t* p, const std::uint8_t* limit);

// What decodeTyped would pass over in the encoding at p (the reference's
// type code `type`): "" when it is sound, else what is damaged (a tag other
// than the reference's type or one no value has, an encoding cut short, a
// number that is no number, a logical other than 0 or 1, a date past the
// year 9999, arrays nested too deep).
std::string typedDamage(std::uint16_t type, const std::uint8_t* p, const std::uint8_t* limit);

}  // namespace orb::memo
