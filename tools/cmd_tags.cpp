// orbtool tags TABLE: one line per open tag: number, name, file, key, FOR.
#include <cstdio>

#include "host/api/api.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"tags", "tags TABLE", "list the tags of the structural index", nullptr};

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError(kCommand);
  if (int rc = openTable(args[0], true, true)) return rc;
  const std::uint16_t count = db::ordCount();
  for (std::uint16_t n = 1; n <= count; ++n) {
    Value o = Value::integer(n);
    std::string forText = db::orderInfo(1, o).asString();
    std::printf("%u %s %s %s%s%s\n", n, db::orderInfo(5, o).asString().c_str(), db::orderInfo(7, o).asString().c_str(),
                db::orderInfo(2, o).asString().c_str(), forText.empty() ? "" : " FOR ", forText.c_str());
  }
  return closeTable();
}

const CommandRegistration kReg{{kCommand.name, kCommand.synopsis, kCommand.summary, run}};

}  // namespace
}  // namespace orb::tool
