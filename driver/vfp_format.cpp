// Visual FoxPro descriptors and field values (see vfp_format.h).
#include "driver/vfp_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/dbf_format.h"
#include "driver/errors.h"
#include "host/core/text.h"

namespace orb::driver::vfp {
namespace {

// Builds the value from the highest byte down, so p[0] is the lowest whatever the host's byte
// order. The shifts are done unsigned and the sign returns in the final cast: FF in all eight
// bytes gives -1.
std::int64_t getI64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<std::int64_t>(v);
}
void putI64(std::uint8_t* p, std::int64_t x) {
  auto v = static_cast<std::uint64_t>(x);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::int32_t getI32(const std::uint8_t* p) { return static_cast<std::int32_t>(getU32(p)); }
void putI32(std::uint8_t* p, std::int32_t v) { putU32(p, static_cast<std::uint32_t>(v)); }

bool allBytes(const std::uint8_t* p, std::size_t n, std::uint8_t b) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != b) return false;
  return true;
}

}  // namespace

// Works on a local FieldInfo and moves it into `info` only at the very end, so a refused
// descriptor leaves `info` as it was and puts the reason in `why`. `letter` is set as soon as the
// type byte is read, even when the descriptor is then refused.
bool decodeDescriptor(const std::uint8_t* p, std::size_t limit, FieldInfo& info, char& letter, std::string& why) {
  if (!p || limit < kDescriptorSize) {
    why = "descriptor cut short";
    return false;
  }
  FieldInfo f;
  // The name may fill all 11 bytes without a NUL, so the scan is bounded by count as well as by
  // the end byte.
  std::size_t n = 0;
  while (n < 11 && p[kDescName + n] != 0) ++n;
  f.name.assign(reinterpret_cast<const char*>(p + kDescName), n);
  letter = static_cast<char>(p[kDescType]);
  f.width = p[kDescWidth];
  f.decimals = p[kDescDecimals];
  f.flags = p[kDescFlags];
  // A flag bit this code does not know could change how the field is stored, so the field is
  // refused rather than read with the bit ignored.
  if (f.flags & ~kKnownFlags) {
    why = "field " + f.name + " has unknown flags 0x" + [&] {
      char b[8];
      std::snprintf(b, sizeof b, "%02X", f.flags);
      return std::string(b);
    }();
    return false;
  }
  if (f.flags & kFlagAutoIncrement) {
    f.autoNext = getI32(p + kDescAutoNext);
    f.autoStep = p[kDescAutoStep];
  }
  // For types whose size is part of the format: readValue copies 4 or 8 bytes without looking at
  // the width, so a differing width has to be refused here.
  auto fixed = [&](std::uint16_t type, std::uint16_t width) {
    f.type = type;
    if (f.width != width) {
      why = "field " + f.name + " of type " + std::string(1, letter) + " is " + std::to_string(f.width) +
            " bytes wide, not " + std::to_string(width);
      return false;
    }
    return true;
  };
  bool ok = true;
  switch (letter) {
    case 'C': f.type = kFieldCharacter; f.decimals = 0; break;
    case 'N': f.type = kFieldNumeric; break;
    case 'F': f.type = kFieldFloatBase; f.subType = 'F'; break;
    case 'D': ok = fixed(kFieldDate, 8); break;
    case 'L': ok = fixed(kFieldLogical, 1); break;
    case 'I': ok = fixed(kFieldBinaryInteger, 4); f.decimals = 0; break;
    case 'B': ok = fixed(kFieldBinaryDouble, 8); break;
    case 'Y': ok = fixed(kFieldCurrency, 8); f.decimals = 4; break;
    case 'T': ok = fixed(kFieldDateTime, 8); f.decimals = 0; break;
    case 'V': f.type = kFieldVarchar; f.decimals = 0; break;
    case 'Q': f.type = kFieldVarbinary; f.decimals = 0; break;
    // Four letters share the memo type. The letter is kept in subType, from which letterOf gives
    // it back when the descriptor is written.
    case 'M': case 'G': case 'P': case 'W':
      ok = fixed(kFieldMemo, kMemoReferenceWidth);
      f.subType = letter;
      f.decimals = 0;
      break;
    // The system flag is set even if the stored flags lack it, because assignBits goes by the flag
    // to leave this field out of the bit numbering.
    case '0':
      f.type = kFieldCharacter;
      f.flags |= kFlagSystem;
      break;
    default:
      why = "field " + f.name + " has type " + std::string(1, letter) + ", which no driver here reads";
      return false;
  }
  if (!ok) return false;
  // Catches the types that did not go through `fixed`. Variable-length values keep their length in
  // byte width - 1, which for width 0 would lie before the field.
  if (f.width == 0) {
    why = "field " + f.name + " has width 0";
    return false;
  }
  if ((f.flags & kFlagAutoIncrement) && f.type != kFieldBinaryInteger) {
    why = "field " + f.name + " of type " + std::string(1, letter) + " is marked autoincrement";
    return false;
  }
  info = std::move(f);
  return true;
}

// The inverse of the type switch in decodeDescriptor; a NUL means that the type has no letter
// here. Both numeric types give N, and a float type gives F only with its F subtype.
char letterOf(const FieldInfo& f) {
  switch (f.type) {
    case kFieldCharacter: return 'C';
    case kFieldNumeric:
    case kFieldInteger: return 'N';
    case kFieldFloatBase: return (f.subType == 'F' || f.subType == 'f') ? 'F' : '\0';
    case kFieldDate: return 'D';
    case kFieldLogical: return 'L';
    case kFieldMemo: return f.subType ? f.subType : 'M';
    case kFieldBinaryInteger: return 'I';
    case kFieldBinaryDouble: return 'B';
    case kFieldCurrency: return 'Y';
    case kFieldDateTime: return 'T';
    case kFieldVarchar: return 'V';
    case kFieldVarbinary: return 'Q';
    default: return '\0';
  }
}

// Clears all the bytes first, so a short name is padded with NULs and whatever is not set below is
// zero. Width and decimals get one byte each, so they must not exceed 255.
void encodeDescriptor(const FieldInfo& f, std::uint32_t displacement, std::uint8_t* out) {
  std::memset(out, 0, kDescriptorSize);
  const std::size_t n = f.name.size() < kMaxFieldName ? f.name.size() : kMaxFieldName;
  std::memcpy(out + kDescName, f.name.data(), n);
  out[kDescType] = static_cast<std::uint8_t>(letterOf(f));
  putU32(out + kDescDisplacement, displacement);
  out[kDescWidth] = static_cast<std::uint8_t>(f.width);
  out[kDescDecimals] = static_cast<std::uint8_t>(f.decimals);
  // Only these three flags are carried over; the system flag is masked off.
  std::uint8_t flags = f.flags & (kFlagNullable | kFlagBinary | kFlagAutoIncrement);
  // General, picture and blob values are bytes: other readers expect the flag.
  if (f.type == kFieldMemo && (f.subType == 'G' || f.subType == 'P' || f.subType == 'W')) flags |= kFlagBinary;
  // The counter and step are stored only for an autoincrement field, matching decodeDescriptor,
  // which reads them only under that flag.
  if (flags & kFlagAutoIncrement) {
    flags |= kFlagBinary;
    putI32(out + kDescAutoNext, f.autoNext);
    out[kDescAutoStep] = f.autoStep;
  }
  out[kDescFlags] = flags;
}

// One field is enough: any flag, a type that exists only in this variant, or a memo with a
// subtype. A list made of plainField results answers false, since that function clears all three.
bool needsVariant(const std::vector<FieldInfo>& fields) {
  for (const FieldInfo& f : fields) {
    if (f.flags) return true;
    switch (f.type) {
      case kFieldBinaryInteger: case kFieldBinaryDouble: case kFieldCurrency:
      case kFieldDateTime: case kFieldVarchar: case kFieldVarbinary:
        return true;
      case kFieldMemo:
        if (f.subType) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Gives the nearest field without flags or variant types. An integer gets width 11 because
// -2147483648 has 11 characters. A date-time becomes text, which convertForField fills in, and
// variable-length fields keep their width as character fields.
FieldInfo plainField(const FieldInfo& f) {
  FieldInfo p = f;
  p.flags = 0;
  p.autoNext = 0;
  p.autoStep = 0;
  switch (f.type) {
    case kFieldBinaryInteger: p.type = kFieldNumeric; p.width = 11; p.decimals = 0; break;
    case kFieldBinaryDouble:
      p.type = kFieldNumeric;
      p.width = 20;
      // A double with no decimals declared gets 4, so that its fraction is not lost in the numeric
      // field.
      p.decimals = f.decimals ? f.decimals : 4;
      break;
    case kFieldCurrency: p.type = kFieldNumeric; p.width = 20; p.decimals = 4; break;
    case kFieldDateTime: p.type = kFieldCharacter; p.width = 23; p.decimals = 0; break;
    case kFieldVarchar:
    case kFieldVarbinary: p.type = kFieldCharacter; p.decimals = 0; break;
    case kFieldMemo: p.subType = 0; p.width = 10; break;
    default: break;
  }
  return p;
}

// Only a memo without a subtype is changed to M and given the reference width; G, P and W memos
// already have both and pass through.
FieldInfo foxproField(const FieldInfo& f) {
  FieldInfo p = f;
  if (f.type == kFieldMemo && !f.subType) {
    p.subType = 'M';
    p.width = kMemoReferenceWidth;
  }
  if (f.type == kFieldInteger) p.type = kFieldNumeric;
  return p;
}

// `f` is the target field. Nil survives only where the target can store a null; elsewhere it
// becomes the empty value of the field's type. A value that no rule here fits is returned
// unchanged, so a string that does not parse as a date-time is later refused by writeValue with
// kErrDataType.
Value convertForField(const Value& v, const FieldInfo& f, bool targetIsVfp) {
  if (v.isNil()) {
    if (targetIsVfp && (f.flags & kFlagNullable)) return v;
    switch (f.type) {
      case kFieldCharacter: case kFieldVarchar: case kFieldVarbinary: return Value::string("");
      case kFieldMemo: return Value::memo("");
      case kFieldDate: return Value::date(0);
      case kFieldDateTime: return Value::dateTime(0, 0);
      case kFieldLogical: return Value::logical(false);
      case kFieldCurrency: return Value::currency(0);
      case kFieldBinaryInteger: return Value::integer(0);
      default: return Value::number(0.0, f.width, f.decimals);
    }
  }
  if (v.isDateTime()) {
    if (f.type == kFieldCharacter || f.type == kFieldVarchar)
      return Value::string(isoDateTime(v.asDate(), v.asTimeMs()));
    // The time of day is dropped; in the other direction, below, a date becomes midnight of that
    // day.
    if (f.type == kFieldDate) return Value::date(v.asDate());
  }
  if (v.isDate() && f.type == kFieldDateTime) return Value::dateTime(v.asDate(), 0);
  if (v.isString() && f.type == kFieldDateTime) {
    std::int32_t day = 0, ms = 0;
    if (parseIsoDateTime(v.asString(), day, ms)) return Value::dateTime(day, ms);
  }
  return v;
}

// Numbers the bits in field order, the null bit before the length bit, and returns how many are
// used. For a nullable C, a nullable V and a plain V, the first gets null bit 0, the second null
// bit 1 and length bit 2, the third length bit 3, and the result is 4. The order is part of the
// file format: changing it would misread existing records.
std::uint32_t assignBits(std::vector<FieldLayout>& fields) {
  std::uint32_t k = 0;
  for (FieldLayout& f : fields) {
    f.nullBit = f.lengthBit = -1;
    if (f.flags & kFlagSystem) continue;
    if (f.flags & kFlagNullable) f.nullBit = static_cast<std::int16_t>(k++);
    if (f.letter == 'V' || f.letter == 'Q') f.lengthBit = static_cast<std::int16_t>(k++);
  }
  return k;
}

// Bit 10 is bit 2 of the second flag byte. A bit of -1, a table without null flags or a position
// outside them reads as clear, so callers pass nullBit and lengthBit unchecked.
bool testBit(const WorkArea* a, const TableLayout& t, std::int16_t bit) {
  if (bit < 0 || t.nullFlagsOffset < 0 || bit / 8 >= t.nullFlagsWidth) return false;
  const std::size_t at = static_cast<std::size_t>(t.nullFlagsOffset) + bit / 8;
  return at < a->recordBuffer.size() && (a->recordBuffer[at] >> (bit % 8) & 1) != 0;
}

// Has the same bounds as testBit; a bit that does not exist is ignored without an error.
void setBit(WorkArea* a, const TableLayout& t, std::int16_t bit, bool on) {
  if (bit < 0 || t.nullFlagsOffset < 0 || bit / 8 >= t.nullFlagsWidth) return;
  const std::size_t at = static_cast<std::size_t>(t.nullFlagsOffset) + bit / 8;
  if (at >= a->recordBuffer.size()) return;
  const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  if (on) a->recordBuffer[at] |= mask;
  else a->recordBuffer[at] &= static_cast<std::uint8_t>(~mask);
}

// Returns false, with `item` untouched, for types whose bytes are read elsewhere. The null bit is
// tested before the type, so a null in such a field is answered here too.
bool readValue(const WorkArea* a, const TableLayout& t, std::uint16_t field, Value* item) {
  const FieldInfo& f = a->fields[field];
  const FieldLayout& l = t.fields[field];
  if (testBit(a, t, l.nullBit)) {
    *item = Value();
    return true;
  }
  const std::uint8_t* p = a->recordBuffer.data() + a->fieldOffsets[field];
  switch (f.type) {
    case kFieldBinaryInteger: item->setInteger(getI32(p), 11); return true;
    case kFieldBinaryDouble: {
      double d;
      // Copied rather than cast, since a field can start at an unaligned offset in the record.
      std::memcpy(&d, p, 8);
      if (!std::isfinite(d)) d = 0.0;
      // Shown with the field's decimals, or as many as the value needs to
      // read back the same (at most 15).
      std::uint16_t dec = f.decimals;
      char buf[64];
      // With 2 decimals declared, 0.125 prints as text that does not read back as 0.125, so dec
      // goes to 3, where it does.
      while (dec < 15) {
        std::snprintf(buf, sizeof buf, "%.*f", dec, d);
        if (std::strtod(buf, nullptr) == d) break;
        ++dec;
      }
      item->setNumber(d, 20, dec);
      return true;
    }
    case kFieldCurrency: *item = Value::currency(getI64(p)); return true;
    case kFieldDateTime: {
      // Other writers leave an empty date-time as zeros or as blanks.
      if (allBytes(p, 8, 0) || allBytes(p, 8, ' ')) {
        *item = Value::dateTime(0, 0);
        return true;
      }
      // The day number comes first, then the milliseconds since midnight. If either is out of
      // range, the whole value reads as empty.
      const std::int32_t day = getI32(p), ms = getI32(p + 4);
      int y, m, d;
      *item = ymdFromJulian(day, y, m, d) && ms >= 0 && ms < Value::kMsPerDay ? Value::dateTime(day, ms)
                                                                             : Value::dateTime(0, 0);
      return true;
    }
    case kFieldVarchar:
    case kFieldVarbinary: {
      std::size_t n = f.width;
      // A set length bit means that the last byte holds the length: in a field of width 10, "abc"
      // has 3 in byte 9. The minimum keeps a damaged length inside the field. With the bit clear,
      // the value takes the full width.
      if (testBit(a, t, l.lengthBit)) n = std::min<std::size_t>(p[f.width - 1], f.width - 1u);
      item->setString(std::string_view(reinterpret_cast<const char*>(p), n));
      return true;
    }
    default:
      return false;
  }
}

// Returns 0 when the value is stored, kNotOwned when another layer has to write the bytes, else an
// error code. Every check comes before the first write, so an error leaves the record buffer as it
// was.
ErrCode writeValue(WorkArea* a, const TableLayout& t, std::uint16_t field, const Value& item) {
  const FieldInfo& f = a->fields[field];
  const FieldLayout& l = t.fields[field];
  std::uint8_t* p = a->recordBuffer.data() + a->fieldOffsets[field];
  const bool binary = f.type == kFieldBinaryInteger || f.type == kFieldBinaryDouble || f.type == kFieldCurrency ||
                      f.type == kFieldDateTime || f.type == kFieldVarchar || f.type == kFieldVarbinary;
  if (item.isNil()) {
    if (l.nullBit < 0) return binary ? kErrDataType : kNotOwned;
    // The bytes under a null are blanked the way a new record has them.
    if (f.type == kFieldMemo) return kNotOwned;  // the memo engine clears the reference
    const bool text = f.type == kFieldCharacter || f.type == kFieldNumeric || f.type == kFieldFloatBase ||
                      f.type == kFieldDate || f.type == kFieldLogical;
    std::memset(p, text ? ' ' : 0, f.width);
    setBit(a, t, l.nullBit, true);
    setBit(a, t, l.lengthBit, false);
    return 0;
  }
  if (!binary) {
    // Cleared before the value is handed on, or readValue would go on answering nil for the field.
    setBit(a, t, l.nullBit, false);
    return kNotOwned;
  }
  switch (f.type) {
    case kFieldBinaryInteger: {
      if (!item.isNumeric()) return kErrDataType;
      // Fractions are cut toward zero: 3.9 is stored as 3 and -3.9 as -3.
      const double d = item.isInteger() ? static_cast<double>(item.asInteger()) : std::trunc(item.asDouble());
      // Written as a negated range test so that NaN, which fails every comparison, is refused as
      // well.
      if (!(d >= -2147483648.0 && d <= 2147483647.0)) return kErrDataWidth;
      putI32(p, static_cast<std::int32_t>(item.isInteger() ? item.asInteger() : static_cast<std::int64_t>(d)));
      break;
    }
    case kFieldBinaryDouble: {
      if (!item.isNumeric()) return kErrDataType;
      const double d = item.asDouble();
      std::memcpy(p, &d, 8);
      break;
    }
    case kFieldCurrency: {
      if (!item.isNumeric()) return kErrDataType;
      // 922337203685477 times 10000 is 9223372036854770000, just below the int64 maximum of
      // 9223372036854775807. The negated test refuses NaN too.
      if (item.isDouble() &&
          !(std::fabs(item.asDouble()) < 922337203685477.0))  // beyond int64 ticks
        return kErrDataWidth;
      // A nonzero integer whose currency form comes out as 0 is taken as out of range.
      if (item.isInteger() && item.asCurrency() == 0 && item.asInteger() != 0) return kErrDataWidth;
      putI64(p, item.asCurrency());
      break;
    }
    case kFieldDateTime: {
      if (!item.isDateTime() && !item.isDate()) return kErrDataType;
      // Day 0 is the empty date: all eight bytes become zero, which readValue recognises, and any
      // time of day is dropped.
      if (item.asDate() == 0) {
        std::memset(p, 0, 8);
      } else {
        putI32(p, item.asDate());
        putI32(p + 4, item.asTimeMs());
      }
      break;
    }
    default: {  // V, Q
      if (!item.isString()) return kErrDataType;
      const std::string& s = item.asString();
      // With width 10, a 9-byte string still leaves room for the length byte, 10 bytes fill the
      // field with the length bit clear, and 12 are cut to 10. Without a length bit, a short
      // string is padded, and the padding is read back as part of the value.
      if (s.size() >= f.width || l.lengthBit < 0) {
        const std::size_t n = std::min<std::size_t>(s.size(), f.width);
        std::memcpy(p, s.data(), n);
        std::memset(p + n, f.type == kFieldVarchar ? ' ' : 0, f.width - n);
        setBit(a, t, l.lengthBit, false);
      } else {
        std::memcpy(p, s.data(), s.size());
        std::memset(p + s.size(), 0, f.width - s.size());
        // Fits in one byte: a width decoded from a descriptor is at most 255, so the size here is
        // at most 254.
        p[f.width - 1] = static_cast<std::uint8_t>(s.size());
        setBit(a, t, l.lengthBit, true);
      }
      break;
    }
  }
  // Reached only once the value is stored, so a refused value leaves a null field null.
  setBit(a, t, l.nullBit, false);
  return 0;
}

// Zeroes the fields for which blanks would read as a value, such as integers and memo references.
// The other fields keep what the buffer holds, so it must be filled before this runs.
void blankRecord(WorkArea* a, const TableLayout& t) {
  for (std::uint16_t i = 0; i < a->fieldCount && i < t.fields.size(); ++i) {
    const FieldInfo& f = a->fields[i];
    const bool zero = f.type == kFieldBinaryInteger || f.type == kFieldBinaryDouble || f.type == kFieldCurrency ||
                      f.type == kFieldDateTime || f.type == kFieldMemo;
    if (zero) std::memset(a->recordBuffer.data() + a->fieldOffsets[i], 0, f.width);
  }
  // With every bit clear, no field is null and no last byte is taken as a length.
  if (t.nullFlagsOffset >= 0)
    std::memset(a->recordBuffer.data() + t.nullFlagsOffset, 0, t.nullFlagsWidth);
}

}  // namespace orb::driver::vfp
