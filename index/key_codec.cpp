/*
 * Turns host values into key bytes: shapeOf gives the type and length for a new tag, and encodeKey
 * fills a key of a tag's fixed length, cutting or padding the value to match.
 */
#include "index/key_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orb::obx {

KeyShape shapeOf(const Value& v) {
  switch (v.type()) {
    case ItemType::kCharacter:
    case ItemType::kMemo: {
      // Longer strings are capped at 256. An empty string gives length 0, though its type stays
      // set, unlike the default case.
      auto n = std::min<std::size_t>(v.asString().size(), 256);
      return {static_cast<std::uint16_t>(v.type()), static_cast<std::uint16_t>(n)};
    }
    case ItemType::kInteger:
    case ItemType::kDouble:
    case ItemType::kDate:
      return {static_cast<std::uint16_t>(v.type()), 8};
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
      // The length before padding: "AB" in a 5-byte key is followed by three blanks and returns 2.
      return static_cast<std::uint32_t>(n);
    }
    case ItemType::kInteger:
    case ItemType::kDouble:
    case ItemType::kDate: {
      std::uint8_t b[8];
      encodeNumber(v.isDate() ? static_cast<double>(v.asDate()) : v.asDouble(), b);
      // A key shorter than 8 bytes keeps the leading bytes of the number.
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
