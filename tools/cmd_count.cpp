// orbtool count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]
// [--explain] [--no-optimize]: the number of records visible in natural
// order or in a tag's order within its scope, that pass EXPR (through the
// optimizer's bitmap where the tags answer the condition).
#include <cstdio>

#include "host/api/api.h"
#include "index/orbobx/orbobx.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"count",
                       "count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                       "count the records in an order's scope",
                       nullptr,
                       selectionOptions(),
                       {},
                       1,
                       1,
                       "Deleted records are counted. A FOR condition that fails on a record stops\n"
                       "the count (exit 3). A FOR condition goes through the optimizer:\n"
                       "--explain prints its level, the tag of each term, the remainder and the\n"
                       "bitmap's size on stderr; --no-optimize evaluates it on every record.\n",
                       "count people --order NAME --scope A:M --for 'AGE >= 30'\n"
                       "count people --for 'AGE = 21 .OR. AGE = 26' --explain",
                       run};

int run(const Args& args) {
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  sel.printExplanation();
  ErrorCapture errors;  // a record or key that cannot be read fails the count
  std::uint64_t n = 0;
  // Without a FOR condition the count of an order's scope is its key count,
  // which the tree knows without reading a record.
  if (!args.has("--for") && args.has("--order") && orbobx::controllingKeyCount(db::currentWorkArea(), n)) {
    std::printf("%llu\n", static_cast<unsigned long long>(n));
    return closeTable();
  }
  if (int rc = sel.each([&n] { return ++n, 0; })) {
    (void)db::closeArea();
    return rc;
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
