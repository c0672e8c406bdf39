// The NTX index file: one order (single tag) per file, pages of 1024 bytes,
// fixed-length uncompressed keys. All integers little-endian; page numbers
// are byte offsets of the page in the file. Persistent: changing any of this
// breaks existing files.
//
// Header (page at offset 0):
//   offset size  content
//   0      2     signature 0x0006
//   2      2     version: raised by every write of changes (a process
//                 sharing the file reads it anew when it moved)
//   4      4     offset of the root page
//   8      4     offset of the first free page (0 = none)
//   12     2     item size = key length + 8
//   14     2     key length L (1..250)
//   16     2     key decimals (numeric keys)
//   18     2     maximum items per page M = 1022 / (item size + 2) - 1
//   20     2     half page M / 2 (fewest items of a page other than the root)
//   22     256   key expression, zero-terminated
//   278    1     unique flag (1 = one entry per key value)
//   279    745   zero
//
// Page:
//   0      2           item count n (0..M)
//   2      2 * (M+1)   offsets of the M+1 item slots, from the page start
//   ...                the item slots, each: 4 left child page offset
//                      (0 in a leaf), 4 record number, L key bytes
// A free page (left by a merge, used again before the file grows): bytes
// 0..3 the offset of the next free page (0 ends the list), the rest zero.
//
// Items 0..n-1 hold keys in ascending order; slot n holds only the child
// to the right of the last key. In a branch page every key of child i sorts
// before key i, which sorts before every key of child i+1. Every leaf lies
// at the same depth.
//
// Key bytes of a value (order of bytes = order of values):
//   character, memo  the text cut or blank-padded to L
//   numeric          L characters: |v| as digits with `decimals` places,
//                    zero-padded on the left; for v < 0 every digit d
//                    becomes 9 - d and the first character ',' (so negative
//                    keys sort first, larger magnitudes lower). 12.5 with
//                    L = 6, decimals 1: "0012.5"; -12.5: ",987.4"
//   date             "YYYYMMDD" (blank for an empty date), L = 8
//   logical          "T" or "F", L = 1
// Worked example: an index on LAST (C 20) has item size 28, M = 1022/30 - 1
// = 33, half page 16; a page of 3 keys has count 3, slot offsets
// 70, 98, 126, 154 (slot 3 = right child only), then the items.
#pragma once

#include <cstdint>

namespace orb::ntx {

inline constexpr std::uint32_t kPageSize = 1024;
inline constexpr std::uint16_t kSignature = 0x0006;
inline constexpr std::uint16_t kMaxKeyLength = 250;
inline constexpr std::uint16_t kMaxExpression = 255;

inline constexpr std::uint32_t kHdrSignature = 0;
inline constexpr std::uint32_t kHdrVersion = 2;
inline constexpr std::uint32_t kHdrRoot = 4;
inline constexpr std::uint32_t kHdrFree = 8;
inline constexpr std::uint32_t kHdrItemSize = 12;
inline constexpr std::uint32_t kHdrKeyLength = 14;
inline constexpr std::uint32_t kHdrDecimals = 16;
inline constexpr std::uint32_t kHdrMaxItems = 18;
inline constexpr std::uint32_t kHdrHalfPage = 20;
inline constexpr std::uint32_t kHdrExpression = 22;
inline constexpr std::uint32_t kHdrUnique = 278;

inline constexpr std::uint32_t kFreeNext = 0;

inline constexpr std::uint32_t kItemChild = 0;
inline constexpr std::uint32_t kItemRecord = 4;
inline constexpr std::uint32_t kItemKey = 8;

constexpr std::uint16_t maxItems(std::uint16_t keyLength) {
  return static_cast<std::uint16_t>(1022 / (keyLength + 8 + 2) - 1);
}

}  // namespace orb::ntx
