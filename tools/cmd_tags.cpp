// orbtool tags TABLE: one line per open tag: number, name, file, key, FOR,
// flags (unique, custom, free-format, restricted) and key count.
#include <cstdio>

#include "host/api/api.h"
#include "host/rdd/workarea.h"
#include "index/obx_format.h"
#include "index/orbobx/orbobx.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"tags", "tags TABLE", "list the tags of the structural index", nullptr};

std::string flagWords(const orbobx::OrderSummary& s) {
  std::string w;
  auto add = [&](const char* word) { w += (w.empty() ? "" : ",") + std::string(word); };
  if (s.unique) add("unique");
  if (s.flags & obx::kTagFreeFormat) add("free-format");
  if (s.flags & (obx::kTagCustom | obx::kTagCustomNoFor | obx::kTagFreeFormat)) add("custom");
  if (s.flags & obx::kTagRestricted) add("restricted");
  return w.empty() ? "-" : w;
}

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError(kCommand);
  if (int rc = openTable(args[0], true, true)) return rc;
  WorkArea* a = db::currentWorkArea();
  const std::uint16_t count = db::ordCount();
  for (std::uint16_t n = 1; n <= count; ++n) {
    Value o = Value::integer(n);
    std::string forText = db::orderInfo(1, o).asString();
    orbobx::OrderSummary s;
    (void)orbobx::summariseOrder(a, n, s);
    std::printf("%u %s %s %s%s%s [%s] %llu keys\n", n, db::orderInfo(5, o).asString().c_str(),
                db::orderInfo(7, o).asString().c_str(), db::orderInfo(2, o).asString().c_str(),
                forText.empty() ? "" : " FOR ", forText.c_str(), flagWords(s).c_str(),
                static_cast<unsigned long long>(s.keys));
  }
  return closeTable();
}

const CommandRegistration kReg{{kCommand.name, kCommand.synopsis, kCommand.summary, run}};

}  // namespace
}  // namespace orb::tool
