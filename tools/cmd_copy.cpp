// orbtool copy TABLE TARGET [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]
// [--explain] [--no-optimize]: the host's COPY TO of the selected records
// into a new table TARGET; a FOR condition goes through the optimizer's
// command filter.
#include <cstdio>

#include "host/api.h"
#include "host/db_commands.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"copy", "copy TABLE TARGET [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                       "copy the selected records into a new table", nullptr};

int run(const std::vector<std::string>& args) {
  Selection sel;
  std::string target;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (sel.take(args, i)) continue;
    if (!target.empty() || args[i].rfind("--", 0) == 0) return usageError(kCommand, "unexpected argument " + args[i]);
    target = args[i];
  }
  if (sel.table.empty() || target.empty()) return usageError(kCommand);
  if (!sel.open()) return 1;
  sel.printExplanation();
  sel.applyOptimizeSetting();
  ErrorCapture errors;
  const ErrCode rc = db::copyTo(target, {}, sel.forScope());
  db::closeArea();
  if (rc != 0) return failure("copy failed" + errors.suffix());
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
