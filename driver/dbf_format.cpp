/*
 * Converts between the host's field records and the 32-byte descriptors of a DBF header, and
 * decides which version bytes are accepted. Encoding picks its letter through typeLetter, and both
 * directions treat the decimals byte of a C field as the high half of its width. No state is kept
 * between calls. The writing functions get no buffer size, so the caller must provide the full
 * descriptor or header.
 */
#include "driver/dbf_format.h"

#include <cstring>

#include "host/core/text.h"

namespace orb::driver {

bool versionAccepted(std::uint8_t v) {
  switch (v) {
    case 0x03: case 0x83: case 0xF5: case 0xE5:
    case 0x06: case 0x86: case 0xF6: case 0xE6:
    case 0x30: case 0x31: case 0x32:
      return true;
    default:
      return false;
  }
}

bool decodeDescriptor(const std::uint8_t* p, std::size_t limit, FieldInfo& info) {
  if (!p || limit < kDescriptorSize) return false;
  // Filled locally and moved into info at the end, so an unknown type letter can return false
  // halfway through.
  FieldInfo f;
  std::size_t n = 0;
  while (n < kMaxFieldName && n < 11 && p[kDescName + n] != 0) ++n;
  f.name.assign(reinterpret_cast<const char*>(p + kDescName), n);
  const std::uint8_t width = p[kDescWidth];
  const std::uint8_t decimals = p[kDescDecimals];
  switch (static_cast<char>(p[kDescType])) {
    case 'C':
      f.type = kFieldCharacter;
      // Reads two bytes, low one first: 232 and 3 give 3 x 256 + 232 = 1000.
      f.width = getU16(p + kDescWidth);
      break;
    case 'D': f.type = kFieldDate; f.width = width; break;
    case 'L': f.type = kFieldLogical; f.width = width; break;
    case 'M': f.type = kFieldMemo; f.width = width; break;
    case 'F':
      f.type = kFieldFloatBase;
      f.subType = 'F';
      f.width = width;
      f.decimals = decimals;
      break;
    case 'N':
      f.type = kFieldNumeric;
      f.width = width;
      f.decimals = decimals;
      break;
    default:
      return false;
  }
  info = std::move(f);
  return true;
}

char typeLetter(const FieldInfo& f) {
  switch (f.type) {
    case kFieldCharacter: return 'C';
    case kFieldDate: return 'D';
    case kFieldLogical: return 'L';
    case kFieldMemo: return 'M';
    case kFieldNumeric:
    case kFieldInteger: return 'N';
    case kFieldFloatBase: return (f.subType == 'F' || f.subType == 'f') ? 'F' : 'U';
    default: return 'U';
  }
}

void encodeDescriptor(const FieldInfo& f, std::uint8_t* out) {
  std::memset(out, 0, kDescriptorSize);
  // A longer name is cut to 10 characters; the cleared eleventh byte then ends it.
  const std::size_t n = f.name.size() < kMaxFieldName ? f.name.size() : kMaxFieldName;
  std::memcpy(out + kDescName, f.name.data(), n);
  const char letter = typeLetter(f);
  out[kDescType] = static_cast<std::uint8_t>(letter);
  switch (letter) {
    case 'C': putU16(out + kDescWidth, f.width); break;
    // D, L and M get fixed widths, whatever width the host field carries.
    case 'D': out[kDescWidth] = 8; break;
    case 'L': out[kDescWidth] = 1; break;
    case 'M': out[kDescWidth] = 10; break;
    default:
      out[kDescWidth] = static_cast<std::uint8_t>(f.width);
      out[kDescDecimals] = static_cast<std::uint8_t>(f.decimals);
      break;
  }
}

void stampUpdateDate(std::uint8_t* header) {
  int y = 0, m = 0, d = 0;
  ymdFromJulian(today(), y, m, d);
  // One byte holds the years since 1900, so 2024 is stored as 124.
  header[kHdrYear] = static_cast<std::uint8_t>(y - 1900);
  header[kHdrMonth] = static_cast<std::uint8_t>(m);
  header[kHdrDay] = static_cast<std::uint8_t>(d);
}

}  // namespace orb::driver
