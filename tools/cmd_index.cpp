// orbtool index TABLE --tag NAME --on EXPR [--for EXPR] [--unique] [--file BAG]:
// builds a tag (INDEX ON ... TAG ... [OF BAG]).
#include "host/api/api.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"index", "index TABLE --tag NAME --on EXPR [--for EXPR] [--unique] [--file BAG]",
                       "build an index tag", nullptr};

int run(const std::vector<std::string>& args) {
  std::string table, tag, on, forText, bag;
  bool unique = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--tag" && i + 1 < args.size()) tag = args[++i];
    else if (a == "--on" && i + 1 < args.size()) on = args[++i];
    else if (a == "--for" && i + 1 < args.size()) forText = args[++i];
    else if (a == "--file" && i + 1 < args.size()) bag = args[++i];
    else if (a == "--unique") unique = true;
    else if (table.empty() && a.rfind("--", 0) != 0) table = a;
    else return usageError(kCommand, "unexpected argument " + a);
  }
  if (table.empty() || tag.empty() || on.empty()) return usageError(kCommand);
  if (int rc = openTable(table, false, false)) return rc;
  ErrorCapture errors;
  if (db::ordCreate(bag, tag, on, unique, forText) != 0) {
    (void)db::closeArea();
    return failure("cannot build tag " + tag + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration kReg{{kCommand.name, kCommand.synopsis, kCommand.summary, run}};

}  // namespace
}  // namespace orb::tool
