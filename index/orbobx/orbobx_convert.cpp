// The key-type functions OBCHAR, OBNUM, OBDATE and OBLOG: each turns a value
// of any type into one fixed type. In a key expression they fix the key's
// type and length whatever the data is; a key expression that begins with
// one of them makes a free-format custom tag (keys only on request).
#include <string>

#include "host/core/settings.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "index/orbobx/orbobx_functions.h"

namespace orb::orbobx {
namespace {

constexpr std::size_t kDefaultCharLength = 10;  // OBCHAR's length when none is given

// A host library function's answer (STR, VAL, CTOD), NIL when it fails.
Value libraryCall(const char* name, Value arg) {
  Value out;
  std::span<Value> args(&arg, 1);
  if (!callFunction(name, args, out)) return Value();
  return out;
}

// OBCHAR(length, [value])
bool obChar(std::span<Value> args, Value& out) {
  const Value& length = argAt(args, 0);
  Value v = argAt(args, 1);
  if (v.isNumeric()) v = libraryCall("STR", v);
  else if (v.isDate()) v = Value::string(digitsFromJulian(v.asDate()));
  else if (v.isLogical()) v = Value::string(v.asLogical() ? "T" : "F");
  if (!v.isString()) {
    std::int64_t n = length.isNumeric() ? length.asInteger() : static_cast<std::int64_t>(kDefaultCharLength);
    out = Value::string(std::string(static_cast<std::size_t>(n < 0 ? 0 : n > 65535 ? 65535 : n), ' '));
    return true;
  }
  if (!length.isNumeric()) {
    out = Value::string(v.asString());
    return true;
  }
  const std::string& s = v.asString();
  const std::size_t b = s.find_first_not_of(' ');
  std::string t = b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
  const std::int64_t n = length.asInteger();
  t.resize(static_cast<std::size_t>(n < 0 ? 0 : n > 65535 ? 65535 : n), ' ');
  out = Value::string(std::move(t));
  return true;
}

// OBNUM(value)
bool obNum(std::span<Value> args, Value& out) {
  const Value& v = argAt(args, 0);
  if (v.isString()) out = libraryCall("VAL", v);
  else if (v.isDate()) out = Value::integer(v.asDate());
  else if (v.isLogical()) out = Value::integer(v.asLogical() ? 1 : 0);
  else if (v.isNumeric()) out = v;
  else out = Value::integer(0);
  if (!out.isNumeric()) out = Value::integer(0);
  return true;
}

// OBDATE(value)
bool obDate(std::span<Value> args, Value& out) {
  const Value& v = argAt(args, 0);
  if (v.isString()) out = libraryCall("CTOD", v);
  else if (v.isNumeric()) out = Value::date(static_cast<std::int32_t>(v.asInteger()));
  else if (v.isDate()) out = v;
  else out = Value::date(0);
  if (!out.isDate()) out = Value::date(0);
  return true;
}

// The host's = on strings: under EXACT both sides without trailing blanks
// must be equal, otherwise the left side must begin with the right one.
bool looseEqual(const std::string& a, std::string_view b) {
  if (settings().exact) {
    std::string_view x(a), y(b);
    while (!x.empty() && x.back() == ' ') x.remove_suffix(1);
    while (!y.empty() && y.back() == ' ') y.remove_suffix(1);
    return x == y;
  }
  return a.compare(0, b.size(), b) == 0;
}

// OBLOG(value)
bool obLog(std::span<Value> args, Value& out) {
  const Value& v = argAt(args, 0);
  bool r = false;
  if (v.isString()) {
    const std::string u = upper(v.asString());
    r = looseEqual(u, "T") || looseEqual(u, ".T.") || looseEqual(u, "Y");
  } else if (v.isNumeric()) {
    r = v.asDouble() != 0.0;
  } else if (v.isLogical()) {
    r = v.asLogical();
  }
  out = Value::logical(r);
  return true;
}

// None is folded at compile time: OBDATE and OBLOG read the date format
// and EXACT settings, and the others call library functions by name.
constexpr FunctionEntry kEntries[] = {
    {"OBCHAR", obChar, false, true},
    {"OBNUM", obNum, false, true},
    {"OBDATE", obDate, false, true},
    {"OBLOG", obLog, false, true},
};

}  // namespace

std::span<const FunctionEntry> conversionFunctions() { return kEntries; }

}  // namespace orb::orbobx
