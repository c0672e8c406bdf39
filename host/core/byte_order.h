// Little-endian integers as the file formats store them (table headers and
// descriptors, index pages, memo headers). The caller guarantees the bytes
// exist.
#pragma once

#include <cstdint>

namespace orb {

inline std::uint16_t getU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getU24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16);
}
inline std::uint32_t getU32(const std::uint8_t* p) {
  return getU24(p) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void putU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32(std::uint8_t* p, std::uint32_t v) {
  putU16(p, v);
  putU16(p + 2, v >> 16);
}

}  // namespace orb
