// orbtool delete TABLE (--recno N | --for EXPR) [--shared] and orbtool
// recall with the same arguments: set or clear the deletion mark of records
// (pack removes the marked ones). The records are chosen as replace chooses
// them: all first, each locked in shared mode, so that a lock another
// program holds changes nothing.
#include <cstdio>

#include "host/api/api.h"
#include "tools/command.h"
#include "tools/condition.h"
#include "tools/drivers.h"
#include "tools/record_change.h"
#include "tools/text_io.h"

namespace orb::tool {
namespace {

// Sets or clears deletion marks in two passes. Both commands run through mark, which opens the
// table, compiles the condition, lets chooseRecords collect the record numbers whose mark would
// change, and only then goes to each one and changes it. Collecting first keeps the changes from
// affecting the choice, as with recall --for 'DELETED()', whose condition tests the very mark
// being cleared.
int remove(const Args& args);
int recall(const Args& args);

// The verb completes the help text of --shared: "marked" for delete, "recalled" for recall.
std::vector<Option> markOptions(const char* verb) {
  std::vector<Option> o = recordTargetOptions("every record for which the logical EXPR is true");
  o.push_back({"--shared", "", std::string("open the table shared (each record is locked while it is ") + verb + ")"});
  o.push_back(codePageOption());
  return o;
}

const Command kDelete{"delete",
                      "delete TABLE (--recno N | --for EXPR) [--shared]",
                      "mark records as deleted",
                      nullptr,
                      markOptions("marked"),
                      recordTargetConflicts(),
                      1,
                      1,
                      "The records stay in the file, marked, until pack removes them; recall\n"
                      "clears the mark. Says on stderr how many records were marked (those\n"
                      "marked already are not counted).\n",
                      "delete people --recno 2\n"
                      "delete people --for 'AGE > 60' --shared",
                      remove};
const Command kRecall{"recall",
                      "recall TABLE (--recno N | --for EXPR) [--shared]",
                      "clear the deletion mark of records",
                      nullptr,
                      markOptions("recalled"),
                      recordTargetConflicts(),
                      1,
                      1,
                      "Clears the mark delete set. Says on stderr how many records were\n"
                      "recalled (those not marked are not counted).\n",
                      "recall people --for 'DELETED()'",
                      recall};

int mark(const Command& command, const Args& args, bool deleting) {
  const std::string& table = args.positional()[0];
  std::uint32_t recno = 0;
  if (int rc = readRecordTarget(command, args, recno)) return rc;
  const bool shared = args.has("--shared");
  TextIo text;
  if (int rc = text.configure(command, args)) return rc;
  if (int rc = openTable(table, shared, false)) return rc;
  Condition forCondition;
  // The table's header must be attached before the condition is compiled, as compile is given the
  // same text object.
  int rc = text.attachTable(db::currentWorkArea()->header);
  if (rc == 0) rc = forCondition.compile("FOR condition", args.get("--for"), text);
  // From here on the table is open, so a failure has to close it before returning.
  if (rc) {
    (void)db::closeArea();
    return rc;
  }
  std::vector<std::uint32_t> changes;  // the records whose mark changes
  rc = chooseRecords(table, recno, forCondition, shared, [&] {
    // Skips records already in the wanted state: delete lists a record only when deleted() is
    // false, recall only when it is true. The count printed at the end is therefore of real
    // changes.
    if (db::deleted() != deleting) changes.push_back(db::recno());
    return 0;
  });
  if (rc) return rc;
  ErrorCapture errors;
  bool ok = true;
  for (std::uint32_t r : changes) {
    // The && keeps a failed goTo from marking whatever record is current. The loop stops at the
    // first failure and hands it to finishChanges through ok.
    ok = db::goTo(r) == 0 && (deleting ? db::deleteRecord() : db::recall()) == 0;
    if (!ok) break;
  }
  if (int done = finishChanges(ok, shared, command.name, errors.suffix())) return done;
  // Reached only when finishChanges returns 0. It goes to stderr, which keeps stdout free.
  std::fprintf(stderr, "%zu record%s %s\n", changes.size(), changes.size() == 1 ? "" : "s",
               deleting ? "deleted" : "recalled");
  return 0;
}

int remove(const Args& args) { return mark(kDelete, args, true); }
int recall(const Args& args) { return mark(kRecall, args, false); }

// Defined after the commands, because objects in one source file are initialised in the order they
// are written.
const CommandRegistration deleteRegistration(kDelete);
const CommandRegistration recallRegistration(kRecall);

}  // namespace
}  // namespace orb::tool
