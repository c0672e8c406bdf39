// orbtool count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]: the
// number of records visible in natural order or in a tag's order within its
// scope, that pass EXPR.
#include <cstdio>

#include "host/api/api.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"count", "count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]",
                       "count the records in an order's scope", nullptr};

int run(const std::vector<std::string>& args) {
  Selection sel;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!sel.take(args, i)) return usageError(kCommand, "unexpected argument " + args[i]);
  if (sel.table.empty()) return usageError(kCommand);
  if (int rc = sel.open()) return rc;
  ErrorCapture errors;  // a record or key that cannot be read fails the count
  std::uint64_t n = 0;
  for (db::goTop(); !db::eof(); db::skip())
    if (sel.passes()) ++n;
  if (!errors.message().empty()) {
    (void)db::closeArea();
    return failure("count of " + sel.table + " failed" + errors.suffix());
  }
  std::printf("%llu\n", static_cast<unsigned long long>(n));
  return closeTable();
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
