// Memo-text and array functions of the library: MEMOLINE, MLCOUNT, HARDCR,
// MEMOTRAN (lines of a memo text), ASORT, AEVAL and DESCEND.
//
// Line breaking, shared by MEMOLINE and MLCOUNT: a hard return (CR LF) ends
// a line; a soft return (0x8D LF, written by word wrapping) is read as a
// blank; a tab advances to the next multiple of the tab size. With word
// wrap on, a line ends before the word that would pass the width (a word
// longer than the width is cut); with it off, lines are cut at the width.
#include <algorithm>

#include "host/expr/args.h"
#include "host/expr/engine.h"

namespace orb::expr::detail {
namespace {

constexpr char kSoftCr = static_cast<char>(0x8D);

std::vector<std::string> memoLines(const std::string& text, std::size_t width, std::size_t tab, bool wrap) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t lastBlank = std::string::npos;  // where in `line` a wrap may break
  auto endLine = [&] {
    lines.push_back(line);
    line.clear();
    lastBlank = std::string::npos;
  };
  auto put = [&](char c) {
    if (line.size() < width) {
      line += c;
      if (c == ' ') lastBlank = line.size();
    } else if (c == ' ') {
      endLine();  // the blank that ends a full line is dropped
    } else if (wrap && lastBlank != std::string::npos && lastBlank < line.size()) {
      std::string rest = line.substr(lastBlank);
      line.erase(lastBlank);
      endLine();
      line = std::move(rest);
      line += c;
    } else {
      endLine();
      line += c;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '\r' || c == kSoftCr) && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      if (c == '\r') endLine();
      else put(' ');
    } else if (c == '\t') {
      const std::size_t n = tab - line.size() % tab;
      for (std::size_t k = 0; k < n; ++k) put(' ');
    } else {
      put(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// (text, width = 79, tab = 4, wrap = .T.) at the given argument positions.
struct LineArgs {
  std::string text;
  std::size_t width, tab;
  bool wrap;
};
LineArgs lineArgs(std::span<Value> a, std::size_t widthAt, std::size_t tabAt, std::size_t wrapAt) {
  LineArgs l;
  l.text = argAt(a, 0).isString() ? a[0].asString() : std::string();
  l.width = static_cast<std::size_t>(countArg(a, widthAt, 79, 4, 254));
  l.tab = static_cast<std::size_t>(countArg(a, tabAt, 4, 1, static_cast<std::int64_t>(l.width) - 1));
  l.wrap = !argAt(a, wrapAt).isLogical() || a[wrapAt].asLogical();
  return l;
}

bool fnMlcount(std::span<Value> a, Value& out) {
  const LineArgs l = lineArgs(a, 1, 2, 3);
  setInteger(out, static_cast<std::int64_t>(memoLines(l.text, l.width, l.tab, l.wrap).size()));
  return true;
}

// MEMOLINE(text, width, line, tab, wrap): the line padded to the width; a
// line past the end is all blanks.
bool fnMemoline(std::span<Value> a, Value& out) {
  const LineArgs l = lineArgs(a, 1, 3, 4);
  const std::int64_t n = countArg(a, 2, 1, 1, INT32_MAX);
  const auto lines = memoLines(l.text, l.width, l.tab, l.wrap);
  std::string s = static_cast<std::size_t>(n) <= lines.size() ? lines[static_cast<std::size_t>(n - 1)] : "";
  s.resize(l.width, ' ');
  setString(out, s);
  return true;
}

// Replaces each soft return by `soft` and each hard return by `hard`.
std::string translateReturns(const std::string& s, const std::string& hard, const std::string& soft) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] == '\r' || s[i] == kSoftCr) && i + 1 < s.size() && s[i + 1] == '\n') {
      out += s[i] == '\r' ? hard : soft;
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool fnHardcr(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString()) return argError(1115, "HARDCR", out, a);
  setString(out, translateReturns(a[0].asString(), "\r\n", "\r\n"));
  return true;
}

bool fnMemotran(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString()) return argError(1115, "MEMOTRAN", out, a);
  const std::string hard = argAt(a, 1).isString() ? a[1].asString() : ";";
  const std::string soft = argAt(a, 2).isString() ? a[2].asString() : " ";
  setString(out, translateReturns(a[0].asString(), hard, soft));
  return true;
}

// The default order of ASORT: by type first (so mixed arrays still sort),
// then by value.
bool defaultLess(const Value& x, const Value& y) {
  if (x.type() != y.type() && !(x.isNumeric() && y.isNumeric()) && !(x.isString() && y.isString()))
    return x.typeLetter() < y.typeLetter();
  bool ok = false;
  const int c = compareValues(x, y, true, ok);
  return ok && c < 0;
}

// ASORT(array, start, count, block): sorted in place; the block gets two
// elements and answers .T. when the first goes before the second.
bool fnAsort(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isArray()) {
    out = Value();
    return true;
  }
  auto& elems = *a[0].asArray();
  const auto len = static_cast<std::int64_t>(elems.size());
  const std::int64_t start = countArg(a, 1, 1, 1, len + 1);
  const std::int64_t count = countArg(a, 2, len - start + 1, 0, len - start + 1);
  const Value block = argAt(a, 3);
  ValueArray part(elems.begin() + start - 1, elems.begin() + start - 1 + count);
  bool failed = false;
  std::stable_sort(part.begin(), part.end(), [&](const Value& x, const Value& y) {
    if (failed) return false;
    if (!block.isBlock() || !block.asBlock()) return defaultLess(x, y);
    const Value args[2] = {x, y};
    Value r;
    if (block.asBlock()->eval(args, r) != 0) failed = true;
    return !failed && r.isLogical() && r.asLogical();
  });
  if (failed) return false;
  std::copy(part.begin(), part.end(), elems.begin() + start - 1);
  out = a[0];
  return true;
}

// AEVAL(array, block, start, count): the block gets each element and its
// index; the array is returned.
bool fnAeval(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isArray() || !argAt(a, 1).isBlock() || !a[1].asBlock()) return argError(2017, "AEVAL", out, a);
  const auto len = static_cast<std::int64_t>(a[0].asArray()->size());
  const std::int64_t start = countArg(a, 2, 1, 1, len + 1);
  const std::int64_t count = countArg(a, 3, len - start + 1, 0, len - start + 1);
  for (std::int64_t i = start - 1; i < start - 1 + count; ++i) {
    auto& elems = *a[0].asArray();  // the block may resize the array
    if (static_cast<std::size_t>(i) >= elems.size()) break;
    const Value args[2] = {elems[static_cast<std::size_t>(i)], Value::integer(i + 1)};
    Value r;
    if (a[1].asBlock()->eval(args, r) != 0) return false;
  }
  out = a[0];
  return true;
}

// DESCEND(value): a value that sorts in the opposite order: each byte of a
// text complemented to 256 (0 stays 0), a number or a date negated (a date
// gives a number), a logical inverted.
bool fnDescend(std::span<Value> a, Value& out) {
  const Value& v = argAt(a, 0);
  if (v.isString()) {
    std::string s = v.asString();
    for (char& c : s) c = static_cast<char>((256 - static_cast<unsigned char>(c)) & 0xFF);
    setString(out, s);
  } else if (v.isNumeric()) {
    setNumber(out, -v.asDouble(), v.isInteger() ? 0 : v.decimals());
  } else if (v.isDate()) {
    setInteger(out, -static_cast<std::int64_t>(v.asDate()));
  } else if (v.isLogical()) {
    out = Value::logical(!v.asLogical());
  } else {
    out = Value();
  }
  return true;
}

const LibEntry kEntries[] = {
    {"MEMOLINE", fnMemoline, true}, {"MLCOUNT", fnMlcount, true}, {"HARDCR", fnHardcr, true},
    {"MEMOTRAN", fnMemotran, true}, {"ASORT", fnAsort, false},    {"AEVAL", fnAeval, false},
    {"DESCEND", fnDescend, true},
};

}  // namespace

std::span<const LibEntry> memoTextLibrary() { return kEntries; }

}  // namespace orb::expr::detail
