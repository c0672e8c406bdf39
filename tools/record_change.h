// The records a changing command (replace, delete, recall) works on: record
// N of --recno N, or every record (deleted ones too) for which --for EXPR
// holds. Every record is chosen and checked before any changes, so that a
// lock another program holds or a condition that fails changes nothing. In
// shared mode each record is locked before its condition is tested (so it is
// read afresh); a record not taken is unlocked again, a taken one stays
// locked until the changes are written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/args.h"
#include "tools/command.h"
#include "tools/condition.h"

namespace orb::tool {

// --recno N, --record N (its other name) and --for EXPR.
std::vector<Option> recordTargetOptions(const char* forHelp);
// The pairs of those options refused together.
std::vector<std::pair<std::string, std::string>> recordTargetConflicts();

// Reads --recno or --record: 0 with the number in `recno` (0 without one),
// or the usage error's exit code after printing it (also when neither
// --recno nor --for is given).
int readRecordTarget(const Command& command, const Args& args, std::uint32_t& recno);

// Calls take() on each chosen record of the open table (the current record
// then; locked in shared mode). 0, take()'s answer when it is not 0, or the
// exit code after printing the failure (the table closed again): a record
// number past the last record is kExitNotFound, a lock held elsewhere or a
// condition that fails kExitRuntime. `take` may close the table and answer
// non-zero.
int chooseRecords(const std::string& table, std::uint32_t recno, Condition& forCondition, bool shared,
                  const std::function<int()>& take);

// Commits, unlocks (shared) and closes the table after the writes: 0, or
// kExitRuntime after printing "<what> failed: <error>" when `ok` is false or
// a step fails. `errors` holds the first error of the writes; `kept`, when
// given, follows "failed" (what the writes before the failure changed).
int finishChanges(bool ok, bool shared, const std::string& what, const std::string& errorSuffix,
                  const std::string& kept = "");

}  // namespace orb::tool
