// Visual FoxPro tables at open, create and append: reading the descriptors
// with their system fields and backlink, writing a new table's header, the
// structural CDX rule, and the autoincrement values given out.
//
// This system keeps no CDX files. A table whose header says it has a
// structural CDX opens read-only, since a change would leave the CDX behind
// the table for the programs that use it; with the ignore-CDX setting it
// opens writable and the user is told that the CDX is now stale. The CDX
// file itself is never touched.
#include "driver/vfp_table.h"

#include <cstring>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "driver/file_open.h"
#include "driver/vfp_format.h"
#include "host/io/block_cache.h"

namespace orb::driver::vfp {
namespace {

// Turns the header of a Visual FoxPro table into host fields plus a TableLayout, and back again
// for a new table. On open, readDescriptors checks the descriptors and attaches the layout as the
// area's variantState, and applyCdxRule may then make the area read-only. On create, buildHeader
// derives the same layout from the host fields and fills the bytes that follow the 32-byte file
// header. giveAutoIncrements needs that layout in place, since it finds each counter in the file
// through the descriptor offset kept there.
ErrCode damaged(WorkArea* a, const std::string& why) {
  raiseDescribed(a, kSeverityError, kErrCorrupt, gen::kCorruption, "Visual FoxPro header: " + why, a->fileName);
  return kFailure;
}

// The mask keeps the low four bits, so a caller may pass a whole byte to get its second digit:
// 0x8B gives '8' from v >> 4 and 'B' from v.
char hex(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace

// One object for the whole process, built at the first call. applyCdxRule reads it at each call,
// so a change affects only tables opened afterwards.
Settings& settings() {
  static Settings s;
  return s;
}

std::string versionRefusal(std::uint8_t v) {
  std::string s = "not a table of this driver: version byte 0x";
  s += hex(v >> 4);
  s += hex(v);
  s += " is none of those read here (0x03 0x83 0xF5 0xE5 and their enciphered 0x06 0x86 0xF6 0xE6, "
       "Visual FoxPro 0x30 0x31 0x32)";
  return s;
}

ErrCode readDescriptors(WorkArea* a) {
  if (a->headerLength <= kHeaderSize) return damaged(a, "header length " + std::to_string(a->headerLength) + " holds no fields");
  std::vector<std::uint8_t> bytes(a->headerLength - kHeaderSize);
  if (fileio::readAt(a->tableHandle, kHeaderSize, bytes.data(), static_cast<std::uint32_t>(bytes.size())) !=
      static_cast<std::int64_t>(bytes.size()))
    return damaged(a, "the file ends inside its header");
  // Descriptors are counted by looking for 0x0D at each 32-byte step only; the same byte inside a
  // descriptor does not end the list.
  std::size_t n = 0;
  while (n * kDescriptorSize < bytes.size() && bytes[n * kDescriptorSize] != kDescriptorEnd) ++n;
  const std::size_t end = n * kDescriptorSize;
  if (end >= bytes.size()) return damaged(a, "no end mark (0x0D) after the field descriptors");
  if (end + 1 + kBacklinkSize > bytes.size())
    return damaged(a, "backlink cut: the header holds " + std::to_string(bytes.size() - end - 1) + " of its " +
                          std::to_string(kBacklinkSize) + " bytes after the descriptors");
  if (n + 1 > 0xFFFF) return damaged(a, "too many field descriptors");
  // n still counts the system fields, so this is an upper bound on the fields added below.
  if (ErrCode rc = a->methods->setFieldExtent(a, static_cast<std::uint16_t>(n))) return rc;
  auto layout = std::make_unique<TableLayout>();
  const std::uint32_t headerRecordLength = a->recordLength;
  // The length is summed afresh, starting at 1 for the deletion mark ahead of the first field. The
  // header's own value is kept aside to be compared after the loop.
  a->recordLength = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = bytes.data() + i * kDescriptorSize;
    FieldInfo f;
    char letter = 0;
    std::string why;
    if (!decodeDescriptor(p, bytes.size() - i * kDescriptorSize, f, letter, why)) return damaged(a, why);
    if (f.flags & kFlagSystem) {
      // Hidden from the host; _NullFlags is remembered where it lies.
      if (letter == '0') {
        if (layout->nullFlagsOffset >= 0) return damaged(a, "two _NullFlags fields");
        layout->nullFlagsOffset = static_cast<std::int32_t>(a->recordLength);
        layout->nullFlagsWidth = f.width;
      }
      // A hidden field still takes up room in the record; without this the fields after it would
      // be read from the wrong offset.
      a->recordLength += f.width;
      continue;
    }
    if (letter == '0') return damaged(a, "field " + f.name + " of type 0 is not marked as a system field");
    FieldLayout l;
    l.letter = letter;
    l.flags = f.flags;
    l.descriptor = static_cast<std::uint32_t>(kHeaderSize + i * kDescriptorSize);
    if (a->methods->addField(a, &f) != 0) return damaged(a, "field " + f.name + " cannot be added");
    layout->fields.push_back(l);
  }
  // Only records too short for their fields are refused. Longer ones are accepted, and the
  // header's length is put back because it is the distance between records in the file.
  if (a->recordLength > headerRecordLength)
    return damaged(a, "the fields need " + std::to_string(a->recordLength) + " bytes, the records have " +
                          std::to_string(headerRecordLength));
  a->recordLength = headerRecordLength;
  std::uint32_t bits = assignBits(layout->fields);
  // Some writers (python-dbf among them) give every field its own bit, by
  // position, in a _NullFlags of one bit per field: a _NullFlags wider than
  // the claims need and exactly that wide is read their way.
  const std::uint32_t users = static_cast<std::uint32_t>(layout->fields.size());
  bool varying = false;
  for (const FieldLayout& l : layout->fields) varying = varying || l.lengthBit >= 0;
  // With 20 fields, 3 of them nullable, the claims need 1 byte; a width of 3 equals (20 + 7) / 8,
  // so field 17 uses bit 17. With 8 fields or fewer and at least one claim, both schemes need one
  // byte and the claim order stands.
  if (!varying && layout->nullFlagsWidth > (bits + 7) / 8 && layout->nullFlagsWidth == (users + 7) / 8) {
    for (std::uint32_t i = 0; i < users; ++i)
      layout->fields[i].nullBit = (layout->fields[i].flags & kFlagNullable) ? static_cast<std::int16_t>(i) : -1;
    bits = users;
  }
  if (bits > 0 && layout->nullFlagsOffset < 0)
    return damaged(a, "null-flag field missing: " + std::to_string(bits) +
                          " null or length bits are claimed and there is no _NullFlags field");
  if (bits > static_cast<std::uint32_t>(layout->nullFlagsWidth) * 8)
    return damaged(a, "_NullFlags holds " + std::to_string(layout->nullFlagsWidth * 8) + " bits, the fields claim " +
                          std::to_string(bits));
  // The layout is attached only once each check has passed, so a refused table never gets a partly
  // filled one.
  a->variantState = std::move(layout);
  return 0;
}

ErrCode applyCdxRule(WorkArea* a) {
  // A table that is already read-only cannot make its CDX stale, so it passes without a warning.
  // Both warnings below also return 0: the open goes on.
  if (!(a->header[kHdrTableFlags] & kTableHasCdx) || a->isReadOnly) return 0;
  if (!settings().ignoreCdx) {
    a->isReadOnly = 1;
    raiseDescribed(a, kSeverityWarning, kErrCdxReadOnly, gen::kReadOnly,
                   "Visual FoxPro table with a structural CDX index opened read-only: this system does not keep "
                   "CDX files up to date, so a change would leave the CDX stale (--ignore-cdx opens it writable)",
                   a->fileName);
    return 0;
  }
  raiseDescribed(a, kSeverityWarning, kErrCdxReadOnly, gen::kReadOnly,
                 "Visual FoxPro table opened writable despite its structural CDX index: its CDX file is now stale "
                 "and must be rebuilt by the program that uses it",
                 a->fileName);
  return 0;
}

std::uint8_t versionFor(const std::vector<FieldInfo>& fields, std::uint8_t asked) {
  std::uint8_t v = isVfpVersion(asked) ? asked : kVersionVfp;
  for (const FieldInfo& f : fields) {
    // The version only ever rises: an autoincrement field met after a varchar one leaves 0x32
    // alone, because 0x32 is not below 0x31.
    if (f.type == kFieldVarchar || f.type == kFieldVarbinary) v = kVersionVarchar;
    else if ((f.flags & kFlagAutoIncrement) && v < kVersionAutoIncrement) v = kVersionAutoIncrement;
  }
  return v;
}

// Works in two passes: the first collects the layout and the widths, because the number of claimed
// bits decides whether a _NullFlags descriptor is added and so how long the header is; the second
// encodes. The caller has to write out at offset 32, and a->header separately.
bool buildHeader(WorkArea* a, std::uint8_t version, std::vector<std::uint8_t>& out, std::string& why) {
  const std::uint32_t n = a->fieldCount;
  auto layout = std::make_unique<TableLayout>();
  std::uint32_t displacement = 1;
  for (std::uint32_t i = 0; i < n; ++i) {
    FieldInfo& f = a->fields[i];
    // Set on the host field itself, before the flags are copied to the layout and encoded, so that
    // all three agree.
    if (f.type == kFieldMemo && (f.subType == 'G' || f.subType == 'P' || f.subType == 'W')) f.flags |= kFlagBinary;
    if (letterOf(f) == '\0') {
      why = "field " + f.name + " has a type a Visual FoxPro table cannot hold";
      return false;
    }
    FieldLayout l;
    l.letter = letterOf(f);
    l.flags = f.flags;
    l.descriptor = kHeaderSize + i * kDescriptorSize;
    layout->fields.push_back(l);
    displacement += f.width;
  }
  const std::uint32_t bits = assignBits(layout->fields);
  const std::uint32_t system = bits ? 1 : 0;
  const std::uint32_t nullWidth = (bits + 7) / 8;
  const std::uint64_t headerLength = kHeaderSize + kDescriptorSize * (n + system) + 1 + kBacklinkSize;
  if (headerLength > 0xFFFF || displacement + nullWidth > 0xFFFF) {
    why = "the header or the record would pass 65,535 bytes";
    return false;
  }
  // Covers offset 32 up to the header's end, plus one byte for the end-of-file mark. For a header
  // length of 424 that is 393 bytes: 0x0D at index 128, the zero backlink at 129 to 391, the mark
  // at 392.
  out.assign(headerLength - kHeaderSize + 1, 0);
  displacement = 1;
  for (std::uint32_t i = 0; i < n; ++i) {
    encodeDescriptor(a->fields[i], displacement, out.data() + i * kDescriptorSize);
    displacement += a->fields[i].width;
  }
  if (system) {
    FieldInfo nf;
    nf.name = kNullFlagsName;
    nf.type = kFieldCharacter;
    nf.width = static_cast<std::uint16_t>(nullWidth);
    std::uint8_t* d = out.data() + n * kDescriptorSize;
    encodeDescriptor(nf, displacement, d);
    // The field was encoded as text; its type and flag bytes are replaced afterwards, since
    // encoding would overwrite them.
    d[kDescType] = '0';
    d[kDescFlags] = kFlagSystem | kFlagBinary;
    layout->nullFlagsOffset = static_cast<std::int32_t>(displacement);
    layout->nullFlagsWidth = static_cast<std::uint16_t>(nullWidth);
    displacement += nullWidth;
  }
  out[(n + system) * kDescriptorSize] = kDescriptorEnd;
  out.back() = kEndMark;
  a->headerLength = static_cast<std::uint32_t>(headerLength);
  a->recordLength = displacement;
  a->header[kHdrVersion] = version;
  a->header[kHdrTableFlags] = a->hasMemo ? kTableHasMemo : 0;
  a->variantState = std::move(layout);
  return true;
}

ErrCode giveAutoIncrements(WorkArea* a) {
  TableLayout* t = layoutOf(a);
  if (!t) return 0;
  for (std::uint16_t i = 0; i < a->fieldCount && i < t->fields.size(); ++i) {
    const FieldLayout& l = t->fields[i];
    if (!(l.flags & kFlagAutoIncrement)) continue;
    // The next value is read from the file each time: in shared mode the
    // caller holds the header lock, so no other process gives out the same.
    std::uint8_t d[5];
    if (fileio::readAt(a->tableHandle, l.descriptor + kDescAutoNext, d, 5) != 5) {
      raiseError(a, kErrRead, gen::kRead, fileio::lastDosError(), 0, lastFileName());
      return kFailure;
    }
    // The record gets the value found in the descriptor, and the descriptor moves on: next 7 with
    // step 2 stores 7 and leaves 9. The sum is taken in 64 bits and cut to 32, so it wraps past
    // 2147483647 to negative values without signed overflow.
    const auto next = static_cast<std::int32_t>(getU32(d));
    const std::uint8_t step = d[4];
    std::uint8_t* p = a->recordBuffer.data() + a->fieldOffsets[i];
    putU32(p, static_cast<std::uint32_t>(next));
    putU32(d, static_cast<std::uint32_t>(static_cast<std::int64_t>(next) + step));
    // Four bytes only: the step, read as the fifth, stays as it is in the file.
    if (fileio::writeAt(a->tableHandle, l.descriptor + kDescAutoNext, d, 4) != 4) {
      raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, lastFileName());
      return kFailure;
    }
    if (!a->isShared) BlockCache::global().noteDirectWrite(a->tableHandle, l.descriptor + kDescAutoNext, d, 4);
    a->fields[i].autoNext = static_cast<std::int32_t>(getU32(d));
  }
  return 0;
}

}  // namespace orb::driver::vfp
