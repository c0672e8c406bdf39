// orbtool append TABLE [--shared] [--count N] [--truncate] NAME=EXPR...:
// appends records, each field set from an expression evaluated in the
// table's area (so RECNO() numbers them). Every value of every record is
// evaluated and checked against its field before the first record is
// appended, so a value that fails or does not fit changes nothing.
#include <algorithm>
#include <cstdio>

#include "host/api/api.h"
#include "host/core/error.h"
#include "host/rdd/workarea.h"
#include "driver/obdbf.h"
#include "tools/assign.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{
    "append",
    "append TABLE [--shared] [--count N] [--truncate] NAME=EXPR...",
    "append records with fields set from expressions",
    nullptr,
    {{"--shared", "", "open the table shared"},
     {"--count", "N", "append N records (default 1)"},
     {"--truncate", "", "cut a text wider than its field instead of refusing it"},
     codePageOption()},
    {},
    1,
    static_cast<std::size_t>(-1),
    "Each EXPR is evaluated on the new, blank record, numbered as it will be\n"
    "(RECNO() counts on from the last record). All values of all N records are\n"
    "evaluated and checked first; when one fails or does not fit its field,\n"
    "nothing is appended. A write that fails midway (a full disk) keeps the\n"
    "records written before it, whole and counted. With --shared, records\n"
    "other programs append meanwhile may take some of the numbers RECNO() gave.\n",
    "append people NAME='\"Ann\"' AGE=30\n"
    "append people --count 3 NAME='\"Guest \" + STR(RECNO(), 2)' AGE=0",
    run};

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  unsigned long count = 1;
  if (args.has("--count")) {
    const std::string n = args.get("--count");
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
      return usageError(kCommand, "bad count " + n);
    count = std::stoul(n);
  }
  TextIo text;
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(table, args.has("--shared"), false)) return rc;
  WorkArea* area = db::currentWorkArea();
  if (int rc = text.attachTable(area->header)) {
    (void)db::closeArea();
    return rc;
  }
  std::vector<Assignment> assignments;
  const std::vector<std::string> sets(args.positional().begin() + 1, args.positional().end());
  if (int rc = compileAssignments(kCommand, sets, table, text, assignments)) return rc;
  // Every value first, on the phantom record numbered as each new record.
  std::vector<std::vector<Value>> records;
  const std::uint32_t last = db::reccount();
  for (unsigned long n = 0; n < count; ++n) {
    std::string problem;
    std::vector<Value> values;
    (void)db::goTo(0);
    area->recordNumber = last + static_cast<std::uint32_t>(n) + 1;
    if (!evaluateAssignments(assignments, args.has("--truncate"), values, &problem)) {
      (void)db::closeArea();
      return failure(problem + (count > 1 ? " (record " + std::to_string(n + 1) + " of " + std::to_string(count) +
                                                "); nothing was appended"
                                          : "; nothing was appended"));
    }
    records.push_back(std::move(values));
  }
  ErrorCapture errors;
  bool ok = true;
  std::size_t appended = 0;
  for (const auto& values : records) {
    if (db::append() != 0) {
      ok = false;
      break;
    }
    for (std::size_t i = 0; i < values.size() && ok; ++i)
      ok = db::fieldPut(assignments[i].field, values[i]) == 0;
    if (!ok) {
      // A record whose value could not be written (a memo file without
      // room) is not kept: an exclusive append is taken back, a shared one
      // (already in the file and counted) is deleted.
      if (!obdbf::takeBackAppend(area)) (void)db::deleteRecord();
      break;
    }
    ++appended;
  }
  const std::uint32_t before = last;
  if (db::closeArea() != 0) ok = false;
  if (!ok) {
    // What the failure left: the records counted in the file, which a
    // failed write-back of an exclusive table cuts to those wholly written.
    std::size_t kept = appended;
    if (!args.has("--shared") && openTable(table, false, false, DamagedIndex::kContinue) == 0) {
      kept = std::min<std::size_t>(appended, db::reccount() > before ? db::reccount() - before : 0);
      (void)db::closeArea();
    }
    const std::string of = count > 1 ? keptBeforeFailure(kept, count, "appended") : " (nothing was appended)";
    return failure("append failed" + of + errors.suffix());
  }
  return 0;
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
