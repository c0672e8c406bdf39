#include "index/key_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orb::obx {

KeyShape shapeOf(const Value& v) {
  switch (v.type()) {
    case ItemType::kCharacter:
    case ItemType::kMemo: {
      auto n = std::min<std::size_t>(v.asString().size(), 256);
      return {static_cast<std::uint16_t>(v.type()), static_cast<std::uint16_t>(n)};
    }
    case ItemType::kInteger:
    case ItemType::kDouble:
    case ItemType::kDate:
      return {static_cast<std::uint16_t>(v.type()), 8};
    // Currency keys as numbers, date-times as dates (see encodeKey).
    case ItemType::kCurrency:
      return {static_cast<std::uint16_t>(ItemType::kDouble), 8};
    case ItemType::kDateTime:
      return {static_cast<std::uint16_t>(ItemType::kDate), 8};
    case ItemType::kLogical:
      return {static_cast<std::uint16_t>(ItemType::kLogical), 1};
    default:
      return {};
  }
}

std::uint32_t encodeKey(const Value& v, std::span<std::uint8_t> out) {
  const std::size_t L = out.size();
  switch (v.type()) {
    case ItemType::kCharacter:
    case ItemType::kMemo: {
      const std::string& s = v.asString();
      std::size_t n = std::min(s.size(), L);
      std::memcpy(out.data(), s.data(), n);
      std::memset(out.data() + n, 0x20, L - n);
      return static_cast<std::uint32_t>(n);
    }
    case ItemType::kInteger:
    case ItemType::kDouble:
    case ItemType::kCurrency:
    case ItemType::kDate:
    case ItemType::kDateTime: {
      // A date-time is its day number with the time as the day's fraction:
      // it sorts among dates, a date seeks its day's first time, and distinct
      // milliseconds stay distinct (a day number's double resolves well below
      // a millisecond). Currency keys as its number.
      std::uint8_t b[8];
      const double x = v.isDate() ? static_cast<double>(v.asDate())
                       : v.isDateTime()
                           ? (v.asDate() == 0 ? 0.0
                                              : static_cast<double>(v.asDate()) +
                                                    static_cast<double>(v.asTimeMs()) / static_cast<double>(Value::kMsPerDay))
                           : v.asDouble();
      encodeNumber(x, b);
      std::size_t n = std::min<std::size_t>(8, L);
      std::memcpy(out.data(), b, n);
      if (L > 8) std::memset(out.data() + 8, 0, L - 8);
      return static_cast<std::uint32_t>(L);
    }
    case ItemType::kLogical:
      if (L == 0) return 0;
      out[0] = v.asLogical() ? 'T' : 'F';
      if (L > 1) std::memset(out.data() + 1, 0x20, L - 1);
      return static_cast<std::uint32_t>(L);
    default:
      return 0;
  }
}

}  // namespace orb::obx
