// The OBX compound index file: byte layout, constants and little-endian
// accessors. Every integer in the file is little-endian; only the numeric
// key bytes are big-endian (so that they compare as unsigned bytes).
//
// The file is a sequence of 1024-byte pages; a page is named by its file
// offset (n * 1024). Page 0 is the file header; every other page is a tag
// header, a branch page, a leaf page or a free page.
//
// File header (page 0)
//   OFFSET  SIZE  FIELD
//        0     1  signature 0x69 (accepted on open when all bits of 0x69 are
//                 set, or when the word at 0 is 0)
//        1     1  zero
//        2     2  tag count, 0..50
//        4     2  change counter (bumped by each writer releasing its lock)
//        6     4  free list head (0xFFFFFFFF = none)
//       10     4  next page: where the next page is appended
//       14  16*n  tag directory
// Tag directory entry (16 bytes)
//        0    11  tag name, upper case, zero padded (byte 10 always 0)
//       11     1  zero
//       12     4  file offset of the tag header page
// Tag header page
//        0     1  signature 0x69
//        1     1  tag flags (0x01 restricted build, 0x02|0x08 free-format
//                 custom tag, 0x04 custom without FOR)
//        2     4  root page (never moves while the tag exists)
//        6     2  key type (host type code: 0x0400 C, 0x0C00 M, 0x0002/0x0008
//                 N, 0x0020 D, 0x0080 L)
//        8     2  key length L, 1..256
//       10     2  unique (nonzero)
//       12     2  zero
//       14   256  key expression text, zero terminated
//      270   754  FOR expression text, zero terminated ("" = none)
// Branch page
//        0     1  flags: 0x00 branch, 0x01 branch root
//        1     1  width byte 4 or 0 (ignored by readers)
//        2     2  entry count n
//        4     4  first child
//        8  n*(L+8) entries: child (4), record number (4), key (L)
//   In key order: first child's subtree, entry 1, entry 1's child's subtree,
//   entry 2, ... Branch keys are keys of the tag in their own right.
// Leaf page
//        0     1  flags: 0x02 leaf, 0x03 leaf root
//        1     1  record-number width w, 2 or 3
//        2     2  entry count
//        4     2  used end: 6 + total entry length, at most 1024
//        6   ...  packed entries in key order
// Leaf entry
//        0     w  record number
//        w     1  entry length (whole entry)
//      w+1     1  shared-prefix count p with the predecessor key
//                 (absent in a duplicate entry, length exactly w+1)
//      w+2   ...  packed tail: key bytes p.. with trailing fill bytes cut:
//                 0xFF 0x01 = one 0xFF byte; 0xFF r c (4 <= r <= 255) = r
//                 copies of c; any other byte stands for itself
//   The predecessor of a leaf's first entry is the branch key just before the
//   leaf in key order (none for the tag's first leaf: p = 0). The fill byte
//   is 0x00 for numeric and date keys and 0x20 otherwise; decoding fills the
//   key after the tail with it.
// Free page: bytes 6..9 hold the next free page (0xFFFFFFFF at the end).
//
// Worked example: 20-byte character keys, width 2. SMART (record 1) is the
// first key; SMITH (record 2) follows it:
//   01 00 | 09 | 00 | 53 4D 41 52 54      SMART: p = 0, tail "SMART"
//   02 00 | 07 | 02 | 49 54 48            SMITH: p = 2 ("SM"), tail "ITH"
// The trailing spaces are not stored. A third SMITH (record 3) is the
// duplicate entry 03 00 03. A key of 20 'A's after SMITH stores p = 0 and
// the run FF 14 41.
//
// Everything in this file is persistent: changing it breaks existing files.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/core/byte_order.h"

namespace orb::obx {

inline constexpr std::uint32_t kPage = 1024;                    // persistent
inline constexpr std::uint8_t kSignature = 0x69;                // persistent
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;           // persistent: end of the free list
inline constexpr std::uint16_t kMaxTags = 50;                   // persistent
inline constexpr std::uint32_t kMaxKeyLength = 256;             // persistent
// The longest key a new tag may have: a leaf entry's length is one byte, so
// at width 3 an entry holds at most 250 key bytes (bytes 0xFF take two each;
// a key with them is checked one by one, keyFits in leaf_codec.h).
inline constexpr std::uint32_t kMaxCreatedKeyLength = 250;

// File header offsets (persistent).
inline constexpr std::uint32_t kHdrTagCount = 2;
inline constexpr std::uint32_t kHdrCounter = 4;
inline constexpr std::uint32_t kHdrFreeList = 6;
inline constexpr std::uint32_t kHdrNextPage = 10;
inline constexpr std::uint32_t kHdrSize = 14;
inline constexpr std::uint32_t kDirectory = 14;
inline constexpr std::uint32_t kDirEntrySize = 16;
inline constexpr std::uint32_t kDirNameSize = 11;
inline constexpr std::uint32_t kDirHeaderPage = 12;

// Tag header offsets (persistent).
inline constexpr std::uint32_t kTagFlags = 1;
inline constexpr std::uint32_t kTagRoot = 2;
inline constexpr std::uint32_t kTagKeyType = 6;
inline constexpr std::uint32_t kTagKeyLength = 8;
inline constexpr std::uint32_t kTagUnique = 10;
inline constexpr std::uint32_t kTagKeyText = 14;
inline constexpr std::uint32_t kTagKeyTextSize = 256;
inline constexpr std::uint32_t kTagForText = 270;
inline constexpr std::uint32_t kTagForTextSize = 754;

// Tag flags (persistent).
inline constexpr std::uint8_t kTagRestricted = 0x01;
inline constexpr std::uint8_t kTagFreeFormat = 0x02;
inline constexpr std::uint8_t kTagCustomNoFor = 0x04;
inline constexpr std::uint8_t kTagCustom = 0x08;

// Page flags (persistent).
inline constexpr std::uint8_t kPageRoot = 0x01;
inline constexpr std::uint8_t kPageLeaf = 0x02;

// Branch page (persistent).
inline constexpr std::uint32_t kBrCount = 2;
inline constexpr std::uint32_t kBrFirstChild = 4;
inline constexpr std::uint32_t kBrEntries = 8;
inline constexpr std::uint32_t kBrInsertLimit = 1014;  // (n+1)(L+8) <= this to insert
inline constexpr std::uint32_t kBrBuildLimit = 1016;   // a build packs floor(1016/(L+8))

// Leaf page (persistent).
inline constexpr std::uint32_t kLfWidth = 1;
inline constexpr std::uint32_t kLfCount = 2;
inline constexpr std::uint32_t kLfUsedEnd = 4;
inline constexpr std::uint32_t kLfEntries = 6;
inline constexpr std::uint32_t kLfArea = kPage - kLfEntries;  // 1018
inline constexpr std::uint32_t kFreeNext = 6;                 // free page link
inline constexpr std::uint8_t kEscape = 0xFF;
inline constexpr std::uint32_t kMaxEntryLength = 255;

// Fill bytes.
inline constexpr std::uint8_t kFillNumeric = 0x00;
inline constexpr std::uint8_t kFillText = 0x20;
// The key types a tag header may hold.
inline constexpr bool knownKeyType(std::uint16_t t) {
  return t == 0x0400 || t == 0x0C00 || t == 0x0002 || t == 0x0008 || t == 0x0020 || t == 0x0080;
}

inline constexpr std::uint8_t fillFor(std::uint16_t keyType) {
  return (keyType & 0x002A) ? kFillNumeric : kFillText;
}

// The file's little-endian integers under the engine's short names.
inline std::uint16_t get16(const std::uint8_t* p) { return getU16(p); }
inline std::uint32_t get24(const std::uint8_t* p) { return getU24(p); }
inline std::uint32_t get32(const std::uint8_t* p) { return getU32(p); }
inline void put16(std::uint8_t* p, std::uint32_t v) { putU16(p, v); }
inline void put32(std::uint8_t* p, std::uint32_t v) { putU32(p, v); }

// The record-number width a leaf needs for a table of `records` records.
inline constexpr std::uint8_t widthFor(std::uint32_t records) { return (records >> 16) ? 3 : 2; }

// Whether `off` can name a page of a file whose pages in use lie below `end`.
inline constexpr bool plausiblePage(std::uint32_t off, std::uint32_t end) {
  return off >= kPage && off % kPage == 0 && off < end;
}

}  // namespace orb::obx
