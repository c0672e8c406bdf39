// The DBT and FPT memo files other tools write (dBase III and FoxPro).
//
// DBT (dBase III, tables 0x83 / 0x86), little-endian, 512-byte blocks:
//   offset size field
//   0      4    next free block
//   16     1    0x03 (written by this engine; readers ignore it)
//   block n     the text at n x 512, ended by 0x1A 0x1A (older writers end
//               it with one 0x1A); the text cannot hold 0x1A
//
// FPT (FoxPro, tables 0xF5 / 0xF6), big-endian:
//   0      4    next free block
//   4      2    zero
//   6      2    block size
//   8      ..   zero up to the first block, ceil(512 / block size)
//   block n     type (4 bytes, 1 = text), length (4 bytes), the bytes
//
// In both, the table's memo field holds the first block in decimal digits,
// right-aligned in its 10 characters; 10 blanks mean no value. Neither file
// has a free list: a value that still fits its run is rewritten in place,
// a longer one goes to the next free block and its old run stays unused.
//
// persistent: these layouts are other programs' file formats.
#pragma once

#include <cstdint>

namespace orb::memo {

inline constexpr std::uint32_t kDbtBlockSize = 512;
inline constexpr std::uint8_t kDbtEnd = 0x1A;
inline constexpr std::uint32_t kFptBlockHeader = 8;
inline constexpr std::uint32_t kFptText = 1;

inline std::uint32_t getBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline void putBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace orb::memo
