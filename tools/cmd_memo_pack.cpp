// orbtool memo-pack TABLE: rebuilds the table's memo file with only its live
// values, keeping its format and block size; prints the sizes before and
// after.
#include <cstdio>

#include "host/api/api.h"
#include "memo/memo.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"memo-pack",
                       "memo-pack TABLE",
                       "remove the freed blocks of a table's memo file",
                       nullptr,
                       {},
                       {},
                       1,
                       1,
                       "Rebuilds the memo file beside the old one with only the values the\n"
                       "records hold, keeping its format and block size, and prints its size\n"
                       "before and after. Needs the table to itself.\n",
                       "memo-pack people",
                       run};

int run(const Args& parsed) {
  const std::vector<std::string>& args = parsed.positional();
  if (int rc = openTable(args[0], false, false)) return rc;
  if (int rc = refuseMiscounted("memo-pack")) return rc;
  WorkArea* a = db::currentWorkArea();
  // Checked before packing, so a table without a memo file ends with its own message and nothing
  // is rebuilt.
  if (!memo::stats(a).open) {
    db::closeArea();
    return failure(args[0] + " has no memo file");
  }
  // Both sizes come from the open area, so the second must be read before closeArea.
  const std::int64_t before = memo::stats(a).fileSize;
  // Created before the pack and still alive at the close, so the failure message can carry errors
  // from either step.
  ErrorCapture errors;
  int rc = memo::pack(a) == 0 ? 0 : 1;
  const std::int64_t after = memo::stats(a).fileSize;
  // The close counts as part of the pack: if pack returns 0 but the close does not, rc becomes 1
  // and the sizes are not printed.
  if (db::closeArea() != 0) rc = 1;
  if (rc) return failure("memo pack failed" + errors.suffix());
  std::printf("%lld bytes before, %lld after\n", static_cast<long long>(before), static_cast<long long>(after));
  return 0;
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
