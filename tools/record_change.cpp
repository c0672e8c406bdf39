/*
 * Picks the records a changing command works on and ends the command once they are written.
 * readRecordTarget turns the options into a record number, where 0 means that the condition
 * chooses. chooseRecords then locks, tests and passes on each candidate, and finishChanges
 * commits, unlocks and closes.
 */
#include "tools/record_change.h"

#include "host/api/api.h"
#include "tools/drivers.h"

namespace orb::tool {

std::vector<Option> recordTargetOptions(const char* forHelp) {
  return {{"--recno", "N", "the record N"}, {"--record", "N", "the same as --recno"}, {"--for", "EXPR", forHelp}};
}

std::vector<std::pair<std::string, std::string>> recordTargetConflicts() {
  return {{"--recno", "--for"}, {"--record", "--for"}, {"--recno", "--record"}};
}

int readRecordTarget(const Command& command, const Args& args, std::uint32_t& recno) {
  recno = 0;
  const char* option = args.has("--record") ? "--record" : "--recno";
  if (!args.has(option) && !args.has("--for")) return usageError(command, "--recno or --for is needed");
  if (!args.has(option)) return 0;
  const std::string n = args.get(option);
  // Nine digits at most keep the value within 32 bits and stoul from throwing; 0 and 000 are
  // refused because 0 stands for no number.
  if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos || std::stoul(n) == 0)
    return usageError(command, "bad record number " + n);
  recno = static_cast<std::uint32_t>(std::stoul(n));
  return 0;
}

int chooseRecords(const std::string& table, std::uint32_t recno, Condition& forCondition, bool shared,
                  const std::function<int()>& take) {
  if (recno > db::reccount()) {
    (void)db::closeArea();
    return notFound("no record " + std::to_string(recno) + " in table " + table);
  }
  // Ends the command before any write: the locks taken go with the close.
  auto refuse = [&](const std::string& why) {
    (void)db::closeArea();
    return failure(why);
  };
  // The lock comes before the test, so that another program cannot change the record between the
  // test and the write. A record that fails the test gives up only its own lock.
  auto here = [&]() -> int {
    const std::uint32_t r = db::recno();
    if (shared && !db::dbRLock(r))
      return refuse("record " + std::to_string(r) + " of " + table +
                    " is locked by another program; nothing was changed");
    bool chosen = true;
    if (!forCondition.test(chosen)) return refuse(forCondition.problem());
    if (!chosen) {
      if (shared) (void)db::dbUnlock(r);
      return 0;
    }
    return take();
  };
  if (recno) {
    (void)db::goTo(recno);
    return here();
  }
  for (db::goTop(); !db::eof(); db::skip()) {
    // Tested before the lock too, so that only candidates are locked.
    bool chosen = true;
    if (!forCondition.test(chosen)) return refuse(forCondition.problem());
    // here() tests the condition again under the lock, as the record may have changed since the
    // first test.
    if (chosen)
      if (int rc = here()) return rc;
  }
  return 0;
}

int finishChanges(bool ok, bool shared, const std::string& what, const std::string& errorSuffix,
                  const std::string& kept) {
  // Stands before the commit so that it can catch errors from the steps below; its text is used
  // only when the caller passes no suffix.
  ErrorCapture errors;
  if (ok) ok = db::commit() == 0;
  // Unlocking follows the commit, so that others get the records only once the changes are
  // written. Unlock and close run even after a failure.
  if (shared && db::dbUnlock() != 0) ok = false;
  if (db::closeArea() != 0) ok = false;
  if (!ok) return failure(what + " failed" + kept + (errorSuffix.empty() ? errors.suffix() : errorSuffix));
  return 0;
}

}  // namespace orb::tool
