// orbtool replace TABLE --record N|--for EXPR [--shared] NAME=EXPR...: sets
// fields of existing records from expressions evaluated on each record
// (memo fields take any value: text, numbers, dates, logicals, arrays).
// Prints how many records were changed. In shared mode each record is
// locked while it changes.
#include <cstdio>

#include "host/api.h"
#include "host/expr.h"
#include "host/scope_walk.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

// Changes fields in one numbered record or in all undeleted records that meet a condition. run
// parses the arguments by hand, opens the table, compiles every expression, and only then starts
// to modify records through the change lambda. The first failure stops the work, and the count is
// printed only if closing succeeds too.
const Command kCommand{"replace", "replace TABLE --record N|--for EXPR [--shared] NAME=EXPR...",
                       "change fields of existing records", nullptr};

int run(const std::vector<std::string>& args) {
  std::string table, forText;
  unsigned long record = 0;
  bool shared = false;
  std::vector<std::pair<std::string, std::string>> sets;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--shared") {
      shared = true;
    } else if (a == "--record" && i + 1 < args.size()) {
      const std::string& n = args[++i];
      // At most nine digits keeps the value below 1,000,000,000, so neither stoul nor the later
      // cast to 32 bits can overflow.
      if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos || n == "0")
        return usageError(kCommand, "bad record " + n);
      record = std::stoul(n);
    } else if (a == "--for" && i + 1 < args.size()) {
      forText = args[++i];
    } else if (table.empty() && a.rfind("--", 0) != 0 && a.find('=') == std::string::npos) {
      table = a;
    } else if (const std::size_t eq = a.find('='); eq != std::string::npos && eq > 0) {
      // Splits at the first '=', so "OK=A=B" assigns the expression "A=B" to OK. An empty name is
      // refused.
      sets.push_back({a.substr(0, eq), a.substr(eq + 1)});
    } else {
      return usageError(kCommand, "unexpected argument " + a);
    }
  }
  // Exactly one of --record and --for must be present: with both or neither, the two sides of the
  // comparison are equal.
  if (table.empty() || sets.empty() || (record == 0) == forText.empty()) return usageError(kCommand);
  if (!openTable(table, shared, false)) return 1;
  WorkArea* area = db::currentWorkArea();
  // All names and expressions are resolved here, so a mistake in the last assignment is found
  // before any record changes.
  std::vector<std::pair<std::uint16_t, Value>> compiled;
  for (const auto& [name, text] : sets) {
    const std::uint16_t pos = db::fieldPos(name);
    if (pos == 0) return failure("no field " + name);
    Value block;
    expr::CompileError err;
    if (expr::compile(text, area, block, &err) != 0) return failure("cannot compile " + text + ": " + err.message);
    compiled.push_back({pos, block});
  }
  Value forBlock;
  if (!forText.empty()) {
    expr::CompileError err;
    if (expr::compile(forText, area, forBlock, &err) != 0) return failure("cannot compile " + forText + ": " + err.message);
  }
  if (record > db::reccount()) return failure("no record " + std::to_string(record));
  ErrorCapture errors;
  int rc = 0;
  unsigned long changed = 0;
  auto change = [&]() {
    if (shared && !db::rlock()) return false;
    for (auto& [pos, block] : compiled) {
      Value v;
      if (expr::evaluate(block, v) != 0 || db::fieldPut(pos, v) != 0) return false;
    }
    ++changed;
    // The lock is released after the commit, so it covers the whole change.
    return db::commit() == 0 && (!shared || db::dbUnlock() == 0);
  };
  if (record) {
    if (db::goTo(static_cast<std::uint32_t>(record)) != 0 || !change()) rc = 1;
  } else {
    // Deleted records are passed over here, while --record makes no such check.
    for (db::goTop(); !db::eof() && rc == 0; db::skip())
      if (!db::deleted() && blockIsTrue(forBlock) && !change()) rc = 1;
  }
  if (db::closeArea() != 0) rc = 1;
  if (rc) return failure("replace failed" + errors.suffix());
  std::printf("%lu record%s replaced\n", changed, changed == 1 ? "" : "s");
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
