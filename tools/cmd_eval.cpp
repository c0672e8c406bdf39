// orbtool eval: compiles and evaluates an expression, optionally on a record
// of a table, and prints the value as the ? command shows it.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/api.h"
#include "host/error.h"
#include "host/expr.h"
#include "host/registry.h"
#include "host/settings.h"
#include "host/text.h"
#include "tools/command.h"
#include "tools/password.h"

#if __has_include("driver/obdbf.h")
#include "driver/obdbf.h"
#define ORB_EVAL_HAS_DBF 1
#endif

namespace orb::tool {
namespace {

const char* const kSynopsis = "eval 'EXPR' [--table FILE [--recno N]] [--set NAME=VALUE]...";

bool parseLogical(const std::string& v, bool& out) {
  const std::string u = upper(v);
  if (u == "ON" || u == ".T." || u == "TRUE" || u == "YES" || u == "1") out = true;
  else if (u == "OFF" || u == ".F." || u == "FALSE" || u == "NO" || u == "0") out = false;
  else return false;
  return true;
}

bool parseInt(const std::string& v, int lo, int hi, int& out) {
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < lo || n > hi) return false;
  out = static_cast<int>(n);
  return true;
}

// SET DATE: a named format or the format itself.
std::string dateFormatOf(const std::string& v) {
  const std::string u = upper(v);
  struct Named {
    const char* name;
    const char* format;
  } named[] = {{"AMERICAN", "MM/DD/YY"}, {"ANSI", "YY.MM.DD"}, {"BRITISH", "DD/MM/YY"},
               {"FRENCH", "DD/MM/YY"},   {"GERMAN", "DD.MM.YY"}, {"ITALIAN", "DD-MM-YY"},
               {"JAPAN", "YY/MM/DD"},    {"USA", "MM-DD-YY"}};
  for (const auto& n : named)
    if (u == n.name) return n.format;
  return u;
}

bool applySetting(const std::string& assignment, std::string& problem) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) {
    problem = "--set needs NAME=VALUE";
    return false;
  }
  const std::string name = upper(assignment.substr(0, eq));
  const std::string value = assignment.substr(eq + 1);
  Settings& s = settings();
  bool ok = true;
  if (name == "EXACT") ok = parseLogical(value, s.exact);
  else if (name == "CENTURY") ok = parseLogical(value, s.century);
  else if (name == "FIXED") ok = parseLogical(value, s.fixed);
  else if (name == "DELETED") ok = parseLogical(value, s.deleted);
  else if (name == "SOFTSEEK") ok = parseLogical(value, s.softseek);
  else if (name == "EPOCH") ok = parseInt(value, 100, 9999, s.epoch);
  else if (name == "DECIMALS") ok = parseInt(value, 0, 15, s.decimals);
  else if (name == "DATE") ok = !value.empty() && ((s.dateFormat = dateFormatOf(value)), true);
  else {
    problem = "unknown setting " + name;
    return false;
  }
  if (!ok) problem = "bad value for " + name + ": " + value;
  return ok;
}

ErrCode openTable(const std::string& file, std::string& problem) {
#ifdef ORB_EVAL_HAS_DBF
  if (!rdd::isRegistered(obdbf::kDriverName)) (void)obdbf::registerDriver();
  const char* driver = rdd::isRegistered("ORBOBX") ? "ORBOBX" : obdbf::kDriverName;
  applyPassword();
  const ErrCode rc = db::useArea(driver, file, "", false, true);
  if (rc) problem = "cannot open table " + file;
  return rc;
#else
  (void)file;
  problem = "tables are not available";
  return kFailure;
#endif
}

int run(const std::vector<std::string>& args, const Command& self) {
  std::optional<std::string> text, table;
  std::optional<long> recno;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--table" || a == "--recno" || a == "--set") {
      if (i + 1 >= args.size()) return usageError(self, a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--table") {
        table = v;
      } else if (a == "--recno") {
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || n < 0) return usageError(self, "bad record number " + v);
        recno = n;
      } else {
        std::string problem;
        if (!applySetting(v, problem)) return usageError(self, problem);
      }
    } else if (!text && (a.empty() || a[0] != '-' || a.size() == 1 || (a[1] >= '0' && a[1] <= '9') || a[1] == '(')) {
      text = a;
    } else if (!text) {
      return usageError(self, "unknown option " + a);
    } else {
      return usageError(self, "unexpected argument " + a);
    }
  }
  if (!text) return usageError(self, "no expression given");
  if (recno && !table) return usageError(self, "--recno needs --table");

  std::optional<std::string> runtimeError;
  ErrorHandler previous = setErrorHandler([&](ErrorInfo& e) -> std::uint16_t {
    if (!runtimeError) runtimeError = formatError(e);
    return 0;
  });
  struct Restore {
    ErrorHandler& h;
    ~Restore() { setErrorHandler(std::move(h)); }
  } restore{previous};

  if (table) {
    std::string problem;
    if (openTable(*table, problem) != 0)
      return failure(runtimeError ? problem + ": " + *runtimeError : problem);
    if (recno && db::goTo(static_cast<std::uint32_t>(*recno)) != 0) {
      db::closeAll();
      return failure("cannot go to record " + std::to_string(*recno));
    }
  }
  Value v;
  expr::CompileError err;
  const ErrCode rc = expr::evaluateText(*text, nullptr, v, &err);
  if (table) db::closeAll();
  if (rc && err.code)
    return failure("compile error " + std::to_string(err.code) + " at position " + std::to_string(err.position) +
                   ": " + err.message);
  if (rc) return failure(runtimeError ? *runtimeError : "evaluation failed");
  std::printf("%s\n", expr::displayString(v).c_str());
  return 0;
}

Command makeCommand() {
  Command c{"eval", kSynopsis, "evaluate an expression and print it as ? shows it", nullptr};
  return c;
}

CommandRegistration evalCommand({"eval", kSynopsis, "evaluate an expression and print it as ? shows it",
                                 [](const std::vector<std::string>& args) {
                                   static const Command self = makeCommand();
                                   return run(args, self);
                                 }});

}  // namespace
}  // namespace orb::tool
