// Numeric functions of the library: STR and VAL, rounding, MIN/MAX, MOD.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/expr/args.h"
#include "host/expr/engine.h"
#include "host/core/number_format.h"
#include "host/core/settings.h"
#include "host/core/text.h"

namespace orb::expr::detail {
namespace {

// Formats, parses and calculates numbers for expression calls. A numeric value carries a display
// width and decimals besides its amount, so the handlers work out those two along with the result.
// STR and STRZERO get their text from one formatter, MIN and MAX share one comparison, and the
// square root, exponential and logarithm share one template. Bad arguments go to argError, whose
// answer becomes the handler's own.
constexpr int kMaxNumberWidth = 1024;

// STR(n [, len [, dec]]): the value's own width and decimals unless given;
// a given length without decimals means no decimals.
// 1 with text, 0 when failed, 2 when the error handler put a value in out.
int strText(std::span<Value> a, Value& out, const char* op, std::string& text) {
  const Value& n = argAt(a, 0);
  if (!n.isNumeric() || !(argAt(a, 1).isNil() || argAt(a, 1).isNumeric()) ||
      !(argAt(a, 2).isNil() || argAt(a, 2).isNumeric()))
    return argError(1099, op, out, a) ? 2 : 0;
  int width = n.width();
  int dec = n.isDouble() || n.isCurrency() ? n.decimals() : 0;
  if (width == 0) width = defaultWidth(n.asDouble(), dec);
  if (argAt(a, 1).isNumeric() && a[1].asInteger() > 0) {
    width = static_cast<int>(std::min<std::int64_t>(a[1].asInteger(), kMaxNumberWidth));
    dec = 0;
  }
  if (argAt(a, 2).isNumeric()) dec = static_cast<int>(std::clamp<std::int64_t>(a[2].asInteger(), 0, 250));
  if (dec > 0 && dec >= width - 1) dec = std::max(0, width - 2);
  if (n.isCurrency() && dec == 4) {
    const std::string s = currencyText(n.asCurrency());
    text = static_cast<int>(s.size()) > width ? std::string(static_cast<std::size_t>(width), '*')
                                               : std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
  } else if (n.isInteger() && dec == 0) {
    std::string s = std::to_string(n.asInteger());
    text = static_cast<int>(s.size()) > width ? std::string(static_cast<std::size_t>(width), '*')
                                               : std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
  } else {
    text = formatNumber(n.asDouble(), width, dec);
  }
  return 1;
}

bool fnStr(std::span<Value> a, Value& out) {
  std::string text;
  // Result 2 counts as success, because out then already holds the substituted value.
  if (const int r = strText(a, out, "STR", text); r != 1) return r == 2;
  setString(out, text);
  return true;
}

bool fnStrzero(std::span<Value> a, Value& out) {
  std::string text;
  if (const int r = strText(a, out, "STRZERO", text); r != 1) return r == 2;
  // Asterisks mark an overflow and are left as they are. Otherwise the minus is blanked, blanks
  // become zeros and the sign returns at the front: "  -5" becomes "-005".
  if (text.find('*') == std::string::npos) {
    const std::size_t minus = text.find('-');
    if (minus != std::string::npos) text[minus] = ' ';
    for (char& c : text)
      if (c == ' ') c = '0';
    if (minus != std::string::npos) text[0] = '-';
  }
  setString(out, text);
  return true;
}

bool fnVal(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString()) return argError(1098, "VAL", out, a);
  const std::string& s = a[0].asString();
  int dec = 0;
  const double v = parseNumber(s, &dec);
  // The bound keeps the cast within 64 bits and within the whole numbers a double holds exactly.
  if (dec == 0 && std::fabs(v) < 1e15) {
    out = Value::integer(static_cast<std::int64_t>(v), defaultWidth(v, 0));
  } else {
    // Counts digits, sign, point and decimals, so -12.50 needs 6. The width is the larger of this
    // and the source text's length, up to 255.
    const int need = integerDigits(v) + (v < 0 ? 1 : 0) + 1 + dec;
    out = Value::number(v, static_cast<std::uint16_t>(std::min<std::size_t>(std::max<std::size_t>(s.size(), static_cast<std::size_t>(need)), 255)),
                        static_cast<std::uint16_t>(dec));
  }
  return true;
}

// Half away from zero, on the decimal value the double stands for: the
// nudge of one unit in the last place of v (scaled) lets 2.675 (held as
// 2.67499999...) round up, and is far below half a unit of the result.
// With more decimals than the double holds, v is already as exact as it gets.
double roundHalfAway(double v, int dec) {
  if (!std::isfinite(v)) return v;
  const double scale = std::pow(10.0, dec);
  const double mag = std::fabs(v);
  double scaled = mag * scale;
  // From 2^51 up, neighbouring doubles lie at least 0.5 apart, too coarse for the rounding step. A
  // product that overflowed to infinity also leaves here.
  if (!(scaled < 0x1p51)) return v;
  const double ulp = std::nextafter(mag, INFINITY) - mag;
  // Rounding the magnitude and restoring the sign afterwards sends -2.5 to -3.
  scaled = std::floor(scaled + 0.5 + ulp * scale);
  const double r = scaled / scale;
  return v < 0 ? -r : r;
}

bool fnRound(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isNumeric() || !argAt(a, 1).isNumeric()) return argError(1094, "ROUND", out, a);
  // Negative places round left of the point: 1250 at -2 scales to 12.5 and gives 1300. The limits
  // keep the power of ten finite and above zero.
  const int dec = static_cast<int>(std::clamp<std::int64_t>(a[1].asInteger(), -300, 250));
  setNumber(out, roundHalfAway(a[0].asDouble(), dec), std::max(dec, 0));
  return true;
}

bool fnInt(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isNumeric()) return argError(1090, "INT", out, a);
  // An integer passes through untouched; a double is cut toward zero, so -2.7 gives -2.
  if (a[0].isInteger()) setInteger(out, a[0].asInteger());
  else setNumber(out, std::trunc(a[0].asDouble()), 0);
  return true;
}

bool fnAbs(std::span<Value> a, Value& out) {
  const Value& v = argAt(a, 0);
  if (!v.isNumeric()) return argError(1089, "ABS", out, a);
  // INT64_MIN has no positive counterpart in 64 bits, so it takes the double branch.
  if (v.isInteger() && v.asInteger() != INT64_MIN) out = Value::integer(std::llabs(v.asInteger()), v.width());
  else out = Value::number(std::fabs(v.asDouble()), v.width(), v.isDouble() ? v.decimals() : 0);
  return true;
}

bool minMax(std::span<Value> a, Value& out, bool wantMax, std::uint16_t sub, const char* op) {
  const Value& x = argAt(a, 0);
  const Value& y = argAt(a, 1);
  bool ok = false;
  // A nil skips the comparison and leaves ok false, which leads to the argument error.
  const int c = (x.isNil() || y.isNil()) ? 0 : compareValues(x, y, true, ok);
  if (!ok || x.isArray() || x.isBlock()) return argError(sub, op, out, a);
  // On a tie both MIN and MAX return the first argument.
  out = (wantMax ? c >= 0 : c <= 0) ? x : y;
  return true;
}
bool fnMin(std::span<Value> a, Value& out) { return minMax(a, out, false, 1092, "MIN"); }
bool fnMax(std::span<Value> a, Value& out) { return minMax(a, out, true, 1093, "MAX"); }

// MOD(): the result takes the divisor's sign; a zero divisor gives the dividend.
bool fnMod(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isNumeric() || !argAt(a, 1).isNumeric()) return argError(1085, "MOD", out, a);
  const double x = a[0].asDouble(), y = a[1].asDouble();
  const int dec = std::max(a[0].isDouble() ? a[0].decimals() : 0, a[1].isDouble() ? a[1].decimals() : 0);
  if (y == 0.0) {
    out = a[0];
    return true;
  }
  double r = std::fmod(x, y);
  // fmod follows the dividend's sign, so the divisor is added when the signs differ: -7 and 3 give
  // -1, then 2; 7 and -3 give 1, then -2.
  if (r != 0.0 && ((r < 0) != (y < 0))) r += y;
  setNumber(out, r, dec);
  return true;
}

template <double (*F)(double), std::uint16_t Sub>
bool mathFn(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isNumeric()) return argError(Sub, Sub == 1097 ? "SQRT" : Sub == 1096 ? "EXP" : "LOG", out, a);
  const double r = F(a[0].asDouble());
  const int dec = settings().decimals;
  out = Value::number(r, defaultWidth(r, dec), static_cast<std::uint16_t>(dec));
  return true;
}
// MTON(y): a currency's number (a double with four decimals). NTOM(n): a
// number (or currency, or the text of one) as currency, rounded to the
// nearest ten-thousandth.
bool fnMton(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isNumeric()) return argError(1099, "MTON", out, a);
  out = Value::number(a[0].asDouble(), 20, 4);
  return true;
}

bool fnNtom(std::span<Value> a, Value& out) {
  const Value& v = argAt(a, 0);
  std::int64_t ticks = 0;
  if (v.isString() ? !parseCurrency(v.asString(), ticks) : !v.isNumeric()) return argError(1099, "NTOM", out, a);
  if (v.isNumeric()) ticks = v.asCurrency();
  out = Value::currency(ticks);
  return true;
}

double safeSqrt(double x) { return x <= 0 ? 0.0 : std::sqrt(x); }
double safeExp(double x) { return std::exp(x); }
double safeLog(double x) { return x <= 0 ? -HUGE_VAL : std::log(x); }

const LibEntry kEntries[] = {
    {"STR", fnStr, true},      {"STRZERO", fnStrzero, true}, {"VAL", fnVal, true},
    {"ROUND", fnRound, true},  {"INT", fnInt, true},         {"ABS", fnAbs, true},
    {"MIN", fnMin, false},     {"MAX", fnMax, false},        {"MOD", fnMod, true},
    {"SQRT", mathFn<safeSqrt, 1097>, false}, {"EXP", mathFn<safeExp, 1096>, false},
    {"LOG", mathFn<safeLog, 1095>, false},
    {"MTON", fnMton, true},    {"NTOM", fnNtom, true},
};

}  // namespace

std::span<const LibEntry> numberLibrary() { return kEntries; }

}  // namespace orb::expr::detail
