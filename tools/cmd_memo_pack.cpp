// orbtool memo-pack TABLE: rebuilds the table's memo file with only its live
// values, keeping its format and block size; prints the sizes before and
// after.
#include <cstdio>

#include "host/api.h"
#include "memo/memo.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"memo-pack", "memo-pack TABLE", "remove the freed blocks of a table's memo file", nullptr};

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError(kCommand);
  if (!openTable(args[0], false, false)) return 1;
  WorkArea* a = db::currentWorkArea();
  if (!memo::stats(a).open) {
    db::closeArea();
    return failure(args[0] + " has no memo file");
  }
  const std::int64_t before = memo::stats(a).fileSize;
  ErrorCapture errors;
  int rc = memo::pack(a) == 0 ? 0 : 1;
  const std::int64_t after = memo::stats(a).fileSize;
  if (db::closeArea() != 0) rc = 1;
  if (rc) return failure("memo pack failed" + errors.suffix());
  std::printf("%lld bytes before, %lld after\n", static_cast<long long>(before), static_cast<long long>(after));
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
