// orbtool reindex TABLE: rebuilds every tag of the table's open index files.
#include "host/api.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"reindex", "reindex TABLE", "rebuild every tag of the structural index", nullptr};

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError(kCommand);
  if (!openTable(args[0], false, false)) return 1;
  if (uncountedRecords()) return uncountedFailure("reindex");
  if (db::ordListRebuild() != 0) return failure("reindex failed");
  db::closeAll();
  return 0;
}

const CommandRegistration kReg{{kCommand.name, kCommand.synopsis, kCommand.summary, run}};

}  // namespace
}  // namespace orb::tool
