// orbtool tags TABLE: one line per open tag: number, name, file, key, FOR.
#include <cstdio>

#include "host/api/api.h"
#include "host/rdd/workarea.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/text_io.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"tags", "tags TABLE", "list the tags of the structural index", nullptr, {codePageOption()},
                       {}, 1, 1,
                       "One line per tag: number, name, file, key and FOR condition.\n", "tags people", run};

int run(const Args& args) {
  TextIo text;
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(args.positional()[0], true, true)) return rc;
  if (int rc = text.attachTable(db::currentWorkArea()->header)) {
    (void)db::closeArea();
    return rc;
  }
  const std::uint16_t count = db::ordCount();
  for (std::uint16_t n = 1; n <= count; ++n) {
    Value o = Value::integer(n);
    // Key and FOR texts may hold text literals in the table's code page.
    const std::string forText = text.out(db::orderInfo(1, o).asString());
    std::printf("%u %s %s %s%s%s\n", n, db::orderInfo(5, o).asString().c_str(), db::orderInfo(7, o).asString().c_str(),
                text.out(db::orderInfo(2, o).asString()).c_str(), forText.empty() ? "" : " FOR ", forText.c_str());
  }
  return closeTable();
}

const CommandRegistration kReg(kCommand);

}  // namespace
}  // namespace orb::tool
