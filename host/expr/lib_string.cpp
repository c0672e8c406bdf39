// String functions of the library.
#include <algorithm>

#include "host/expr/args.h"
#include "host/expr/engine.h"
#include "host/core/number_format.h"
#include "host/core/text.h"

namespace orb::expr::detail {
namespace {

// Handles strings as plain bytes for expression calls: case, trimming, slicing, padding, searching
// and replacing. Positions count from 1 for the caller and from 0 inside, with 0 reported for "not
// found". Simple results are built directly in the string that beginString opens in out, while
// others are assembled locally and handed over by setString. Functions that can lengthen a text
// compare it with the string limit and raise an error beyond it; bad arguments go to argError,
// whose answer the handler returns.
constexpr std::int64_t kMaxLen = static_cast<std::int64_t>(kMaxStringLength);


// Argument k must be a string, else an argument error (which may substitute).
#define ORB_NEED_STRING(k, sub, op) \
  if (!argAt(a, k).isString()) return argError(sub, op, out, a)

bool fnUpper(std::span<Value> a, Value& out) {
  ORB_NEED_STRING(0, 1102, "UPPER");
  // This reference still points into the argument while out is written, so out has to be a
  // separate Value.
  const std::string& s = a[0].asString();
  std::string& r = beginString(out);
  r.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) r[i] = upperChar(s[i]);
  return true;
}

bool fnLower(std::span<Value> a, Value& out) {
  ORB_NEED_STRING(0, 1103, "LOWER");
  const std::string& s = a[0].asString();
  std::string& r = beginString(out);
  r.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Only A to Z change; other bytes, accented letters included, stay as they are.
    r[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return true;
}

// Serves both TRIM and RTRIM, and reports errors as TRIM. Only blanks are removed; tabs and line
// ends stay.
bool fnRtrim(std::span<Value> a, Value& out) {
  ORB_NEED_STRING(0, 1100, "TRIM");
  const std::string& s = a[0].asString();
  std::size_t n = s.size();
  while (n && s[n - 1] == ' ') --n;
  beginString(out).assign(s, 0, n);
  return true;
}

bool fnLtrim(std::span<Value> a, Value& out) {
  ORB_NEED_STRING(0, 1101, "LTRIM");
  const std::string& s = a[0].asString();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  beginString(out).assign(s, i, std::string::npos);
  return true;
}

bool fnAlltrim(std::span<Value> a, Value& out) {
  ORB_NEED_STRING(0, 2022, "ALLTRIM");
  const std::string& s = a[0].asString();
  // The second loop stops at i, so an all-blank text ends with n equal to i and gives an empty
  // string instead of a negative length.
  std::size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  beginString(out).assign(s, i, n - i);
  return true;
}

bool fnSubstr(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString() || !argAt(a, 1).isNumeric() || !(argAt(a, 2).isNil() || argAt(a, 2).isNumeric()))
    return argError(1110, "SUBSTR", out, a);
  const std::string& s = a[0].asString();
  const auto len = static_cast<std::int64_t>(s.size());
  std::int64_t start = a[1].asInteger();
  // A negative start counts from the end: -3 on HELLO gives offset 2 and "LLO", and one reaching
  // before the text begins at its first byte. Start 0 acts like 1.
  if (start < 0) start = std::max<std::int64_t>(len + start, 0);
  else if (start > 0) start -= 1;
  // A start past the end moves to the end, which keeps the upper bound of the clamp below from
  // going negative and gives an empty result.
  if (start > len) start = len;
  std::int64_t count = argAt(a, 2).isNumeric() ? argAt(a, 2).asInteger() : len - start;
  // A negative count gives an empty text, and one that is too large stops at the end.
  count = std::clamp<std::int64_t>(count, 0, len - start);
  beginString(out).assign(s, static_cast<std::size_t>(start), static_cast<std::size_t>(count));
  return true;
}

bool fnLeft(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString() || !argAt(a, 1).isNumeric()) return argError(1124, "LEFT", out, a);
  const std::string& s = a[0].asString();
  // A negative count takes nothing; one beyond the length takes the whole text.
  const auto n = std::clamp<std::int64_t>(a[1].asInteger(), 0, static_cast<std::int64_t>(s.size()));
  beginString(out).assign(s, 0, static_cast<std::size_t>(n));
  return true;
}

bool fnRight(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString() || !argAt(a, 1).isNumeric()) return argError(1125, "RIGHT", out, a);
  const std::string& s = a[0].asString();
  const auto n = std::clamp<std::int64_t>(a[1].asInteger(), 0, static_cast<std::int64_t>(s.size()));
  // The count was limited to the size, so the subtraction cannot wrap. A count of 0 starts at the
  // very end, which assign accepts as empty.
  beginString(out).assign(s, s.size() - static_cast<std::size_t>(n), std::string::npos);
  return true;
}

bool fnLen(std::span<Value> a, Value& out) {
  const Value& v = argAt(a, 0);
  // The length is in bytes, so zero bytes and trailing blanks count too.
  if (v.isString()) setInteger(out, static_cast<std::int64_t>(v.asString().size()));
  else if (v.isArray()) setInteger(out, static_cast<std::int64_t>(v.asArray()->size()));
  else return argError(1111, "LEN", out, a);
  return true;
}

bool fnSpace(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isNumeric()) return argError(1105, "SPACE", out, a);
  const std::int64_t n = a[0].asInteger();
  // Tested before the string is built, so a huge count does not allocate first. Negative counts
  // fall through and give an empty string.
  if (n > kMaxLen) return raise(3, 1234, "SPACE", out, a);
  beginString(out).assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), ' ');
  return true;
}

bool fnReplicate(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString() || !argAt(a, 1).isNumeric()) return argError(1106, "REPLICATE", out, a);
  const std::string s = a[0].asString();
  const std::int64_t n = std::max<std::int64_t>(a[1].asInteger(), 0);
  // Both the early return and the appends below count on an empty string here.
  std::string& r = beginString(out);
  if (s.empty()) return true;  // any count of nothing is nothing, at once
  // Dividing the limit avoids the overflow that multiplying size by count could cause. The empty
  // text must already be gone, or this would divide by zero.
  if (n > kMaxLen / static_cast<std::int64_t>(s.size())) return raise(3, 1234, "REPLICATE", out, a);
  r.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) r += s;
  return true;
}

// The text a PAD function pads: strings as they are, numbers as STR()
// without leading blanks, dates as DTOC().
std::string padText(const Value& v) {
  if (v.isString()) return v.asString();
  if (v.isDate()) return dateToText(v.asDate());
  if (v.isNumeric()) {
    std::string s = displayString(v);
    const std::size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? std::string() : s.substr(i);
  }
  // Types not handled above pad as empty text, so the result is all fill characters.
  return {};
}

// The where argument selects the side that is filled: 0 the right, 1 the left, 2 both.
bool pad(std::span<Value> a, Value& out, int where, const char* op) {
  if (!argAt(a, 1).isNumeric()) return argError(1500, op, out, a);
  const std::int64_t n = a[1].asInteger();
  if (n > kMaxLen) return raise(3, 1234, op, out, a);
  // Only the first byte of the fill text is used; an empty or non-string fill means a blank.
  const char fill = argAt(a, 2).isString() && !a[2].asString().empty() ? a[2].asString()[0] : ' ';
  const std::string s = padText(argAt(a, 0));
  std::string& r = beginString(out);
  if (n <= 0) return true;
  const auto len = static_cast<std::size_t>(n);
  // A text that is too long keeps its left part on every side setting: PADL of ABCDE to 3 gives
  // ABC.
  if (s.size() >= len) {
    r.assign(s, 0, len);
    return true;
  }
  const std::size_t extra = len - s.size();
  // When centring, an odd spare byte goes to the right: AB in 5 has 3 to fill, 1 before and 2
  // after.
  const std::size_t left = where == 0 ? 0 : where == 1 ? extra : extra / 2;
  r.assign(left, fill).append(s).append(extra - left, fill);
  return true;
}

bool fnPadr(std::span<Value> a, Value& out) { return pad(a, out, 0, "PADR"); }
bool fnPadl(std::span<Value> a, Value& out) { return pad(a, out, 1, "PADL"); }
bool fnPadc(std::span<Value> a, Value& out) { return pad(a, out, 2, "PADC"); }

bool fnAt(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString() || !argAt(a, 1).isString()) return argError(1108, "AT", out, a);
  const std::string& sub = a[0].asString();
  // std::string finds an empty text at offset 0, so it is excluded here to make the answer 0.
  const std::size_t p = sub.empty() ? std::string::npos : a[1].asString().find(sub);
  setInteger(out, p == std::string::npos ? 0 : static_cast<std::int64_t>(p) + 1);
  return true;
}

bool fnRat(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString() || !argAt(a, 1).isString()) return argError(1108, "RAT", out, a);
  const std::string& sub = a[0].asString();
  // rfind gives the last occurrence, still counted from the left. An empty search text would match
  // at the end, so it is excluded.
  const std::size_t p = sub.empty() ? std::string::npos : a[1].asString().rfind(sub);
  setInteger(out, p == std::string::npos ? 0 : static_cast<std::int64_t>(p) + 1);
  return true;
}

bool fnStuff(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString()) return argError(1500, "STUFF", out, a);
  std::string s = a[0].asString();
  const auto len = static_cast<std::int64_t>(s.size());
  // The upper limit of len + 1 lets a text be inserted after the last byte.
  std::int64_t start = countArg(a, 1, 1, 1, len + 1) - 1;
  // Depends on start, as no more can be deleted than follows it. ABCDE with start 2, 3 deleted and
  // xy inserted gives AxyE.
  std::int64_t del = countArg(a, 2, 0, 0, len - start);
  const std::string ins = argAt(a, 3).asString();
  if (s.size() + ins.size() > kMaxStringLength) return raise(3, 1234, "STUFF", out, a);
  s.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(del), ins);
  setString(out, s);
  return true;
}

bool fnStrtran(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString() || !argAt(a, 1).isString()) return argError(1126, "STRTRAN", out, a);
  const std::string s = a[0].asString();
  const std::string search = a[1].asString();
  const std::string repl = argAt(a, 2).asString();
  const std::int64_t first = countArg(a, 3, 1, 1, INT32_MAX);
  const std::int64_t count = countArg(a, 4, INT32_MAX, 0, INT32_MAX);
  // An empty search text would match without moving pos forward, and the loop would not end.
  if (search.empty()) {
    setString(out, s);
    return true;
  }
  std::string r;
  std::size_t pos = 0;
  std::int64_t seen = 0, done = 0;
  // Hits before first are copied unchanged but still counted. For aXaXa, replacing a by b with
  // first 2 and count 1 keeps the first a, changes the second and leaves the loop at the third,
  // giving aXbXa.
  for (;;) {
    const std::size_t hit = s.find(search, pos);
    if (hit == std::string::npos || done >= count) break;
    ++seen;
    if (seen >= first) {
      r.append(s, pos, hit - pos).append(repl);
      ++done;
    } else {
      r.append(s, pos, hit - pos + search.size());
    }
    // The search goes on behind the hit in the source, so replacement text is not searched again
    // and a can become aa.
    pos = hit + search.size();
    if (r.size() > kMaxStringLength) return raise(3, 1234, "STRTRAN", out, a);
  }
  // Copies what follows the last handled hit, or the whole text when there was none.
  r.append(s, pos, std::string::npos);
  setString(out, r);
  return true;
}

template <bool (*Test)(unsigned char)>
bool charTest(std::span<Value> a, Value& out) {
  const std::string& s = argAt(a, 0).asString();
  // Only the first byte decides, and an empty text gives false.
  out = Value::logical(!s.empty() && Test(static_cast<unsigned char>(s[0])));
  return true;
}
// Fixed ranges keep the answer independent of the C locale, unlike std::isalpha.
bool isAlphaC(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigitC(unsigned char c) { return c >= '0' && c <= '9'; }
bool isUpperC(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isLowerC(unsigned char c) { return c >= 'a' && c <= 'z'; }

bool fnAsc(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString()) return argError(1107, "ASC", out, a);
  const std::string& s = a[0].asString();
  // The unsigned cast gives 128 to 255 for high bytes instead of negative numbers. An empty text
  // and a leading zero byte both give 0.
  setInteger(out, s.empty() ? 0 : static_cast<unsigned char>(s[0]));
  return true;
}

bool fnChr(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isNumeric()) return argError(1104, "CHR", out, a);
  // Only the low 8 bits count: 321 gives 65, the letter A, and -1 gives 255.
  const auto c = static_cast<char>(static_cast<unsigned char>(a[0].asInteger() & 0xFF));
  // The count form of assign stores a zero byte as a real character, so CHR(0) has length 1.
  beginString(out).assign(1, c);
  return true;
}

// PAD runs the same handler as PADR, so its errors carry the name PADR.
const LibEntry kEntries[] = {
    {"UPPER", fnUpper, true},       {"LOWER", fnLower, true},         {"TRIM", fnRtrim, true},
    {"RTRIM", fnRtrim, true},       {"LTRIM", fnLtrim, true},         {"ALLTRIM", fnAlltrim, true},
    {"SUBSTR", fnSubstr, true},     {"LEFT", fnLeft, true},           {"RIGHT", fnRight, true},
    {"LEN", fnLen, true},           {"SPACE", fnSpace, true},         {"REPLICATE", fnReplicate, true},
    {"PADR", fnPadr, false},        {"PADL", fnPadl, false},          {"PADC", fnPadc, false},
    {"PAD", fnPadr, false},         {"AT", fnAt, true},               {"RAT", fnRat, true},
    {"STUFF", fnStuff, true},       {"STRTRAN", fnStrtran, true},     {"ISALPHA", charTest<isAlphaC>, true},
    {"ISDIGIT", charTest<isDigitC>, true}, {"ISUPPER", charTest<isUpperC>, true},
    {"ISLOWER", charTest<isLowerC>, true}, {"ASC", fnAsc, true},      {"CHR", fnChr, true},
};

}  // namespace

std::span<const LibEntry> stringLibrary() { return kEntries; }

}  // namespace orb::expr::detail
