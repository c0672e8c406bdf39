// orbtool pack TABLE and zap TABLE: the whole-table operations that need the
// table opened exclusively.
#include "host/api/api.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kPack{"pack", "pack TABLE", "remove the deleted records of a table", nullptr};
const Command kZap{"zap", "zap TABLE", "remove every record of a table", nullptr};

const CommandRegistration packRegistration(kPack, [](const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError(kPack);
  return runOnExclusiveTable(args[0], [] { return db::pack(); }, "pack");
});

const CommandRegistration zapRegistration(kZap, [](const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError(kZap);
  return runOnExclusiveTable(args[0], [] { return db::zap(); }, "zap");
});

}  // namespace
}  // namespace orb::tool
