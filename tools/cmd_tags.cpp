// orbtool tags TABLE: one line per open tag: number, name, file, key, FOR,
// flags (unique, custom, free-format, restricted) and key count.
#include <cstdio>

#include "host/api/api.h"
#include "host/rdd/workarea.h"
#include "index/obx_format.h"
#include "index/orbobx/orbobx.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/text_io.h"

namespace orb::tool {
namespace {

// Prints one line for each tag of the opened table. Text conversion is configured first and
// attached to the table's header once it is open, since key and FOR texts need it. Each tag is
// then looked up by number, and its flags and key count come from a separate summary.
int run(const Args& args);

const Command kCommand{"tags", "tags TABLE", "list the tags of the structural index", nullptr, {codePageOption()},
                       {}, 1, 1,
                       "One line per tag: number, name, file, key, FOR condition, flags in brackets\n"
                       "(unique, free-format, custom, restricted, or -) and key count.\n",
                       "tags people", run};

// Joins the words with commas, or gives "-" when none applies, so the brackets are not left empty.
std::string flagWords(const orbobx::OrderSummary& s) {
  std::string w;
  auto add = [&](const char* word) { w += (w.empty() ? "" : ",") + std::string(word); };
  if (s.unique) add("unique");
  if (s.flags & obx::kTagFreeFormat) add("free-format");
  // A free-format tag is also listed as custom: that bit alone gives "free-format,custom".
  if (s.flags & (obx::kTagCustom | obx::kTagCustomNoFor | obx::kTagFreeFormat)) add("custom");
  if (s.flags & obx::kTagRestricted) add("restricted");
  return w.empty() ? "-" : w;
}

int run(const Args& args) {
  TextIo text;
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(args.positional()[0], true, true)) return rc;
  WorkArea* a = db::currentWorkArea();
  if (int rc = text.attachTable(a->header)) {
    (void)db::closeArea();
    return rc;
  }
  const std::uint16_t count = db::ordCount();
  // Tag numbers start at 1, so count itself is included.
  for (std::uint16_t n = 1; n <= count; ++n) {
    Value o = Value::integer(n);
    // Key and FOR texts may hold text literals in the table's code page.
    const std::string forText = text.out(db::orderInfo(1, o).asString());
    orbobx::OrderSummary s;
    (void)orbobx::summariseOrder(a, n, s);
    // An empty FOR text also drops the word FOR. The temporary strings stay alive until printf
    // returns.
    std::printf("%u %s %s %s%s%s [%s] %llu keys\n", n, db::orderInfo(5, o).asString().c_str(),
                db::orderInfo(7, o).asString().c_str(), text.out(db::orderInfo(2, o).asString()).c_str(),
                forText.empty() ? "" : " FOR ", forText.c_str(), flagWords(s).c_str(),
                static_cast<unsigned long long>(s.keys));
  }
  return closeTable();
}

const CommandRegistration kReg(kCommand);

}  // namespace
}  // namespace orb::tool
