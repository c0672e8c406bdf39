#include "memo/typed_value.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

#include "memo/obt_format.h"

namespace orb::memo {
namespace {

// Arrays nest at most this deep, in what is stored and in what is read: the
// host's arrays are released recursively, so a hostile file must not build
// a value deep enough to exhaust the stack.
constexpr std::size_t kMaxDepth = 1000;

// Lowest byte first: v = 0x1234 with bytes = 2 appends 34 12. Higher bytes are dropped, so callers
// check the range beforehand.
void putLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool fitsInt32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Width and decimals get one byte each, so larger values are capped at 255.
void putDouble(std::vector<std::uint8_t>& out, const Value& v) {
  out.push_back(kTypeNumeric);
  out.push_back(static_cast<std::uint8_t>(v.width() > 255 ? 255 : v.width()));
  out.push_back(static_cast<std::uint8_t>(v.decimals() > 255 ? 255 : v.decimals()));
  const double d = v.asDouble();
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  putLe(out, bits, 8);
}

struct Encoder {
  std::vector<std::uint8_t> out;
  // Holds only the arrays enclosing the current one, so an array that appears twice side by side
  // is stored twice, not refused.
  std::unordered_set<const ValueArray*> path;  // arrays being encoded (cycle check)

  bool put(const Value& v, bool element, std::size_t depth) {
    switch (v.type()) {
      case ItemType::kInteger:
        // An integer outside 32 bits is stored as a floating number: 2147483648 takes 11 bytes
        // under the numeric tag and reads back as a double.
        if (!fitsInt32(v.asInteger())) {
          putDouble(out, v);
          return true;
        }
        out.push_back(kTypeInteger);
        putLe(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v.asInteger())), 4);
        return true;
      case ItemType::kDouble:
        putDouble(out, v);
        return true;
      case ItemType::kDate:
        out.push_back(kTypeDate);
        putLe(out, static_cast<std::uint32_t>(v.asDate()), 4);
        return true;
      case ItemType::kLogical:
        out.push_back(kTypeLogical);
        out.push_back(v.asLogical() ? 1 : 0);
        return true;
      case ItemType::kCharacter:
        // Outside an array a string has no encoding here and falls through to the single NIL tag.
        if (!element) break;
        if (v.asString().size() > 0xFFFFu) return false;
        out.push_back(kTypeCharacter);
        putLe(out, v.asString().size(), 2);
        out.insert(out.end(), v.asString().begin(), v.asString().end());
        return true;
      case ItemType::kArray: {
        const ValueArray* elements = v.asArray().get();
        // The insert comes last, so it runs only after the other checks pass; it fails when this
        // array is already being encoded further out. The outermost array has depth 0, so 1,000
        // levels pass and the next is refused.
        if (!elements || elements->size() > 0xFFFFu || depth >= kMaxDepth || !path.insert(elements).second)
          return false;
        out.push_back(kTypeArray);
        putLe(out, elements->size(), 2);
        for (const Value& e : *elements)
          if (!put(e, true, depth + 1)) return false;
        path.erase(elements);
        return true;
      }
      default:
        break;
    }
    out.push_back(kTypeNone);
    return true;
  }
};

struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* limit;
  // Needs p <= limit: a negative difference would turn into a huge size and pass the test.
  bool has(std::size_t n) const { return static_cast<std::size_t>(limit - p) >= n; }
  // Does no bounds check, so has() must come first for the same number of bytes.
  std::uint64_t take(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    p += bytes;
    return v;
  }
};

// Decodes one scalar after its tag; false when the bytes run out.
bool scalar(std::uint8_t tag, Cursor& c, Value& out) {
  switch (tag) {
    case kTypeCharacter: {
      if (!c.has(2)) return false;
      const std::size_t n = c.take(2);
      // A string cut short keeps the bytes there are: length 10 with 4 bytes left gives a 4-byte
      // string and a false result.
      const std::size_t have = std::min<std::size_t>(n, static_cast<std::size_t>(c.limit - c.p));
      out = Value::string(std::string(reinterpret_cast<const char*>(c.p), have));
      c.p += have;
      return have == n;
    }
    case kTypeInteger:
      if (!c.has(4)) return false;
      out = Value::integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(c.take(4))));
      return true;
    case kTypeNumeric: {
      if (!c.has(10)) return false;
      const auto width = static_cast<std::uint16_t>(c.take(1));
      const auto decimals = static_cast<std::uint16_t>(c.take(1));
      const std::uint64_t bits = c.take(8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      out = Value::number(d, width, decimals);
      return true;
    }
    case kTypeDate:
      if (!c.has(4)) return false;
      out = Value::date(static_cast<std::int32_t>(static_cast<std::uint32_t>(c.take(4))));
      return true;
    case kTypeLogical:
      if (!c.has(1)) return false;
      out = Value::logical(c.take(1) != 0);
      return true;
    default:
      // An unknown tag uses up no further bytes and counts as complete, so an enclosing array goes
      // on with the next byte.
      out = Value();
      return true;
  }
}

}  // namespace

std::uint16_t typeCodeOf(const Value& v) {
  switch (v.type()) {
    case ItemType::kCharacter:
    case ItemType::kMemo: return kTypeCharacter;
    case ItemType::kInteger: return kTypeInteger;
    case ItemType::kDouble: return kTypeNumeric;
    case ItemType::kDate: return kTypeDate;
    case ItemType::kLogical: return kTypeLogical;
    case ItemType::kArray: return kTypeArray;
    default: return kTypeNone;
  }
}

std::optional<std::vector<std::uint8_t>> encodeTyped(const Value& v) {
  Encoder e;
  // A refused value may leave half an encoding in e.out, which is dropped here with the encoder.
  if (!e.put(v, false, 0)) return std::nullopt;
  return std::move(e.out);
}

std::uint32_t storedLength(const Value& v, std::size_t encoded) {
  return v.isArray() ? static_cast<std::uint32_t>(encoded) : kScalarStoredLength;
}

Value decodeTyped(const std::uint8_t* p, const std::uint8_t* limit) {
  Cursor c{p, limit};
  if (!c.has(1)) return Value();
  const std::uint8_t tag = static_cast<std::uint8_t>(c.take(1));
  if (tag != kTypeArray) {
    Value out;
    // The result can be ignored: out then holds the shortened string, or NIL for other kinds.
    scalar(tag, c, out);
    return out;
  }
  // Arrays nest without recursion: one frame per open array. Elements are
  // added as they are read, so a count the bytes cannot back costs nothing.
  struct Frame {
    std::shared_ptr<ValueArray> elements;
    std::size_t remaining;
  };
  auto open = [&c](std::vector<Frame>& stack) -> Value {
    const std::size_t n = c.has(2) ? c.take(2) : 0;
    Value a = Value::array(std::size_t{0});
    // Each element takes at least its tag byte, so the bytes left bound the reservation: a count
    // of 65,535 with 10 bytes left reserves 10.
    a.asArray()->reserve(std::min<std::size_t>(n, static_cast<std::size_t>(c.limit - c.p)));
    // The frame shares the array with the returned value, so elements added later show up in the
    // parent and in root.
    stack.push_back({a.asArray(), n});
    return a;
  };
  std::vector<Frame> stack;
  Value root = open(stack);
  while (!stack.empty()) {
    Frame& f = stack.back();
    // A parent whose last element is an array stays below it with remaining 0 until the inner one
    // is finished, so the stack size is the true depth.
    if (f.remaining == 0) {
      stack.pop_back();
      continue;
    }
    if (!c.has(1)) break;
    --f.remaining;
    const std::uint8_t t = static_cast<std::uint8_t>(c.take(1));
    if (t == kTypeArray) {
      if (stack.size() >= kMaxDepth) break;
      // open() pushes onto stack, which may move the frames and leave f dangling; the array
      // pointer is copied, and remaining lowered, before that.
      auto parent = f.elements;
      parent->push_back(open(stack));
      continue;
    }
    Value e;
    const bool complete = scalar(t, c, e);
    // Added even when incomplete, so the last element may be a shortened string or NIL.
    f.elements->push_back(std::move(e));
    if (!complete) break;
  }
  return root;
}

namespace {

// The last day of the year 9999 as a day number.
constexpr std::int64_t kLastDate = 5373484;

// What is wrong with one scalar after its tag, or "".
std::string scalarDamage(std::uint8_t tag, Cursor& c) {
  const std::uint8_t* at = c.p;
  Value v;
  if (tag > kTypeLogical) return "unknown value tag " + std::to_string(tag);  // 0: NIL, in arrays
  if (!scalar(tag, c, v)) return "value cut short";
  if (tag == kTypeNumeric && !std::isfinite(v.asDouble())) return "a number that is no number";
  if (tag == kTypeLogical && at[0] > 1) return "logical byte " + std::to_string(at[0]);
  if (tag == kTypeDate && (v.asDate() < 0 || v.asDate() > kLastDate)) return "date out of range";
  return {};
}

}  // namespace

std::string typedDamage(std::uint16_t type, const std::uint8_t* p, const std::uint8_t* limit) {
  Cursor c{p, limit};
  if (!c.has(1)) return "value cut short";
  const std::uint8_t tag = static_cast<std::uint8_t>(c.take(1));
  if (tag != type) return "tag " + std::to_string(tag) + " where the reference says type " + std::to_string(type);
  if (tag != kTypeArray) return scalarDamage(tag, c);
  std::vector<std::size_t> remaining;
  if (!c.has(2)) return "array cut short";
  remaining.push_back(c.take(2));
  while (!remaining.empty()) {
    if (remaining.back() == 0) {
      remaining.pop_back();
      continue;
    }
    --remaining.back();
    if (!c.has(1)) return "array cut short";
    const std::uint8_t t = static_cast<std::uint8_t>(c.take(1));
    if (t == kTypeArray) {
      if (remaining.size() >= kMaxDepth) return "arrays nested too deep";
      if (!c.has(2)) return "array cut short";
      remaining.push_back(c.take(2));
      continue;
    }
    if (std::string d = scalarDamage(t, c); !d.empty()) return "array element: " + d;
  }
  return {};
}

}  // namespace orb::memo
