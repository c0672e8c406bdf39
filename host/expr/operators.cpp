// The operators: arithmetic with the host's width and decimals rules,
// string concatenation, date arithmetic and the comparisons (SET EXACT).
#include <algorithm>
#include <cmath>

#include "host/core/error.h"
#include "host/expr/engine.h"
#include "host/core/settings.h"
#include "host/core/text.h"

namespace orb::expr::detail {
namespace {

// Evaluates the unary and binary operators on Values. unaryOp() and binaryOp() choose by operator
// and operand types and pass the work to arithmetic(), concatenate(), relation() or the date
// shifts; operand types that do not go together end in argError() with the code and text of the
// operator. Comparisons all rest on compareValues(), which ASORT, MIN and MAX use as well. A true
// return means that out holds a value, possibly one supplied by the error handler, and false means
// that evaluation failed. The SET values for exactness and decimals are read at each use, so the
// same operands can give another result after a change.
std::uint16_t subCodeOf(Op op) {
  switch (op) {
    case Op::kExactEq: return 1070;
    case Op::kEq: return 1071;
    case Op::kNe: return 1072;
    case Op::kLt: return 1073;
    case Op::kLe: return 1074;
    case Op::kGt: return 1075;
    case Op::kGe: return 1076;
    case Op::kNot: return 1077;
    case Op::kNeg: case Op::kPlus: return 1080;
    case Op::kAdd: return 1081;
    case Op::kSub: return 1082;
    case Op::kMul: return 1083;
    case Op::kDiv: return 1084;
    case Op::kMod: return 1085;
    case Op::kPow: return 1088;
    case Op::kContains: return 1109;
    default: return 1001;
  }
}

bool mismatch(Op op, const Value& a, const Value& b, Value& out) {
  const Value both[2] = {a, b};
  return argError(subCodeOf(op), opText(op), out, both);
}

// A date moved by n days; the empty date stays empty and distances beyond
// the calendar give the empty date.
Value shiftDate(std::int32_t julian, std::int64_t n) {
  // The distance is tested before the narrowing cast, so that a huge n cannot wrap round into a
  // valid-looking day.
  if (!julian || n > 10000000 || n < -10000000) return Value::date(0);
  return Value::date(static_cast<std::int32_t>(julian + n));
}

// A date-time moved by a number of seconds (milliseconds kept); the empty
// date-time stays empty, and one moved before day 1 or past year 9999
// becomes empty.
bool shiftDateTime(const Value& t, double seconds, Value& out) {
  // The count is a double so that a huge number of seconds cannot overflow. Values within the
  // calendar stay below 2^53 and are therefore exact to the millisecond.
  const double ms = static_cast<double>(t.asDateTimeMs()) + std::round(seconds * 1000.0);
  // The last millisecond of 31 December 9999, which is one less than the start of the following
  // day.
  const std::int64_t last = static_cast<std::int64_t>(julianFromYmd(9999, 12, 31) + 1) * Value::kMsPerDay - 1;
  // The lower bound is written as a negated >= so that a NaN also gives the empty date-time and
  // never reaches the integer cast.
  if (t.asDateTimeMs() == 0 || !(ms >= static_cast<double>(Value::kMsPerDay)) || ms > static_cast<double>(last)) {
    out = Value::dateTime(0, 0);
    return true;
  }
  const auto v = static_cast<std::int64_t>(ms);
  // The quotient is the day and the remainder the milliseconds since its midnight.
  out = Value::dateTime(static_cast<std::int32_t>(v / Value::kMsPerDay), static_cast<std::int32_t>(v % Value::kMsPerDay));
  return true;
}

// Currency counts as 0 here; arithmetic() adds its four decimals itself.
int decimalsOf(const Value& v) { return v.isDouble() ? v.decimals() : 0; }

std::size_t trimmedLength(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// n must not exceed the length of either string. Bytes are compared unsigned, so those from 0x80
// up sort after ASCII whether or not char is signed.
int compareBytes(const std::string& a, const std::string& b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// String order: == compares whole strings; with EXACT on, trailing blanks
// do not count; with EXACT off, over the length of the right operand.
int compareStrings(const std::string& a, const std::string& b, bool exactEq) {
  if (exactEq) {
    const std::size_t n = std::min(a.size(), b.size());
    const int c = compareBytes(a, b, n);
    if (c) return c;
    // When one string is the start of the other, the shorter goes first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  if (settings().exact) {
    const std::size_t la = trimmedLength(a), lb = trimmedLength(b);
    const std::size_t n = std::min(la, lb);
    const int c = compareBytes(a, b, n);
    if (c) return c;
    if (la == lb) return 0;
    // The longer one continues with a character above or below a blank.
    const std::string& longer = la > lb ? a : b;
    // Position n exists in the longer string, as n is the trimmed length of the shorter. The
    // character there is weighed against the blank that padding would supply: "AB" followed by a
    // tab sorts before "AB", and "ABC" after it.
    const auto ch = static_cast<unsigned char>(longer[n]);
    const int sign = ch < ' ' ? -1 : 1;
    return la > lb ? sign : -sign;
  }
  // An empty right operand equals any left one, as there is nothing to compare.
  if (b.empty()) return 0;
  const std::size_t n = std::min(a.size(), b.size());
  const int c = compareBytes(a, b, n);
  if (c) return c;
  // "ABC" = "AB" holds, but "AB" = "ABC" gives -1. Operands must therefore not be swapped by
  // callers.
  return a.size() >= b.size() ? 0 : -1;
}

// False means overflow or an operator not handled here, such as division; r may be used only after
// true.
bool addIntegers(Op op, std::int64_t x, std::int64_t y, std::int64_t& r) {
  switch (op) {
    case Op::kAdd: return !__builtin_add_overflow(x, y, &r);
    case Op::kSub: return !__builtin_sub_overflow(x, y, &r);
    case Op::kMul: return !__builtin_mul_overflow(x, y, &r);
    default: return false;
  }
}

// Currency with currency or an integer, added or subtracted, and currency
// times an integer stay currency, exactly; false when the result would not
// fit (the caller then works in doubles).
bool currencyArithmetic(Op op, const Value& a, const Value& b, Value& out) {
  // A double on either side rules out an exact result, so such pairs are left to the caller.
  if (!(a.isCurrency() || b.isCurrency()) || a.isDouble() || b.isDouble()) return false;
  std::int64_t r = 0;
  if (op == Op::kAdd || op == Op::kSub) {
    const std::int64_t x = a.asCurrency(), y = b.asCurrency();
    // A nonzero integer whose currency form is 0 is taken as one that currency cannot hold.
    if ((a.isInteger() && x == 0 && a.asInteger() != 0) || (b.isInteger() && y == 0 && b.asInteger() != 0))
      return false;
    if (op == Op::kAdd ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r)) return false;
  } else if (op == Op::kMul && (a.isInteger() || b.isInteger())) {
    // Only one factor is in ten-thousandths, so the product needs no rescaling: 2.5000 * 3 is
    // 25000 * 3 = 75000, or 7.5000. Currency times currency would carry the scale twice and goes
    // to doubles instead.
    const std::int64_t x = a.isCurrency() ? a.asCurrency() : b.asCurrency();
    const std::int64_t n = a.isInteger() ? a.asInteger() : b.asInteger();
    if (__builtin_mul_overflow(x, n, &r)) return false;
  } else {
    return false;
  }
  out = Value::currency(r);
  return true;
}

bool arithmetic(Op op, const Value& a, const Value& b, Value& out) {
  // Tries the exact forms first: currency, then 64-bit integers, then doubles for whatever is
  // left.
  if (currencyArithmetic(op, a, b, out)) return true;
  if (a.isInteger() && b.isInteger()) {
    std::int64_t r;
    if (op == Op::kMod) {
      if (b.asInteger() == 0) return raise(gen::kZeroDivide, 1341, "%", out);
      // Any integer leaves remainder 0 here, and computing INT64_MIN % -1 would overflow.
      if (b.asInteger() == -1) {
        setInteger(out, 0);
        return true;
      }
      // The remainder takes the sign of the dividend, so -7 % 3 is -1, whereas the library's MOD()
      // gives 2.
      setInteger(out, a.asInteger() % b.asInteger());
      return true;
    }
    // Results of 10^18 or more in magnitude, overflows, division and powers fall through to
    // doubles. That is why 7 / 2 gives 3.5 even for two integers.
    if (addIntegers(op, a.asInteger(), b.asInteger(), r) && r > -1000000000000000000LL &&
        r < 1000000000000000000LL) {
      setInteger(out, r);
      return true;
    }
  }
  const double x = a.asDouble(), y = b.asDouble();
  // Sums, differences and remainders keep the larger count of decimals, while products add the
  // two: 1.25 * 0.5 has three, 0.625.
  const int da = decimalsOf(a) + (a.isCurrency() ? 4 : 0), db = decimalsOf(b) + (b.isCurrency() ? 4 : 0);
  switch (op) {
    case Op::kAdd: setNumber(out, x + y, std::max(da, db)); return true;
    case Op::kSub: setNumber(out, x - y, std::max(da, db)); return true;
    case Op::kMul: setNumber(out, x * y, std::min(da + db, 250)); return true;
    case Op::kDiv: {
      if (y == 0.0) {
        const Value both[2] = {a, b};
        return raise(gen::kZeroDivide, 1340, "/", out, both);
      }
      const double r = x / y;
      const int dec = settings().decimals;
      // The setting fixes only the decimals given to the value; r itself is passed on unrounded.
      out = Value::number(r, defaultWidth(r, dec), static_cast<std::uint16_t>(dec));
      return true;
    }
    case Op::kMod: {
      if (y == 0.0) {
        const Value both[2] = {a, b};
        return raise(gen::kZeroDivide, 1341, "%", out, both);
      }
      setNumber(out, std::fmod(x, y), std::max(da, db));
      return true;
    }
    case Op::kPow: {
      const double r = std::pow(x, y);
      const int dec = settings().decimals;
      out = Value::number(r, defaultWidth(r, dec), static_cast<std::uint16_t>(dec));
      return true;
    }
    default: return false;
  }
}

bool concatenate(Op op, const Value& a, const Value& b, Value& out) {
  const std::string& x = a.asString();
  const std::string& y = b.asString();
  // The length is checked before anything is built, so an overlong result costs no memory.
  if (x.size() + y.size() > kMaxStringLength) return raise(gen::kStringOverflow, 1209, opText(op), out);
  if (op == Op::kAdd) {
    std::string& s = beginString(out);
    s.append(x).append(y);
    return true;
  }
  // "-": the left operand's trailing blanks move to the end.
  const std::size_t keep = trimmedLength(x);
  std::string& s = beginString(out);
  // "AB  " - "CD" gives "ABCD  ", the same length as with "+", so the check above serves both
  // operators.
  s.append(x, 0, keep).append(y).append(x.size() - keep, ' ');
  return true;
}

bool relation(Op op, const Value& a, const Value& b, Value& out) {
  // NIL equals only NIL and can be tested against any type, but it has no order, so < and the like
  // are a mismatch.
  if (a.isNil() || b.isNil()) {
    if (op == Op::kEq || op == Op::kExactEq || op == Op::kNe) {
      const bool eq = a.isNil() && b.isNil();
      out = Value::logical(op == Op::kNe ? !eq : eq);
      return true;
    }
    return mismatch(op, a, b, out);
  }
  bool ok = true;
  // Only == asks for whole-string comparison, and only it accepts arrays and blocks; with = or <>
  // those are a mismatch.
  const int c = compareValues(a, b, op == Op::kExactEq, ok);
  if (!ok) return mismatch(op, a, b, out);
  bool r = false;
  switch (op) {
    case Op::kEq: case Op::kExactEq: r = c == 0; break;
    case Op::kNe: r = c != 0; break;
    case Op::kLt: r = c < 0; break;
    case Op::kLe: r = c <= 0; break;
    case Op::kGt: r = c > 0; break;
    case Op::kGe: r = c >= 0; break;
    default: break;
  }
  out = Value::logical(r);
  return true;
}

}  // namespace

// Gives the operator's text for error reports. Unary and binary plus share one text, as do the two
// minuses.
const char* opText(Op op) {
  switch (op) {
    case Op::kAdd: case Op::kPlus: return "+";
    case Op::kSub: case Op::kNeg: return "-";
    case Op::kMul: return "*";
    case Op::kDiv: return "/";
    case Op::kMod: return "%";
    case Op::kPow: return "**";
    case Op::kEq: return "=";
    case Op::kExactEq: return "==";
    case Op::kNe: return "<>";
    case Op::kLt: return "<";
    case Op::kLe: return "<=";
    case Op::kGt: return ">";
    case Op::kGe: return ">=";
    case Op::kContains: return "$";
    case Op::kNot: return ".NOT.";
    case Op::kAnd: return ".AND.";
    case Op::kOr: return ".OR.";
    default: return "?";
  }
}

// Returns a negative, zero or positive number for the order of a and b. It means something only
// when ok is true, because types that cannot be compared also return 0.
int compareValues(const Value& a, const Value& b, bool exactEq, bool& ok) {
  ok = true;
  if (a.isString() && b.isString()) return compareStrings(a.asString(), b.asString(), exactEq);
  if (a.isNumeric() && b.isNumeric()) {
    // Integers are compared as such, since doubles would make neighbours beyond 2^53 look equal.
    if (a.isInteger() && b.isInteger()) {
      const auto x = a.asInteger(), y = b.asInteger();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    // Currency against currency or an integer exactly, in 128 bits.
    if ((a.isCurrency() || b.isCurrency()) && !a.isDouble() && !b.isDouble()) {
      // Brings both sides to ten-thousandths. An integer times the scale can exceed 64 bits, hence
      // the wider type.
      const auto scaled = [](const Value& v) {
        return v.isCurrency() ? static_cast<__int128>(v.asCurrency())
                              : static_cast<__int128>(v.asInteger()) * Value::kCurrencyScale;
      };
      const __int128 x = scaled(a), y = scaled(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    const double x = a.asDouble(), y = b.asDouble();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.isDate() && b.isDate()) return a.asDate() < b.asDate() ? -1 : a.asDate() > b.asDate() ? 1 : 0;
  // A date-time against a date-time, or a date taken as its midnight.
  if ((a.isDateTime() || a.isDate()) && (b.isDateTime() || b.isDate())) {
    const std::int64_t x = a.asDateTimeMs(), y = b.asDateTimeMs();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // .F. sorts before .T.
  if (a.isLogical() && b.isLogical()) return static_cast<int>(a.asLogical()) - static_cast<int>(b.asLogical());
  // Arrays and blocks are equal only when both values refer to the same object; contents are not
  // looked at. The 1 means just "different" and gives no order, so ASORT's default order leaves
  // arrays as they stand among themselves.
  if (exactEq && a.isArray() && b.isArray()) return a.asArray() == b.asArray() ? 0 : 1;
  if (exactEq && a.isBlock() && b.isBlock()) return a.asBlock() == b.asBlock() ? 0 : 1;
  ok = false;
  return 0;
}

bool looseEquals(const Value& a, const Value& b, bool& ok) {
  ok = true;
  if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
  // ok must be tested as well, because compareValues() returns 0 for types that do not match. The
  // rules are those of =, so with EXACT off only the length of b counts.
  return compareValues(a, b, false, ok) == 0 && ok;
}

bool unaryOp(Op op, const Value& a, Value& out, std::uint32_t) {
  if (op == Op::kNot) {
    if (!a.isLogical()) return argError(1077, ".NOT.", out, std::span<const Value>(&a, 1));
    out = Value::logical(!a.asLogical());
    return true;
  }
  if (!a.isNumeric()) return argError(1080, opText(op), out, std::span<const Value>(&a, 1));
  if (op == Op::kPlus) {
    out = a;
  } else if (a.isInteger()) {
    const std::int64_t v = a.asInteger();
    // Negating a positive number adds a sign: 5 with width 1 becomes -5 with width 2. A width that
    // is already large enough is kept.
    const auto width = std::max<int>(a.width(), integerDigits(static_cast<double>(v)) + (v > 0 ? 1 : 0));
    // INT64_MIN has no positive counterpart in 64 bits, so its negation becomes a double.
    if (v == INT64_MIN) out = Value::number(-static_cast<double>(v), static_cast<std::uint16_t>(width), 0);
    else out = Value::integer(-v, static_cast<std::uint16_t>(width));
  } else {
    // The sign needs a place when the positive value filled its width.
    const double x = a.asDouble();
    // For 9.50 this is one digit, the sign, the point and two decimals, 5 in all, as in "-9.50".
    const int need = integerDigits(x) + (x > 0 ? 1 : 0) + (a.decimals() ? a.decimals() + 1 : 0);
    out = Value::number(-x, static_cast<std::uint16_t>(std::min(std::max<int>(a.width(), need), 255)), a.decimals());
  }
  return true;
}

bool binaryOp(Op op, const Value& a, const Value& b, Value& out) {
  switch (op) {
    case Op::kAdd:
      if (a.isString() && b.isString()) return concatenate(op, a, b, out);
      if (a.isNumeric() && b.isNumeric()) return arithmetic(op, a, b, out);
      // A number counts as seconds beside a date-time but as days beside a date.
      if (a.isDateTime() && b.isNumeric()) return shiftDateTime(a, b.asDouble(), out);
      if (a.isNumeric() && b.isDateTime()) return shiftDateTime(b, a.asDouble(), out);
      if (a.isDate() && b.isNumeric()) {
        out = shiftDate(a.asDate(), b.asInteger());
        return true;
      }
      if (a.isNumeric() && b.isDate()) {
        out = shiftDate(b.asDate(), a.asInteger());
        return true;
      }
      return mismatch(op, a, b, out);
    case Op::kSub:
      if (a.isString() && b.isString()) return concatenate(op, a, b, out);
      if (a.isNumeric() && b.isNumeric()) return arithmetic(op, a, b, out);
      if (a.isDateTime() && b.isNumeric()) return shiftDateTime(a, -b.asDouble(), out);
      // Both sides must be date-times: a date-time minus a plain date is a mismatch, although
      // compareValues() does compare the two.
      if (a.isDateTime() && b.isDateTime()) {
        // Seconds between them, the milliseconds as three decimals.
        const double s = static_cast<double>(a.asDateTimeMs() - b.asDateTimeMs()) / 1000.0;
        out = Value::number(s, defaultWidth(s, 3), 3);
        return true;
      }
      if (a.isDate() && b.isNumeric()) {
        // Negating INT64_MIN would overflow. INT64_MAX stands in for it, and shiftDate() turns any
        // distance that large into the empty date.
        out = shiftDate(a.asDate(), b.asInteger() == INT64_MIN ? INT64_MAX : -b.asInteger());
        return true;
      }
      if (a.isDate() && b.isDate()) {
        // The result is a count of days, negative when a is the earlier date.
        setInteger(out, static_cast<std::int64_t>(a.asDate()) - b.asDate());
        return true;
      }
      return mismatch(op, a, b, out);
    case Op::kMul: case Op::kDiv: case Op::kMod: case Op::kPow:
      if (a.isNumeric() && b.isNumeric()) return arithmetic(op, a, b, out);
      return mismatch(op, a, b, out);
    case Op::kContains:
      if (!a.isString() || !b.isString()) return mismatch(op, a, b, out);
      // True when a occurs within b, so "B" $ "ABC" holds. The empty string needs its own test, as
      // find() would report it at position 0.
      out = Value::logical(!a.asString().empty() && b.asString().find(a.asString()) != std::string::npos);
      return true;
    case Op::kEq: case Op::kExactEq: case Op::kNe: case Op::kLt: case Op::kLe: case Op::kGt: case Op::kGe:
      return relation(op, a, b, out);
    // Operators without a case above are reported as a mismatch instead of leaving out unset.
    default:
      return mismatch(op, a, b, out);
  }
}

}  // namespace orb::expr::detail
