// The DBF table file: header, field descriptors, records. All integers are
// little-endian.
//
//   offset        size            content
//   0             32              file header (below)
//   32            32 x n          one field descriptor per field
//   32 + 32n      1               0x0D, end of descriptors
//   33 + 32n      1               0x00
//   headerLength  recordLength x count   records (record r at
//                                 headerLength + (r - 1) x recordLength)
//   end           1               0x1A end mark (after create, an exclusive
//                                 flush, and every close)
//
// File header (32 bytes):
//   0   1  version byte: 0x03 0x83 0xF5 plain, 0xE5 plain with OBT memo,
//          0x06 0x86 0xF6 0xE6 the same four marked enciphered; 0x30 0x31
//          0x32 Visual FoxPro, whose layout vfp_format.h gives
//   1   1  year of last update - 1900
//   2   1  month 1..12
//   3   1  day 1..31
//   4   4  record count
//   8   2  header length (offset of record 1)
//   10  2  record length, deletion byte included
//   12  16 reserved, written as zeros
//   28  2  kept exactly as read (the index driver's structural-index hint)
//   30  2  reserved, written as zeros
//
// Field descriptor (32 bytes):
//   0   11 name, zero-terminated, at most 10 characters, zero-filled
//   11  1  type letter C D F L M N
//   12  4  reserved, zero
//   16  1  width (C: low byte of the width)
//   17  1  decimals (C: high byte of the width: C fields up to 65535 wide)
//   18  14 reserved, zero
//
// Record: byte 0 is the deletion byte (0x20 plain, '*' plain deleted,
// 'E' enciphered, 'D' enciphered deleted); fields follow in descriptor order.
//
// Worked example: fields NAME C 10, PRICE N 8.2, SOLD D give
//   header length 32 + 3 x 32 + 2 = 130, record length 1 + 10 + 8 + 8 = 27;
//   a new table is 131 bytes: header, descriptors, 0x0D 0x00, then 0x1A at 130.
//   A C field of width 300 is described with 44 (0x2C) in byte 16 and 1 in byte 17.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/core/byte_order.h"
#include "host/rdd/area_types.h"

namespace orb::driver {

// persistent: changing any of these breaks existing files.
inline constexpr std::uint32_t kHeaderSize = 32;
inline constexpr std::uint32_t kDescriptorSize = 32;
inline constexpr std::uint8_t kDescriptorEnd = 0x0D;
inline constexpr std::uint8_t kEndMark = 0x1A;
inline constexpr std::uint8_t kVersionPlain = 0x03;
inline constexpr std::uint8_t kVersionEnciphered = 0x06;
inline constexpr std::uint8_t kVersionMemo = 0xE5;
inline constexpr std::uint8_t kVersionMemoEnciphered = 0xE6;
inline constexpr char kLive = ' ';
inline constexpr char kDeletedPlain = '*';
inline constexpr char kLiveEnciphered = 'E';
inline constexpr char kDeletedEnciphered = 'D';

// Header byte offsets.
inline constexpr std::size_t kHdrVersion = 0;
inline constexpr std::size_t kHdrYear = 1;
inline constexpr std::size_t kHdrMonth = 2;
inline constexpr std::size_t kHdrDay = 3;
inline constexpr std::size_t kHdrRecordCount = 4;
inline constexpr std::size_t kHdrHeaderLength = 8;
inline constexpr std::size_t kHdrRecordLength = 10;
inline constexpr std::size_t kHdrIndexHint = 28;

// Descriptor byte offsets.
inline constexpr std::size_t kDescName = 0;
inline constexpr std::size_t kDescType = 11;
inline constexpr std::size_t kDescWidth = 16;
inline constexpr std::size_t kDescDecimals = 17;
inline constexpr std::size_t kMaxFieldName = 10;

// Little-endian access (the host's byte order helpers).
using orb::getU16;
using orb::getU32;
using orb::putU16;
using orb::putU32;

inline bool isDeletedByte(std::uint8_t b) { return b == kDeletedPlain || b == kDeletedEnciphered; }
inline bool isEncipheredByte(std::uint8_t b) {
  return b == kLiveEnciphered || b == kDeletedEnciphered;
}

// Writes today's date into the header's date of last update.
void stampUpdateDate(std::uint8_t* header);

// The version bytes a table of this driver may carry.
bool versionAccepted(std::uint8_t version);

// Decodes one descriptor from [p, p + limit) into a field-information
// record. Returns false (info untouched) when fewer than 32 bytes remain or
// the type letter is outside C D F L M N.
[[nodiscard]] bool decodeDescriptor(const std::uint8_t* p, std::size_t limit, FieldInfo& info);

// Encodes a host field into a 32-byte descriptor. Host types outside the
// table get the letter 'U'.
void encodeDescriptor(const FieldInfo& info, std::uint8_t* out);

// The type letter a host field is stored with.
char typeLetter(const FieldInfo& info);

}  // namespace orb::driver
