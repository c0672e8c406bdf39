// orbtool dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG]:
// the records, one JSON object per line (default) or CSV with a header line,
// in natural order or in the order of an index tag. Text is converted from
// the table's code page to UTF-8.
#include <cstdio>

#include "host/api/api.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "tools/command.h"
#include "tools/condition.h"
#include "tools/drivers.h"
#include "tools/text_io.h"

namespace orb::tool {
namespace {

std::string csvCell(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

int run(const Args& args);

const Command kCommand{
    "dump",
    "dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG]",
    "print the records as JSON lines or CSV",
    nullptr,
    {{"--json", "", "one JSON object per record (the default)"},
     {"--csv", "", "CSV with a header line (RFC 4180 quoting)"},
     {"--for", "EXPR", "only the records for which the logical EXPR is true"},
     {"--deleted", "", "include deleted records"},
     {"--order", "TAG", "in the order of the index tag TAG"},
     codePageOption(),
     dateFormatOption()},
    {{"--json", "--csv"}},
    1,
    1,
    "Each record carries _recno and _deleted. Text is UTF-8; character values\n"
    "are shown without their trailing blanks; dates as YYYY-MM-DD.\n"
    "A FOR condition that fails on a record stops the dump (exit 3).\n",
    "dump people --csv --for 'AGE >= 30' --order NAME",
    run};

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const bool csv = args.has("--csv"), withDeleted = args.has("--deleted");
  const std::string order = args.get("--order");
  TextIo text;
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(table, true, true)) return rc;
  if (int rc = text.attachTable(db::currentWorkArea()->header)) {
    (void)db::closeArea();
    return rc;
  }
  if (!order.empty() && (db::ordSetFocus(Value::string(order)) != 0 || db::orderInfo(5).asString() != upper(order))) {
    (void)db::closeArea();
    return notFound("no tag " + order + " in table " + table);
  }
  Condition forCondition;
  if (int rc = forCondition.compile("FOR condition", args.get("--for"), text)) {
    (void)db::closeArea();
    return rc;
  }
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
    bool take = true;
    if (!forCondition.test(take)) {
      (void)db::closeArea();
      return failure(forCondition.problem());
    }
    if (!take) continue;
    if (!csv) {
      std::printf("%s\n", recordJson(text).c_str());
      continue;
    }
    std::string line = std::to_string(db::recno()) + "," + (del ? "T" : "F");
    for (std::uint16_t i = 1; i <= fields; ++i) line += "," + csvCell(plainValue(db::fieldGet(i), text));
    std::printf("%s\n", line.c_str());
  }
  if (!errors.message().empty()) {
    (void)db::closeArea();
    return failure("dump of " + table + " failed" + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
