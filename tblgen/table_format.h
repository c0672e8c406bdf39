// The files the generator writes: the DBF table and its DBT, FPT or OBT memo
// file. All constants here are persistent: changing one breaks the tables
// and the readers that expect them.
//
// DBF table (little-endian)
//   OFFSET  SIZE  DESCRIPTION
//   0       1     version byte (kVersion*)
//   1       3     date of creation: year - 1900, month, day
//   4       4     record count
//   8       2     header length: 385
//   10      2     record length: 200, or 140 with a memo file
//   12      20    zero
//   32      352   eleven field descriptors of 32 bytes:
//                   +0 name (11, zero-filled)  +11 type letter
//                   +16 type N: width, decimals; other types: width (16-bit LE)
//                   every other byte zero
//   384     1     0x0D (no zero byte after it)
//   385     ...   records, record k at 385 + (k - 1) * record length;
//                 byte 0 ' ' (plain) or 'E' (enciphered), no record deleted
//   end     1     0x1A
//
// Memo runs: record k's memo takes blocksPerRecord consecutive blocks from
// block first + (k - 1) * blocksPerRecord (first = 1 for DBT, the header
// block count for FPT and OBT); the bytes after the contents are zero.
//
// DBT (block size 512, little-endian)
//   0  4    next free block: record count + 1
//   4  508  zero
//   run: text, 0x1A, zeros. NOTES: block number, decimal, right-aligned.
//
// FPT (big-endian)
//   0  4    next free block: record count * blocksPerRecord + headerBlocks
//   4  4    block size
//   8  ..   zero up to block size * headerBlocks
//   run: type 1 (4), text length (4), text, zeros.
//   NOTES: first block, decimal, right-aligned.
//
// OBT (little-endian)
//   0  4    next free block: record count * blocksPerRecord + headerBlocks
//   4  4    block size
//   8  ..   zero up to block size * headerBlocks (no signature yet; the
//           driver writes it when it first loads the header)
//   run: text, zeros.
//   NOTES (binary): type 1 (2), text length (4), first block (4).
//
// Worked example: "TBLGEN 1 /mS" writes an OBT file of 512 + 64 bytes:
//   00000: 09 00 00 00 40 00 00 00  00 ...            next free 9, size 64
//   00200: "This is a test for record 1" 00 ...       block 8, 27 bytes
// and record 1's NOTES field (record offset 130) holds
//   01 00 1B 00 00 00 08 00 00 00                     type 1, 27 bytes, block 8
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace orb::tblgen {

enum class MemoFormat { kNone, kDbt, kFpt, kObt };

inline constexpr std::uint8_t kVersionPlain = 0x03;
inline constexpr std::uint8_t kVersionEnciphered = 0x06;
inline constexpr std::uint8_t kVersionDbt = 0x83;
inline constexpr std::uint8_t kVersionDbtEnciphered = 0x86;
inline constexpr std::uint8_t kVersionFpt = 0xF5;
inline constexpr std::uint8_t kVersionFptEnciphered = 0xF6;
inline constexpr std::uint8_t kVersionObt = 0xE5;
inline constexpr std::uint8_t kVersionObtEnciphered = 0xE6;

inline constexpr std::uint16_t kHeaderLength = 385;
inline constexpr std::uint16_t kTableHeaderSize = 32;
inline constexpr std::uint16_t kDescriptorSize = 32;
inline constexpr std::uint8_t kHeaderEnd = 0x0D;
inline constexpr std::uint8_t kEndOfFile = 0x1A;
inline constexpr std::uint16_t kRecordLengthPlain = 200;
inline constexpr std::uint16_t kRecordLengthMemo = 140;

inline constexpr std::uint8_t kLiveRecord = ' ';
inline constexpr std::uint8_t kEncipheredRecord = 'E';

inline constexpr std::uint32_t kDbtBlockSize = 512;
inline constexpr std::uint32_t kDbtHeaderSize = 512;
inline constexpr std::uint32_t kDefaultMemoBlockSize = 64;  // FPT and OBT
inline constexpr std::uint32_t kMinMemoBlockSize = 16;
inline constexpr std::uint32_t kMaxMemoBlockSize = 1024;
inline constexpr std::uint32_t kFptTextType = 1;
inline constexpr std::uint32_t kFptBlockHeaderSize = 8;
inline constexpr std::uint16_t kObtCharacterType = 1;
inline constexpr std::uint8_t kDbtMemoEnd = 0x1A;

// The memo text of record k is kMemoTextPrefix followed by k in decimal; the
// NOTES field of a table without memo file holds the same text.
inline constexpr std::string_view kMemoTextPrefix = "This is a test for record ";

struct FieldSpec {
  std::string_view name;
  char type;
  std::uint16_t width;
  std::uint16_t offset;  // byte position in the record; byte 0 is the deletion byte
};

// The eleven fields, in record order. SALARY's decimals and NOTES' type and
// width depend on the run (kNotes*).
inline constexpr FieldSpec kFields[] = {
    {"FIRST", 'C', 20, 1},    {"LAST", 'C', 20, 21},     {"STREET", 'C', 30, 41},
    {"CITY", 'C', 30, 71},    {"STATE", 'C', 2, 101},    {"ZIP", 'C', 10, 103},
    {"HIREDATE", 'D', 8, 113}, {"MARRIED", 'L', 1, 121}, {"AGE", 'N', 2, 122},
    {"SALARY", 'N', 6, 124},  {"NOTES", 'C', 70, 130},
};
inline constexpr std::size_t kFieldCount = std::size(kFields);
inline constexpr std::size_t kSalaryField = 9;
inline constexpr std::size_t kNotesField = 10;
inline constexpr std::uint16_t kNotesMemoWidth = 10;
static_assert(kTableHeaderSize + kFieldCount * kDescriptorSize + 1 == kHeaderLength);
static_assert(kFields[kNotesField].offset + kFields[kNotesField].width == kRecordLengthPlain);
static_assert(kFields[kNotesField].offset + kNotesMemoWidth == kRecordLengthMemo);

// Field offsets in the record, by name, for the record maker.
inline constexpr std::uint16_t kOffFirst = 1, kOffLast = 21, kOffStreet = 41, kOffCity = 71,
                               kOffState = 101, kOffZip = 103, kOffHireDate = 113, kOffMarried = 121,
                               kOffAge = 122, kOffSalary = 124, kOffNotes = 130;

}  // namespace orb::tblgen
