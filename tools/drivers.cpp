#include "tools/drivers.h"

#include "tools/command.h"

#include <cstdio>

#include "host/api.h"
#include "host/error.h"
#include "host/expr.h"
#include "host/scope_walk.h"
#include "host/number_format.h"
#include "host/registry.h"
#include "host/startup.h"
#include "host/text.h"
#include "index/orbobx.h"

namespace orb::tool {
namespace {

// The linked libraries register their drivers and functions.
struct Registration {
  Registration() { (void)runStartupEntries(); }
} registration;

std::string trimRight(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string numberText(const Value& v) {
  std::string s = formatNumber(v.asDouble(), 30, v.isInteger() ? 0 : v.decimals());
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::string isoDate(std::int32_t julian) {
  int y = 0, m = 0, d = 0;
  if (!ymdFromJulian(julian, y, m, d)) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

}  // namespace

std::string tableDriver() { return rdd::isRegistered("ORBOBX") ? "ORBOBX" : "OBDBF"; }

bool openTable(std::string_view table, bool shared, bool readOnly) {
  ErrorCapture errors;
  const ErrCode rc = db::useArea(tableDriver(), table, "", shared, readOnly);
  if (rc == 0 && db::used()) return true;
  std::fprintf(stderr, "orbtool: cannot open %s%s\n", std::string(table).c_str(), errors.suffix().c_str());
  return false;
}

bool focusOrderAndScope(const std::string& order, const std::string& scope, std::string& problem) {
  if (!order.empty() && (db::ordSetFocus(Value::string(order)) != 0 || db::orderInfo(5).asString() != upper(order))) {
    problem = "no tag " + order;
    return false;
  }
  if (scope.empty()) return true;
  if (db::orderInfo(5).asString().empty()) {
    problem = "--scope needs --order";
    return false;
  }
  const std::size_t colon = scope.find(':');
  const std::string low = scope.substr(0, colon);
  WorkArea* a = db::currentWorkArea();
  if (!low.empty() && !orbobx::setScopeFromText(a, 0, low)) {
    problem = "bad scope " + low;
    return false;
  }
  const std::string high = colon == std::string::npos ? low : scope.substr(colon + 1);
  if (!high.empty() && !orbobx::setScopeFromText(a, 1, high)) {
    problem = "bad scope " + high;
    return false;
  }
  return true;
}

bool Selection::take(const std::vector<std::string>& args, std::size_t& i) {
  const std::string& a = args[i];
  const bool hasValue = i + 1 < args.size();
  if (a == "--for" && hasValue) forText = args[++i];
  else if (a == "--order" && hasValue) order = args[++i];
  else if (a == "--scope" && hasValue) scope = args[++i];
  else if (a == "--explain") explain = true;
  else if (a == "--no-optimize") noOptimize = true;
  else if (table.empty() && a.rfind("--", 0) != 0) table = a;
  else return false;
  return true;
}

bool Selection::open() {
  if (!openTable(table, true, true)) return false;
  std::string problem;
  if (focusOrderAndScope(order, scope, problem)) {
    expr::CompileError err;
    if (forText.empty() || expr::compile(forText, db::currentWorkArea(), forBlock, &err) == 0) return true;
    problem = "cannot compile " + forText + ": " + err.message;
  }
  db::closeArea();
  failure(problem);
  return false;
}

bool Selection::passes() const { return forBlock.isNil() || blockIsTrue(forBlock); }

ErrorCapture::ErrorCapture()
    : previous_(setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
        if (message_.empty()) message_ = formatError(e);
        return 0;
      })) {}

ErrorCapture::~ErrorCapture() { setErrorHandler(std::move(previous_)); }

int runOnExclusiveTable(const std::string& table, ErrCode (*op)(), const std::string& what) {
  if (!openTable(table, false, false)) return 1;
  ErrorCapture errors;
  int rc = op() == 0 ? 0 : 1;
  if (db::closeArea() != 0) rc = 1;
  if (rc) return failure(what + " failed" + errors.suffix());
  return 0;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string jsonValue(const Value& v) {
  if (v.isNumeric()) return numberText(v);
  if (v.isDate()) {
    const std::string d = isoDate(v.asDate());
    return d.empty() ? "null" : "\"" + d + "\"";
  }
  if (v.isLogical()) return v.asLogical() ? "true" : "false";
  if (v.isString()) return jsonString(trimRight(v.asString()));
  return "null";
}

std::string plainValue(const Value& v) {
  if (v.isNumeric()) return numberText(v);
  if (v.isDate()) return isoDate(v.asDate());
  if (v.isLogical()) return v.asLogical() ? "T" : "F";
  if (v.isString()) return trimRight(v.asString());
  return {};
}

}  // namespace orb::tool
