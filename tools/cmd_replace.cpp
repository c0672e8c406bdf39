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
#include "tools/record_change.h"

namespace orb::tool {
namespace {

int run(const Args& args);

std::vector<Option> replaceOptions() {
  std::vector<Option> o = recordTargetOptions("every record (deleted ones too) for which the logical EXPR is true");
  o.push_back({"--shared", "", "open the table shared (each record is locked while it is replaced)"});
  o.push_back({"--truncate", "", "cut a text wider than its field instead of refusing it"});
  o.push_back(codePageOption());
  return o;
}

const Command kCommand{
    "replace",
    "replace TABLE (--recno N | --for EXPR) [--shared] [--truncate] NAME=EXPR...",
    "set fields of existing records from expressions",
    nullptr,
    replaceOptions(),
    recordTargetConflicts(),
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
  std::uint32_t recno = 0;
  if (int rc = readRecordTarget(kCommand, args, recno)) return rc;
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
  std::vector<std::pair<std::uint32_t, std::vector<Value>>> changes;
  // Each chosen record's values are evaluated before any record changes.
  const int chosen = chooseRecords(table, recno, forCondition, shared, [&]() -> int {
    std::string problem;
    std::vector<Value> values;
    if (!evaluateAssignments(assignments, args.has("--truncate"), values, &problem)) {
      problem += " (record " + std::to_string(db::recno()) + "); nothing was changed";
      (void)db::closeArea();
      return failure(problem);
    }
    changes.emplace_back(db::recno(), std::move(values));
    return 0;
  });
  if (chosen) return chosen;
  ErrorCapture errors;
  bool ok = true;
  std::size_t replaced = 0;
  for (const auto& [r, values] : changes) {
    ok = db::goTo(r) == 0;
    for (std::size_t i = 0; i < values.size() && ok; ++i) ok = db::fieldPut(assignments[i].field, values[i]) == 0;
    if (!ok) break;
    ++replaced;
  }
  const std::string kept = changes.size() > 1 ? keptBeforeFailure(replaced, changes.size(), "replaced") : "";
  if (int rc = finishChanges(ok, shared, "replace", errors.suffix(), ok ? "" : kept)) return rc;
  std::fprintf(stderr, "%zu record%s replaced\n", changes.size(), changes.size() == 1 ? "" : "s");
  return 0;
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
