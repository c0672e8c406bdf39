// Visual FoxPro tables: the header, descriptor and record layout of the
// DBF variant with version bytes 0x30, 0x31 and 0x32. All integers are
// little-endian. What is not listed is the plain DBF layout (dbf_format.h).
//
//   offset            size     content
//   0                 32       file header (below)
//   32                32 x n   field descriptors (below), system fields too
//   32 + 32n          1        0x0D, end of descriptors
//   33 + 32n          263      backlink: the database container's path, or zeros
//   headerLength      ...      records (header length 296 + 32n as written)
//
// File header, where it differs:
//   0   1  version: 0x30 Visual FoxPro, 0x31 with autoincrement fields,
//          0x32 with varchar or varbinary fields
//   28  1  table flags: 0x01 has a structural CDX index, 0x02 has a memo
//          file (FPT), 0x04 is a database container
//   29  1  code page mark (as for the other variants)
//
// Field descriptor, where it differs:
//   12  4  displacement of the field in the record
//   16  1  width (C fields too: at most 254)
//   17  1  decimals
//   18  1  field flags: 0x01 system (hidden, e.g. _NullFlags), 0x02 may be
//          null, 0x04 binary (no code page translation), 0x08 with 0x04
//          autoincrement
//   19  4  autoincrement: the next value given out (signed)
//   23  1  autoincrement: the step
//   24  8  reserved
//
// Field types and their bytes:
//   C  text, blank-padded            I  int32                 (width 4)
//   N  number text                   B  IEEE double           (width 8)
//   F  number text                   Y  currency: int64 of ten-thousandths (8)
//   D  YYYYMMDD                      T  int32 Julian day, int32 ms since midnight (8);
//   L  T/F/? (? = unknown)              all zeros (or blanks) = empty
//   M  memo text    } int32 block    V  varchar   } value, then (when shorter
//   G  general      } in the FPT     Q  varbinary } than the width) its length
//   P  picture      } file, 0 =         in the last byte, marked in _NullFlags
//   W  blob         } no value       0  _NullFlags: the null and length bits
//
// _NullFlags: bit k of the field (byte k / 8, bit k % 8) belongs to the k-th
// claim, counted over the fields in order: a nullable field claims one bit
// (set: the value is null), then a V or Q field one more (set: the length is
// in the last byte). A set null bit makes the field read as NIL whatever its
// bytes hold. Some other writers give each field the bit of its position
// instead, in a _NullFlags of one bit per field; a table without V or Q
// fields whose _NullFlags is wider than its claims need and exactly one bit
// per field wide is read (and written) that way.
//
// Worked example: fields NAME C 10 nullable, CNT I, NOTE M give
//   _NullFlags of width 1 (one claim, NAME's), header length 296 + 4 x 32 =
//   424, record length 1 + 10 + 4 + 4 + 1 = 20; CNT = 42 is 2A 00 00 00.
//
// persistent: these layouts are another program's file format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/rdd/area_types.h"
#include "host/rdd/workarea.h"

namespace orb::driver::vfp {

inline constexpr std::uint8_t kVersionVfp = 0x30;
inline constexpr std::uint8_t kVersionAutoIncrement = 0x31;
inline constexpr std::uint8_t kVersionVarchar = 0x32;
inline constexpr std::uint32_t kBacklinkSize = 263;

inline constexpr std::size_t kHdrTableFlags = 28;
inline constexpr std::uint8_t kTableHasCdx = 0x01;
inline constexpr std::uint8_t kTableHasMemo = 0x02;

inline constexpr std::size_t kDescDisplacement = 12;
inline constexpr std::size_t kDescFlags = 18;
inline constexpr std::size_t kDescAutoNext = 19;
inline constexpr std::size_t kDescAutoStep = 23;

inline constexpr std::uint8_t kFlagSystem = 0x01;
inline constexpr std::uint8_t kFlagNullable = 0x02;
inline constexpr std::uint8_t kFlagBinary = 0x04;
inline constexpr std::uint8_t kFlagAutoIncrement = 0x08;  // written with 0x04: 0x0C
inline constexpr std::uint8_t kKnownFlags = 0x0F;

inline constexpr std::uint16_t kMemoReferenceWidth = 4;
inline constexpr const char* kNullFlagsName = "_NullFlags";

inline bool isVfpVersion(std::uint8_t v) { return v >= kVersionVfp && v <= kVersionVarchar; }
inline bool isVfp(const WorkArea* a) { return isVfpVersion(a->header[0]); }

// What a Visual FoxPro table keeps beyond the host's fields: per field its
// letter, flags and bits in _NullFlags, and where _NullFlags is.
struct FieldLayout {
  char letter = 0;
  std::uint8_t flags = 0;
  std::int16_t nullBit = -1;   // -1: not nullable
  std::int16_t lengthBit = -1; // V and Q: the "length in the last byte" bit
  std::uint32_t descriptor = 0;  // offset of its descriptor in the file
};
struct TableLayout : AreaExtension {
  std::vector<FieldLayout> fields;  // by host field index
  std::int32_t nullFlagsOffset = -1;  // in the record; -1: no _NullFlags field
  std::uint16_t nullFlagsWidth = 0;
};

// The layout of a Visual FoxPro area (nullptr for other tables).
inline TableLayout* layoutOf(const WorkArea* a) { return static_cast<TableLayout*>(a->variantState.get()); }

// Decodes one descriptor of a Visual FoxPro table: the host field (type,
// width, decimals, flags, autoincrement) and its letter. False with the
// reason in `why` for a letter or width this system cannot read. A system
// field comes back with kFlagSystem in info.flags.
[[nodiscard]] bool decodeDescriptor(const std::uint8_t* p, std::size_t limit, FieldInfo& info, char& letter,
                                    std::string& why);
// Encodes a host field into a 32-byte descriptor at record displacement
// `displacement`.
void encodeDescriptor(const FieldInfo& info, std::uint32_t displacement, std::uint8_t* out);
// The letter a host field is stored with in a Visual FoxPro table ('\0' for
// a host type it cannot hold).
char letterOf(const FieldInfo& info);

// Whether a structure needs a Visual FoxPro table: a field of one of its
// types, a G P W memo, or one with flags.
bool needsVariant(const std::vector<FieldInfo>& fields);
// A field mapped for a plain (dBase III / OBT) table: I -> N 11, B -> N 20
// with its decimals (4 when it has none), Y -> N 20.4, T -> C 23 (ISO text),
// V -> C, Q -> C, G P W -> M; flags dropped. Others are kept.
FieldInfo plainField(const FieldInfo& f);
// A plain field mapped for a Visual FoxPro table: M gets its 4-byte
// reference; the others are the same.
FieldInfo foxproField(const FieldInfo& f);
// A value converted for a field of a table of the given kind, as a copy
// between the variants stores it: a null into a plain table (or a field
// that cannot be null) becomes the field's blank value; a date-time into a C
// field its ISO text, into a D field its day; a date into a T field its
// midnight; ISO text into a T field the date-time it names.
Value convertForField(const Value& v, const FieldInfo& target, bool targetIsVfp);

// The null and length claims of the fields in order; returns the number of
// bits (the width of _NullFlags is (bits + 7) / 8).
std::uint32_t assignBits(std::vector<FieldLayout>& fields);

// Bit k of _NullFlags in a record (false when the record has no such bit).
bool testBit(const WorkArea* a, const TableLayout& t, std::int16_t bit);
void setBit(WorkArea* a, const TableLayout& t, std::int16_t bit, bool on);

// Field values of the binary and variable-length types, record buffer <->
// host item. readValue answers false for a host type it does not own.
bool readValue(const WorkArea* a, const TableLayout& t, std::uint16_t field, Value* item);
// 0, or the status of a refused value: kErrDataType for a wrong type,
// kErrDataWidth for one that does not fit; kNotOwned when the field is a
// plain one the caller stores.
inline constexpr ErrCode kNotOwned = 0xFFFF;
[[nodiscard]] ErrCode writeValue(WorkArea* a, const TableLayout& t, std::uint16_t field, const Value& item);

// A new record's bytes: blanks for text, zeros for binary fields, memo
// references and _NullFlags.
void blankRecord(WorkArea* a, const TableLayout& t);

}  // namespace orb::driver::vfp
