// orbtool dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG]
// [--scope LOW[:HIGH]] [--explain] [--no-optimize]: the records, one JSON object per line (default) or
// CSV with a header line, in natural order or in the order of an index tag
// within its scope.
#include <cstdio>

#include "host/api.h"
#include "host/workarea.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

std::string csvCell(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

const Command kCommand{"dump", "dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG] [--scope LOW[:HIGH]]"
                       " [--explain] [--no-optimize]",
                       "print the records as JSON lines or CSV", nullptr};

int run(const std::vector<std::string>& args) {
  Selection sel;
  bool csv = false, withDeleted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") csv = false;
    else if (a == "--csv") csv = true;
    else if (a == "--deleted") withDeleted = true;
    else if (!sel.take(args, i)) return usageError(kCommand, "unexpected argument " + a);
  }
  if (sel.table.empty()) return usageError(kCommand);
  if (!sel.open()) return 1;
  WorkArea* a = db::currentWorkArea();
  if (csv) {
    std::string line = "_recno,_deleted";
    for (const FieldInfo& f : a->fields) line += "," + csvCell(f.name);
    std::printf("%s\n", line.c_str());
  }
  sel.printExplanation();
  (void)sel.each([&] {
    const bool del = db::deleted();
    if (del && !withDeleted) return;
    std::string line = csv ? std::to_string(db::recno()) + "," + (del ? "T" : "F")
                           : "{\"_recno\":" + std::to_string(db::recno()) + ",\"_deleted\":" + (del ? "true" : "false");
    for (std::uint16_t i = 0; i < a->fieldCount; ++i) {
      const Value v = db::fieldGet(static_cast<std::uint16_t>(i + 1));
      if (csv) line += "," + csvCell(plainValue(v));
      else line += "," + jsonString(a->fields[i].name) + ":" + jsonValue(v);
    }
    if (!csv) line += "}";
    std::printf("%s\n", line.c_str());
  });
  db::closeArea();
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
