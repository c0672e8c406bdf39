// orbtool dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG]
// [--scope LOW[:HIGH]]: the records, one JSON object per line (default) or
// CSV with a header line, in natural order or in the order of an index tag
// within its scope.
#include <cstdio>

#include "host/api/api.h"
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

const Command kCommand{"dump", "dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG] [--scope LOW[:HIGH]]",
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
  if (int rc = sel.open()) return rc;
  if (csv) {
    std::string line = "_recno,_deleted";
    for (const FieldInfo& f : db::dbStruct()) line += "," + csvCell(f.name);
    std::printf("%s\n", line.c_str());
  }
  ErrorCapture errors;  // a record or key that cannot be read fails the dump
  const std::uint16_t fields = db::fieldCount();
  for (db::goTop(); !db::eof(); db::skip()) {
    const bool del = db::deleted();
    if (del && !withDeleted) continue;
    if (!sel.passes()) continue;
    if (!csv) {
      std::printf("%s\n", recordJson().c_str());
      continue;
    }
    std::string line = std::to_string(db::recno()) + "," + (del ? "T" : "F");
    for (std::uint16_t i = 1; i <= fields; ++i) line += "," + csvCell(plainValue(db::fieldGet(i)));
    std::printf("%s\n", line.c_str());
  }
  if (!errors.message().empty()) {
    (void)db::closeArea();
    return failure("dump of " + sel.table + " failed" + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
