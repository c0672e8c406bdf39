// orbtool count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]: the
// number of records visible in natural order or in a tag's order within its
// scope, that pass EXPR.
#include <cstdio>

#include "host/api.h"
#include "host/expr.h"
#include "host/scope_walk.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"count", "count TABLE [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]",
                       "count the records in an order's scope", nullptr};

int run(const std::vector<std::string>& args) {
  std::string table, forText, order, scope;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--for" && i + 1 < args.size()) forText = args[++i];
    else if (a == "--order" && i + 1 < args.size()) order = args[++i];
    else if (a == "--scope" && i + 1 < args.size()) scope = args[++i];
    else if (table.empty() && a.rfind("--", 0) != 0) table = a;
    else return usageError(kCommand, "unexpected argument " + a);
  }
  if (table.empty()) return usageError(kCommand);
  if (!openTable(table, true, true)) return 1;
  if (std::string problem; !focusOrderAndScope(order, scope, problem)) {
    db::closeArea();
    return failure(problem);
  }
  Value forBlock;
  if (!forText.empty()) {
    expr::CompileError err;
    if (expr::compile(forText, db::currentWorkArea(), forBlock, &err) != 0) {
      db::closeArea();
      return failure("cannot compile " + forText + ": " + err.message);
    }
  }
  std::uint64_t n = 0;
  for (db::goTop(); !db::eof(); db::skip())
    if (forBlock.isNil() || blockIsTrue(forBlock)) ++n;
  db::closeArea();
  std::printf("%llu\n", static_cast<unsigned long long>(n));
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
