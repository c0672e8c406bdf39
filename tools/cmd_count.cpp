// orbtool count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]
// [--explain] [--no-optimize]: the number of records visible in natural
// order or in a tag's order within its scope, that pass EXPR (answered from
// the optimizer's bitmap when the tags decide every record).
#include <cstdio>

#include "host/api.h"
#include "optimizer/command_layer.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"count", "count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                       "count the records in an order's scope", nullptr};

int run(const std::vector<std::string>& args) {
  Selection sel;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!sel.take(args, i)) return usageError(kCommand, "unexpected argument " + args[i]);
  if (sel.table.empty()) return usageError(kCommand);
  if (!sel.open()) return 1;
  sel.printExplanation();
  std::uint64_t n = 0;
  if (!sel.forText.empty() && !sel.noOptimize) {
    std::uint32_t c = 0;
    if (optimizer::countFor(db::currentWorkArea(), sel.forText, c) != 0) {
      db::closeArea();
      return failure("count failed");
    }
    n = c;
  } else {
    (void)sel.each([&n] { ++n; });
  }
  db::closeArea();
  std::printf("%llu\n", static_cast<unsigned long long>(n));
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
