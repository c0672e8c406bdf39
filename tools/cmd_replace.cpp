// orbtool replace TABLE (--recno N | --for EXPR) [--shared] [--truncate]
// NAME=EXPR...: sets fields of existing records (memo fields take any value:
// text, numbers, dates, logicals, arrays). As with append, every value of
// every record is evaluated and checked first, so that a value that fails or
// does not fit changes nothing. In shared mode each record is locked before
// its values are evaluated and stays locked until all are written.
#include <cstdio>

#include "host/api/api.h"
#include "host/rdd/workarea.h"
#include "tools/assign.h"
#include "tools/command.h"
#include "tools/condition.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{
    "replace",
    "replace TABLE (--recno N | --for EXPR) [--shared] [--truncate] NAME=EXPR...",
    "set fields of existing records from expressions",
    nullptr,
    {{"--recno", "N", "the record N"},
     {"--record", "N", "the same as --recno"},
     {"--for", "EXPR", "every record (deleted ones too) for which the logical EXPR is true"},
     {"--shared", "", "open the table shared (each record is locked while it is replaced)"},
     {"--truncate", "", "cut a text wider than its field instead of refusing it"},
     codePageOption()},
    {{"--recno", "--for"}, {"--record", "--for"}, {"--recno", "--record"}},
    2,
    static_cast<std::size_t>(-1),
    "Each EXPR is evaluated on the record before any field of it changes, so\n"
    "AGE=AGE+1 reads the old age. The values of all records are evaluated and\n"
    "checked first; when one fails or does not fit, no record changes. A memo\n"
    "field of an OBT memo file takes a value of any type; an empty text frees\n"
    "its blocks. Says on stderr how many records were replaced.\n",
    "replace people --recno 2 AGE=31\n"
    "replace people --for 'AGE > 60' NAME='UPPER(NAME)'",
    run};

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const char* recnoOption = args.has("--record") ? "--record" : "--recno";
  if (!args.has(recnoOption) && !args.has("--for")) return usageError(kCommand, "--recno or --for is needed");
  std::uint32_t recno = 0;
  if (args.has(recnoOption)) {
    const std::string n = args.get(recnoOption);
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos || std::stoul(n) == 0)
      return usageError(kCommand, "bad record number " + n);
    recno = static_cast<std::uint32_t>(std::stoul(n));
  }
  const bool shared = args.has("--shared");
  TextIo text;
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(table, shared, false)) return rc;
  if (int rc = text.attachTable(db::currentWorkArea()->header)) {
    (void)db::closeArea();
    return rc;
  }
  std::vector<Assignment> assignments;
  const std::vector<std::string> sets(args.positional().begin() + 1, args.positional().end());
  if (int rc = compileAssignments(kCommand, sets, table, text, assignments)) return rc;
  Condition forCondition;
  if (int rc = forCondition.compile("FOR condition", args.get("--for"), text)) {
    (void)db::closeArea();
    return rc;
  }
  if (recno > db::reccount()) {
    (void)db::closeArea();
    return notFound("no record " + std::to_string(recno) + " in table " + table);
  }
  // Ends the command before any write: the locks taken go with the close.
  auto refuse = [&](const std::string& why) {
    (void)db::closeArea();
    return failure(why);
  };
  std::vector<std::pair<std::uint32_t, std::vector<Value>>> changes;
  // The record is locked first (and so read afresh) in shared mode, its FOR
  // condition tested, and its values evaluated.
  auto evaluateHere = [&]() -> int {
    const std::uint32_t r = db::recno();
    if (shared && !db::dbRLock(r))
      return refuse("record " + std::to_string(r) + " of " + table +
                    " is locked by another program; nothing was changed");
    bool take = true;
    if (!forCondition.test(take)) return refuse(forCondition.problem());
    if (!take) {
      if (shared) (void)db::dbUnlock(r);
      return 0;
    }
    std::string problem;
    std::vector<Value> values;
    if (!evaluateAssignments(assignments, args.has("--truncate"), values, &problem))
      return refuse(problem + " (record " + std::to_string(r) + "); nothing was changed");
    changes.emplace_back(r, std::move(values));
    return 0;
  };
  if (recno) {
    (void)db::goTo(recno);
    if (int rc = evaluateHere()) return rc;
  } else {
    for (db::goTop(); !db::eof(); db::skip()) {
      bool take = true;
      if (!forCondition.test(take)) return refuse(forCondition.problem());
      if (take)
        if (int rc = evaluateHere()) return rc;
    }
  }
  ErrorCapture errors;
  bool ok = true;
  for (const auto& [r, values] : changes) {
    ok = db::goTo(r) == 0;
    for (std::size_t i = 0; i < values.size() && ok; ++i) ok = db::fieldPut(assignments[i].field, values[i]) == 0;
    if (!ok) break;
  }
  if (ok) ok = db::commit() == 0;
  if (shared && db::dbUnlock() != 0) ok = false;
  if (db::closeArea() != 0) ok = false;
  if (!ok) return failure("replace failed" + errors.suffix());
  std::fprintf(stderr, "%zu record%s replaced\n", changes.size(), changes.size() == 1 ? "" : "s");
  return 0;
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
