// orbtool count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]: the
// number of records visible in natural order or in a tag's order within its
// scope, that pass EXPR.
#include <cstdio>

#include "host/api/api.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"count",
                       "count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]",
                       "count the records in an order's scope",
                       nullptr,
                       selectionOptions(),
                       {},
                       1,
                       1,
                       "Deleted records are counted. A FOR condition that fails on a record stops\n"
                       "the count (exit 3).\n",
                       "count people --order NAME --scope A:M --for 'AGE >= 30'",
                       run};

int run(const Args& args) {
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  ErrorCapture errors;  // a record or key that cannot be read fails the count
  std::uint64_t n = 0;
  for (db::goTop(); !db::eof(); db::skip()) {
    bool take = true;
    if (!sel.test(take)) {
      (void)db::closeArea();
      return failure(sel.problem());
    }
    if (take) ++n;
  }
  if (!errors.message().empty()) {
    (void)db::closeArea();
    return failure("count of " + args.positional()[0] + " failed" + errors.suffix());
  }
  std::printf("%llu\n", static_cast<unsigned long long>(n));
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
