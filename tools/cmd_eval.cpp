// orbtool eval: compiles and evaluates expressions in order, optionally on a
// record of a table, and prints each value as the ? command shows it.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "host/core/error.h"
#include "host/expr/expr.h"
#include "host/rdd/registry.h"
#include "host/core/settings.h"
#include "host/core/text.h"
#include "tools/command.h"
#include "tools/error_text.h"
#include "tools/drivers.h"
#include "tools/text_io.h"
#include "tools/password.h"

namespace orb::tool {
namespace {

// Evaluates expressions one after another in a single process, so each can build on what the
// earlier ones did to the open table. Settings from --set go into the shared settings() first,
// then the table is opened and positioned, and then each expression is converted, evaluated and
// printed. Runtime errors arrive through an error handler that run installs for its own duration
// and keeps in runtimeError; compile errors come back in a separate object. The first failure ends
// the loop, but the table is still closed.
bool parseLogical(const std::string& v, bool& out) {
  const std::string u = upper(v);
  if (u == "ON" || u == ".T." || u == "TRUE" || u == "YES" || u == "1") out = true;
  else if (u == "OFF" || u == ".F." || u == "FALSE" || u == "NO" || u == "0") out = false;
  else return false;
  return true;
}

// Takes a whole number from lo to hi and leaves out alone on failure. Empty text needs its own
// test, since strtol reports no leftover for it; on overflow strtol returns the limit of long,
// which the range check refuses.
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
  // British gives DD/MM/YY. A text that matches no name is returned in upper case as the format,
  // so dd.mm.yyyy becomes DD.MM.YYYY.
  for (const auto& n : named)
    if (u == n.name) return n.format;
  return u;
}

// Changes the shared settings in place and returns false with the reason in problem. Assignments
// made before a bad one stay in force.
bool applySetting(const std::string& assignment, std::string& problem) {
  const std::size_t eq = assignment.find('=');
  // Position 0 means the name is empty. The split is at the first '=', so a value may contain more
  // of them.
  if (eq == std::string::npos || eq == 0) {
    problem = "--set needs NAME=VALUE";
    return false;
  }
  const std::string name = upper(assignment.substr(0, eq));
  const std::string value = assignment.substr(eq + 1);
  Settings& s = settings();
  bool ok = true;
  // Each parser writes straight into the setting and only on success, so a bad value leaves the
  // old one. DATE has no parser: the comma expression assigns the format and yields true, and an
  // empty value skips it.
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

int run(const Args& args);

const Command kCommand{
    "eval",
    "eval [--table FILE [--order TAG] [--recno N] [--shared]] [--set NAME=VALUE]... EXPR...",
    "evaluate expressions and print each as ? shows it",
    nullptr,
    {{"--table", "FILE", "open FILE (read-only unless --shared) in the first area"},
     {"--order", "TAG", "make the index tag TAG the controlling order"},
     {"--recno", "N", "go to record N of the table first"},
     {"--shared", "", "open the table shared and writable, so that locks and changes work"},
     {"--set", "NAME=VALUE", "a setting: EXACT CENTURY FIXED DELETED SOFTSEEK EPOCH DECIMALS DATE", true},
     codePageOption(),
     dateFormatOption()},
    {},
    1,
    static_cast<std::size_t>(-1),
    "The expressions are evaluated in order in one process, on the open table,\n"
    "one result per line: a short script of steps runs without a program. The\n"
    "first expression that fails stops the run (exit 3). An expression that\n"
    "starts with '-' and a letter needs '--' before it. A date result shows as\n"
    "YYYY-MM-DD (or as --date-format gives); DTOC() and CTOD() follow --set DATE.\n",
    "eval 'STR(10/3, 8, 2)'\n"
    "eval --table people --recno 2 --shared 'RLOCK()' 'FIELDPUT(1, \"X\")' 'FIELDGET(1)'\n"
    "eval --table people --order NAME --recno 2 'OB_KEYNO()'",
    run};

int run(const Args& args) {
  const Command& self = kCommand;
  for (const std::string& v : args.all("--set")) {
    std::string problem;
    if (!applySetting(v, problem)) return usageError(self, problem);
  }
  const bool hasTable = args.has("--table");
  // Optional, so that an explicit record 0 differs from no --recno at all.
  std::optional<long> recno;
  if (args.has("--recno")) {
    const std::string v = args.get("--recno");
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || n < 0) return usageError(self, "bad record number " + v);
    recno = n;
  }
  if (recno && !hasTable) return usageError(self, "--recno needs --table");
  if (args.has("--order") && !hasTable) return usageError(self, "--order needs --table");
  if (args.has("--shared") && !hasTable) return usageError(self, "--shared needs --table");
  TextIo text;
  if (int rc = text.configure(self, args)) return rc;

  std::optional<std::string> runtimeError;
  // Keeps the first error after each reset and ignores later ones. It captures runtimeError by
  // reference and so must not stay installed after run returns.
  ErrorHandler previous = setErrorHandler([&](ErrorInfo& e) -> std::uint16_t {
    if (!runtimeError) runtimeError = describeError(e);
    return 0;
  });
  // Puts the previous handler back on every return path. Being declared after runtimeError, it is
  // destroyed first, so the handler is gone before the variable it refers to.
  struct Restore {
    ErrorHandler& h;
    ~Restore() { setErrorHandler(std::move(h)); }
  } restore{previous};

  if (hasTable) {
    const std::string file = args.get("--table");
    const bool shared = args.has("--shared");
    // The password has to be in place before the table is opened.
    applyPassword();
    setTableAsGiven(file);
    // The last argument is the reverse of shared: without --shared the table is opened exclusively
    // and read-only.
    if (db::useArea(tableDriver(), file, "", shared, !shared) != 0 || !db::used())
      return failure("cannot open table " + file + (runtimeError ? ": " + *runtimeError : ""));
    // Stops here so that enciphered bytes are not evaluated as if they were field values.
    if (!havePassword() && tableEnciphered()) {
      db::closeAll();
      return failure(file + " is enciphered: give --password-env or --password-file");
    }
    // Lets the text conversion take the table's header into account before expressions are
    // converted.
    if (int rc = text.attachTable(db::currentWorkArea()->header)) {
      db::closeAll();
      return rc;
    }
    if (std::string problem; int rc = focusOrderAndScope(file, args.get("--order"), "", problem)) {
      db::closeAll();
      say(problem);
      return rc;
    }
    // Comes after the order is set, so the chosen record is the current one when the first
    // expression runs.
    if (recno && db::goTo(static_cast<std::uint32_t>(*recno)) != 0) {
      db::closeAll();
      return failure("cannot go to record " + std::to_string(*recno));
    }
  }
  int rc = 0;
  // What LIST called from an expression (Q7_LISTFOR) prints, shown before
  // the expression's value in the terminal's encoding.
  std::ostringstream listed;
  db::setConsole(&listed);
  for (const std::string& source : args.positional()) {
    std::string bytes, problem;
    // Converts the expression from the user's encoding before it is compiled; text that can't be
    // converted ends the run like a failed expression.
    if (!text.in(source, bytes, source, &problem)) {
      rc = failure(problem);
      break;
    }
    Value v;
    expr::CompileError err;
    // Clears an error left by an earlier expression, which would otherwise be shown as the reason
    // for this one.
    runtimeError.reset();
    const ErrCode evaluated = expr::evaluateText(bytes, nullptr, v, &err);
    // Printed before the result is checked, so output listed by an expression that then fails is
    // not lost.
    if (!listed.str().empty()) std::fputs(text.out(listed.str()).c_str(), stdout);
    listed.str("");
    if (evaluated != 0) {
      // A nonzero code means the text did not compile. Positions count from 0 and are shown from
      // 1: an error at the first character reads "at position 1".
      if (err.code)
        rc = failure(expr::quotedText(source, err.position) + ": " + err.message + " at position " +
                     std::to_string(err.position + 1) + " (compile error " + std::to_string(err.code) + ")");
      else
        rc = failure(expr::quotedText(source) + ": " + (runtimeError ? *runtimeError : "evaluation failed"));
      break;
    }
    // Dates as every command shows them; the rest as ? shows it.
    const std::string shown = v.isDate() ? formatDate(v.asDate(), text.datePattern()) : text.out(expr::displayString(v));
    std::printf("%s\n", shown.c_str());
  }
  // The stream is local to run, so the console must let go of it before the function returns.
  db::setConsole(nullptr);
  if (hasTable) {
    runtimeError.reset();
    // A closing error is reported only when nothing failed earlier, so the first failure keeps the
    // exit code.
    if (db::closeArea() != 0 && rc == 0)
      rc = failure("closing failed" + (runtimeError ? ": " + *runtimeError : std::string()));
    db::closeAll();
  }
  return rc;
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
