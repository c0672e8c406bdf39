// orbtool list TABLE [EXPR...] [--off] [--for EXPR] [--order TAG]
// [--scope LOW[:HIGH]] [--explain] [--no-optimize]: the host's LIST of the
// selected records; a FOR condition goes through the optimizer's command
// filter.
#include <iostream>

#include "host/api.h"
#include "host/db_commands.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"list",
                       "list TABLE [EXPR...] [--off] [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                       "list expressions of the selected records", nullptr};

int run(const std::vector<std::string>& args) {
  Selection sel;
  std::vector<std::string> exprs;
  bool off = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (sel.take(args, i)) continue;
    if (args[i] == "--off") off = true;
    else if (args[i].rfind("--", 0) == 0) return usageError(kCommand, "unexpected argument " + args[i]);
    else exprs.push_back(args[i]);
  }
  if (sel.table.empty()) return usageError(kCommand);
  if (!sel.open()) return 1;
  sel.printExplanation();
  sel.applyOptimizeSetting();
  ErrorCapture errors;
  const ErrCode rc = db::list(std::cout, exprs, sel.forScope(), off);
  std::cout.flush();
  db::closeArea();
  if (rc != 0) return failure("list failed" + errors.suffix());
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
