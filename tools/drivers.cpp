#include "tools/drivers.h"

#include "tools/command.h"

#include <cstdio>

#include "host/api/api.h"
#include "host/core/error.h"
#include "host/core/number_format.h"
#include "host/core/startup.h"
#include "host/core/text.h"
#include "host/expr/expr.h"
#include "host/io/file_io.h"
#include "host/rdd/registry.h"
#include "host/rdd/scope_walk.h"
#include "host/rdd/workarea.h"
#include "index/orbobx/orbobx.h"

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

int openTable(std::string_view table, bool shared, bool readOnly, DamagedIndex damaged) {
  ErrorCapture errors;
  const ErrCode rc = db::useArea(tableDriver(), table, "", shared, readOnly);
  const std::string name(table);
  if (rc != 0 || !db::used()) {
    std::fprintf(stderr, "orbtool: cannot open %s%s\n", name.c_str(), errors.suffix().c_str());
    return fileio::exists(fileio::applyDefaultExtension(table, ".DBF")) ? kExitRuntime : kExitNotFound;
  }
  if (damaged == DamagedIndex::kStop && orbobx::structuralOpenError(db::currentWorkArea()) != 0) {
    // Going on would read through no index, or leave every tag stale.
    std::fprintf(stderr, "orbtool: cannot open the structural index of %s%s\n", name.c_str(),
                 errors.suffix().c_str());
    (void)db::closeArea();
    return kExitRuntime;
  }
  // A warning of the open (records past the header's count) is shown.
  if (orbobx::structuralOpenError(db::currentWorkArea()) == 0 && !errors.message().empty())
    std::fprintf(stderr, "orbtool: %s\n", errors.message().c_str());
  return 0;
}

std::string structuralIndexPath() {
  const PathParts p = splitPath(db::currentWorkArea()->fileName);
  return p.drive + p.dir + p.name + orbobx::kIndexExtension;
}

int closeTable() {
  ErrorCapture errors;
  const std::string name = db::used() ? db::currentWorkArea()->fileName : std::string();
  if (db::closeArea() == 0) return 0;
  return failure("closing " + name + " failed" + errors.suffix());
}

std::uint32_t uncountedRecords() {
  const WorkArea* a = db::currentWorkArea();
  return a ? a->uncountedRecords : 0;
}

int uncountedFailure(const std::string& what) {
  const std::uint32_t n = uncountedRecords();
  db::closeAll();
  return failure(what + ": the table file holds " + std::to_string(n) +
                 " records past its header's count; run check --repair-count first");
}

int focusOrderAndScope(const std::string& order, const std::string& scope, std::string& problem) {
  if (!order.empty() && (db::ordSetFocus(Value::string(order)) != 0 || db::orderInfo(5).asString() != upper(order))) {
    problem = "no tag " + order;
    return kExitNotFound;
  }
  if (scope.empty()) return kExitOk;
  if (db::orderInfo(5).asString().empty()) {
    problem = "--scope needs --order";
    return kExitUsage;
  }
  const std::size_t colon = scope.find(':');
  const std::string low = scope.substr(0, colon);
  WorkArea* a = db::currentWorkArea();
  if (!low.empty() && !orbobx::setScopeFromText(a, 0, low)) {
    problem = "bad scope " + low;
    return kExitUsage;
  }
  const std::string high = colon == std::string::npos ? low : scope.substr(colon + 1);
  if (!high.empty() && !orbobx::setScopeFromText(a, 1, high)) {
    problem = "bad scope " + high;
    return kExitUsage;
  }
  return kExitOk;
}

bool Selection::take(const std::vector<std::string>& args, std::size_t& i) {
  const std::string& a = args[i];
  const bool hasValue = i + 1 < args.size();
  if (a == "--for" && hasValue) forText = args[++i];
  else if (a == "--order" && hasValue) order = args[++i];
  else if (a == "--scope" && hasValue) scope = args[++i];
  else if (table.empty() && a.rfind("--", 0) != 0) table = a;
  else return false;
  return true;
}

int Selection::open() {
  if (int rc = openTable(table, true, true)) return rc;
  std::string problem;
  int rc = focusOrderAndScope(order, scope, problem);
  if (rc == kExitOk) {
    expr::CompileError err;
    if (forText.empty() || expr::compile(forText, db::currentWorkArea(), forBlock, &err) == 0) return kExitOk;
    problem = "cannot compile " + forText + ": " + err.message;
    rc = kExitRuntime;
  }
  (void)db::closeArea();
  std::fprintf(stderr, "orbtool: %s\n", problem.c_str());
  return rc;
}

bool Selection::passes() const { return forBlock.isNil() || blockIsTrue(forBlock); }

ErrorCapture::ErrorCapture()
    : previous_(setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
        if (message_.empty()) message_ = formatError(e);
        return 0;
      })) {}

ErrorCapture::~ErrorCapture() { setErrorHandler(std::move(previous_)); }

int runOnExclusiveTable(const std::string& table, ErrCode (*op)(), const std::string& what) {
  if (int rc = openTable(table, false, false)) return rc;
  ErrorCapture errors;
  bool ok = op() == 0;
  if (db::closeArea() != 0) ok = false;
  if (!ok) return failure(what + " failed" + errors.suffix());
  return 0;
}

bool takeTableOrAssignment(const std::string& arg, std::string& table, Assignments& sets) {
  if (table.empty() && arg.rfind("--", 0) != 0 && arg.find('=') == std::string::npos) {
    table = arg;
    return true;
  }
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  sets.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
  return true;
}

int compileFieldSets(const Assignments& sets, FieldSets& out) {
  WorkArea* area = db::currentWorkArea();
  for (const auto& [name, text] : sets) {
    const std::uint16_t pos = db::fieldPos(name);
    if (pos == 0) {
      (void)db::closeArea();
      return notFound("no field " + name);
    }
    Value block;
    expr::CompileError err;
    if (expr::compile(text, area, block, &err) != 0) {
      (void)db::closeArea();
      return failure("cannot compile " + text + ": " + err.message);
    }
    out.push_back({pos, block});
  }
  return kExitOk;
}

bool applyFieldSets(FieldSets& sets) {
  for (auto& [pos, block] : sets) {
    Value v;
    if (expr::evaluate(block, v) != 0 || db::fieldPut(pos, v) != 0) return false;
  }
  return true;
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
  // Memo text is the user's own, trailing blanks included.
  if (v.isMemo()) return jsonString(v.asString());
  if (v.isString()) return jsonString(trimRight(v.asString()));
  if (v.isArray()) {
    std::string out = "[";
    for (const Value& e : *v.asArray()) out += (out.size() > 1 ? "," : "") + jsonValue(e);
    return out + "]";
  }
  return "null";
}

std::string plainValue(const Value& v) {
  if (v.isNumeric()) return numberText(v);
  if (v.isDate()) return isoDate(v.asDate());
  if (v.isLogical()) return v.asLogical() ? "T" : "F";
  if (v.isMemo()) return v.asString();
  if (v.isString()) return trimRight(v.asString());
  if (v.isArray()) return jsonValue(v);
  return {};
}

std::string recordJson() {
  std::string line = "{\"_recno\":" + std::to_string(db::recno()) + ",\"_deleted\":" + (db::deleted() ? "true" : "false");
  const std::vector<FieldInfo> fields = db::dbStruct();
  for (std::size_t i = 0; i < fields.size(); ++i)
    line += "," + jsonString(fields[i].name) + ":" + jsonValue(db::fieldGet(static_cast<std::uint16_t>(i + 1)));
  return line + "}";
}

}  // namespace orb::tool
