// The OBT memo file and the memo field that refers into it. All integers are
// little-endian.
//
// File: a 512-byte header, then fixed-size blocks. Block n holds file bytes
// n x blockSize .. (n + 1) x blockSize - 1; the first data block is the first
// one starting at or after byte 512 (8 for 64-byte blocks, 32 for 16-byte
// blocks, 1 above 512). A value of L bytes fills ceil(L / blockSize)
// consecutive blocks (a run); the bytes after it in its last block are never
// read.
//
// Header (512 bytes):
//   offset size field
//   0      4    next-free block: one past the allocated area; no data lies
//               beyond nextFree x blockSize
//   4      4    block size (readers take the low 16 bits)
//   8      6    signature "OrbOBT"
//   14     2    zero (the signature's terminator and one byte)
//   16     2    zero on disk (the in-memory copy keeps its "changed" flag here)
//   18     2    free-run count, 0..82
//   20     492  82 free-run entries of 6 bytes, ascending by first block;
//               entries from the count on are zero
// Free-run entry: block count (16 bits), first block (32 bits).
//
// Memo field in the DBF record (10 bytes, binary):
//   0      2    type: 0 none, 1 character, 2 integer, 3 numeric, 4 date,
//               5 logical, 6 array (typed values: typed_value.h)
//   2      4    stored length: bytes for character values, the typed
//               value's stored length otherwise
//   6      4    first block of the run, 0 = none
// A field starting with two blanks (a freshly appended record) or with
// first block 0 is empty.
//
// Worked example: with 64-byte blocks a new file is 512 bytes with next-free
// 8; writing "hello" puts 68 65 6C 6C 6F at offset 512, the field becomes
// 01 00 05 00 00 00 08 00 00 00 and next-free 9.
//
// persistent: every constant below is part of the file format.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver/dbf_format.h"

namespace orb::memo {

inline constexpr std::uint32_t kObtHeaderSize = 512;
inline constexpr std::size_t kObtNextFree = 0;
inline constexpr std::size_t kObtBlockSize = 4;
inline constexpr std::size_t kObtSignature = 8;
inline constexpr char kObtSignatureText[] = "OrbOBT";
inline constexpr std::size_t kObtSignatureLength = 6;
inline constexpr std::size_t kObtChanged = 16;
inline constexpr std::size_t kObtRunCount = 18;
inline constexpr std::size_t kObtRuns = 20;
inline constexpr std::size_t kObtRunSize = 6;
inline constexpr std::uint16_t kObtMaxRuns = 82;

inline constexpr std::uint32_t kFieldWidth = 10;
inline constexpr std::size_t kFieldType = 0;
inline constexpr std::size_t kFieldLength = 2;
inline constexpr std::size_t kFieldFirst = 6;

// Value type codes of the field and of the typed encoding.
inline constexpr std::uint16_t kTypeNone = 0;
inline constexpr std::uint16_t kTypeCharacter = 1;
inline constexpr std::uint16_t kTypeInteger = 2;
inline constexpr std::uint16_t kTypeNumeric = 3;
inline constexpr std::uint16_t kTypeDate = 4;
inline constexpr std::uint16_t kTypeLogical = 5;
inline constexpr std::uint16_t kTypeArray = 6;

// The first block starting at or after byte 512.
inline std::uint32_t firstDataBlock(std::uint32_t blockSize) {
  return blockSize == 0 ? 0 : (kObtHeaderSize + blockSize - 1) / blockSize;
}
// Blocks that `length` bytes take.
inline std::uint32_t blocksFor(std::uint64_t length, std::uint32_t blockSize) {
  return static_cast<std::uint32_t>((length + blockSize - 1) / blockSize);
}

struct FreeRun {
  std::uint16_t count = 0;
  std::uint32_t first = 0;
};

// The memo field of a record, decoded.
struct FieldRef {
  std::uint16_t type = 0;
  std::uint32_t length = 0;
  std::uint32_t first = 0;
  bool blank = false;  // the field starts with two blanks
  bool empty() const { return blank || first == 0; }
};

inline FieldRef readRef(const std::uint8_t* f) {
  FieldRef r;
  r.blank = f[0] == ' ' && f[1] == ' ';
  r.type = driver::getU16(f + kFieldType);
  r.length = driver::getU32(f + kFieldLength);
  r.first = driver::getU32(f + kFieldFirst);
  return r;
}
inline void writeRef(std::uint8_t* f, std::uint16_t type, std::uint32_t length, std::uint32_t first) {
  driver::putU16(f + kFieldType, type);
  driver::putU32(f + kFieldLength, length);
  driver::putU32(f + kFieldFirst, first);
}

}  // namespace orb::memo
