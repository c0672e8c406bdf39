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

// Prints the open tags of a table, as plain lines or as JSON objects. The steps depend on each
// other: the text conversion is configured, the table opened, and the conversion attached to its
// header before any key or FOR text is converted. Each tag then draws on two sources,
// db::orderInfo for its texts and orbobx::summariseOrder for its flags and key count. After the
// table is open, an early return has to close the area first.
int run(const Args& args);

const Command kCommand{"tags", "tags TABLE [--json]", "list the tags of the structural index", nullptr,
                       {{"--json", "", "one JSON object per tag"}, codePageOption()},
                       {}, 1, 1,
                       "One line per tag: number, name, file, key, FOR condition, flags in brackets\n"
                       "(unique, free-format, custom, restricted, or -) and key count. With --json\n"
                       "the same as {\"number\",\"name\",\"file\",\"key\",\"for\",\"flags\":[...],\"keys\"}\n"
                       "(\"for\" is null without a FOR condition).\n",
                       "tags people\ntags people --json", run};

// The free-format bit also counts as custom, so a unique tag with that bit gives unique,
// free-format, custom. The words keep this fixed order whatever the bits.
std::vector<std::string> flags(const orbobx::OrderSummary& s) {
  std::vector<std::string> w;
  if (s.unique) w.push_back("unique");
  if (s.flags & obx::kTagFreeFormat) w.push_back("free-format");
  if (s.flags & (obx::kTagCustom | obx::kTagCustomNoFor | obx::kTagFreeFormat)) w.push_back("custom");
  if (s.flags & obx::kTagRestricted) w.push_back("restricted");
  return w;
}

// "a,b", or "-" for no flag; as JSON, ["a","b"].
std::string flagWords(const std::vector<std::string>& f, bool json) {
  // An empty w marks the first word, so the comma goes only between words. Without flags the
  // result is [] in JSON and - in plain text.
  std::string w;
  for (const std::string& x : f) w += (w.empty() ? "" : ",") + (json ? jsonString(x) : x);
  return json ? "[" + w + "]" : w.empty() ? "-" : w;
}

int run(const Args& args) {
  TextIo text;
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(args.positional()[0], true, true)) return rc;
  WorkArea* a = db::currentWorkArea();
  if (int rc = text.attachTable(a->header)) {
    (void)db::closeArea();
    // Returns the code of the failed attach; the result of closing is dropped so that it cannot
    // hide it.
    return rc;
  }
  const std::uint16_t count = db::ordCount();
  // Tags are numbered from 1, so count itself is included; with no tags nothing is printed.
  for (std::uint16_t n = 1; n <= count; ++n) {
    Value o = Value::integer(n);
    // Key and FOR texts may hold text literals in the table's code page.
    const std::string forText = text.out(db::orderInfo(1, o).asString());
    // Declared inside the loop so that no flag or key count carries over from the tag before.
    orbobx::OrderSummary s;
    (void)orbobx::summariseOrder(a, n, s);
    const std::string name = db::orderInfo(5, o).asString(), file = db::orderInfo(7, o).asString();
    const std::string key = text.out(db::orderInfo(2, o).asString());
    if (args.has("--json"))
      std::printf("{\"number\":%u,\"name\":%s,\"file\":%s,\"key\":%s,\"for\":%s,\"flags\":%s,\"keys\":%llu}\n", n,
                  jsonString(name).c_str(), jsonString(file).c_str(), jsonString(key).c_str(),
                  forText.empty() ? "null" : jsonString(forText).c_str(), flagWords(flags(s), true).c_str(),
                  static_cast<unsigned long long>(s.keys));
    else
      std::printf("%u %s %s %s%s%s [%s] %llu keys\n", n, name.c_str(), file.c_str(), key.c_str(),
                  forText.empty() ? "" : " FOR ", forText.c_str(), flagWords(flags(s), false).c_str(),
                  static_cast<unsigned long long>(s.keys));
  }
  // The result of closing becomes the exit code, so a failure there is not reported as success.
  return closeTable();
}

const CommandRegistration kReg(kCommand);

}  // namespace
}  // namespace orb::tool
