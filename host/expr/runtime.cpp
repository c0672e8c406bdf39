// Runtime support shared by the operators and the library: raising BASE
// errors, result setters that keep string capacity, number widths, and the
// memory-variable table.
#include <cmath>
#include <unordered_map>

#include "host/core/error.h"
#include "host/expr/engine.h"

namespace orb::expr::detail {
namespace {
// A depth count, not a flag, so nested SilentErrors objects on one thread keep errors silent until
// the outermost is destroyed.
thread_local int gSilent = 0;
}  // namespace

SilentErrors::SilentErrors() { ++gSilent; }
SilentErrors::~SilentErrors() { --gSilent; }
bool errorsSilent() { return gSilent > 0; }

// True means out now holds the substitute found in info after launchError; false means there was
// none and out is untouched. While errors are silent nothing is launched and the answer is false.
bool raise(std::uint16_t genCode, std::uint16_t subCode, std::string_view operation, Value& out,
           std::span<const Value> args) {
  if (gSilent) return false;
  ErrorInfo info;
  info.severity = kSeverityError;
  info.genCode = genCode;
  info.subCode = subCode;
  info.subsystem = "BASE";
  info.flags = kFlagSubstitute;
  info.description = genCodeDescription(genCode);
  info.operation = std::string(operation);
  info.args.assign(args.begin(), args.end());
  launchError(info);
  if (info.substitute) {
    out = *info.substitute;
    return true;
  }
  return false;
}

bool argError(std::uint16_t subCode, std::string_view operation, Value& out, std::span<const Value> args) {
  return raise(gen::kArgument, subCode, operation, out, args);
}

// An existing character value keeps its string object, so its buffer can be reused; a memo only
// loses its flag, and other types are replaced by an empty string.
std::string& beginString(Value& out) {
  if (out.type() != ItemType::kCharacter) {
    if (out.isMemo()) out.setMemoFlag(false);
    else out = Value::string(std::string());
  }
  std::string& s = out.mutableString();
  s.clear();
  return s;
}

// s must not view out's own text, which is cleared before the copy.
void setString(Value& out, std::string_view s) { beginString(out).assign(s); }

int integerDigits(double v) {
  v = std::fabs(v);
  if (!std::isfinite(v)) return 10;
  int n = 1;
  while (v >= 10.0 && n < 300) {
    v /= 10.0;
    ++n;
  }
  return n;
}

// At least ten columns, plus the point and decimals: -12345678901 has 11 digits and a sign, so 12,
// or 15 with two decimals.
std::uint16_t defaultWidth(double v, int decimals) {
  int w = std::max(10, integerDigits(v) + (v < 0 ? 1 : 0));
  if (decimals > 0) w += decimals + 1;
  return static_cast<std::uint16_t>(std::min(w, 255));
}

void setInteger(Value& out, std::int64_t v) {
  out = Value::integer(v, defaultWidth(static_cast<double>(v), 0));
}

// Whole values below 1e15 in magnitude survive the int64 cast exactly; 2.5 with no decimals stays
// a double.
void setNumber(Value& out, double v, int decimals) {
  if (decimals <= 0 && std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    setInteger(out, static_cast<std::int64_t>(v));
    return;
  }
  if (decimals < 0) decimals = 0;
  out = Value::number(v, defaultWidth(v, decimals), static_cast<std::uint16_t>(decimals));
}

}  // namespace orb::expr::detail

namespace orb::expr {
namespace {
std::unordered_map<std::string, Value>& variables() {
  static std::unordered_map<std::string, Value> v;
  return v;
}
}  // namespace

void setVariable(std::string_view name, Value v) { variables()[symbolKey(name)] = std::move(v); }

// out changes only when the name is found.
bool getVariable(std::string_view name, Value& out) {
  auto& vars = variables();
  if (vars.empty()) return false;
  auto it = vars.find(symbolKey(name));
  if (it == vars.end()) return false;
  out = it->second;
  return true;
}

void clearVariables() { variables().clear(); }

}  // namespace orb::expr
