// orbtool dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG]
// [--scope LOW[:HIGH]] [--explain] [--no-optimize]: the records, one JSON
// object per line (default) or CSV with a header line, in natural order or
// in the order of an index tag within its scope. Text is converted from the table's code page to UTF-8.
#include <cstdio>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/rdd/scope_walk.h"
#include "host/rdd/workarea.h"
#include "host/core/text.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

std::string csvCell(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

int run(const Args& args);

std::vector<Option> dumpOptions() {
  std::vector<Option> o = {{"--json", "", "one JSON object per record (the default)"},
                           {"--json-array", "", "one JSON array of the records"},
                           {"--csv", "", "CSV with a header line (RFC 4180 quoting)"},
                           {"--fields", "A,B,...", "only these fields, in this order"},
                           {"--deleted", "", "include deleted records"}};
  for (Option& s : selectionOptions()) o.push_back(std::move(s));
  o.push_back(dateFormatOption());
  o.push_back(blankAsZeroOption());
  return o;
}

const Command kCommand{
    "dump",
    "dump TABLE [--json|--json-array|--csv] [--fields A,B,...] [--for EXPR] [--deleted] [--order TAG] [--scope LOW[:HIGH]] [--explain]"
    " [--no-optimize]",
    "print the records as JSON lines or CSV",
    nullptr,
    dumpOptions(),
    {{"--json", "--csv"}, {"--json", "--json-array"}, {"--json-array", "--csv"}},
    1,
    1,
    "Each record carries _recno and _deleted. Text is UTF-8; character values\n"
    "are shown without their trailing blanks; dates as YYYY-MM-DD. A number,\n"
    "date or logical field left blank is null in JSON and an empty CSV cell,\n"
    "as other DBF readers show it (--blank-as-zero: 0 and false).\n"
    "A FOR condition that fails on a record stops the dump (exit 3); it goes\n"
    "through the optimizer (--explain, --no-optimize: see count).\n",
    "dump people --csv --for 'AGE >= 30' --order NAME\n"
    "dump people --order NAME --scope A:M\n"
    "dump people --fields NAME,AGE --json-array",
    run};

// The fields of --fields A,B,...: 0, or kExitNotFound after printing the
// name that is no field of the table (the table closed).
int chosenFields(const std::string& table, const std::string& list, std::vector<std::uint16_t>& out) {
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string name = list.substr(start, comma - start);
    const std::uint16_t n = db::fieldPos(name);
    if (n == 0) {
      (void)db::closeArea();
      return notFound("no field " + name + " in table " + table);
    }
    out.push_back(n);
    start = comma + 1;
  }
  return 0;
}

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const bool csv = args.has("--csv"), array = args.has("--json-array"), withDeleted = args.has("--deleted");
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  const TextIo& text = sel.text();
  std::vector<std::uint16_t> fields;
  if (args.has("--fields")) {
    if (int rc = chosenFields(table, args.get("--fields"), fields)) return rc;
  } else {
    for (std::uint16_t n = 1; n <= db::fieldCount(); ++n) fields.push_back(n);
  }
  if (csv) {
    std::string line = "_recno,_deleted";
    for (std::uint16_t n : fields) line += "," + csvCell(db::fieldName(n));
    std::printf("%s\n", line.c_str());
  }
  std::uint64_t shown = 0;  // records printed
  sel.printExplanation();
  ErrorCapture errors;  // a record or key that cannot be read fails the dump
  // With the FOR condition's bitmap in place the walk visits its records
  // alone; at level 2 they all pass.
  const int level = sel.beginOptimized();
  bool failed = false;  // the FOR condition failed on a record
  // Shows the current record when it is taken; false stops the walk.
  auto emit = [&] {
    const bool del = db::deleted();
    if (del && !withDeleted) return true;
    bool take = true;
    if (level != 2 && !sel.test(take)) {
      failed = true;
      return false;
    }
    if (!take) return true;
    ++shown;
    if (array) {
      // As sqlite3 -json: the array's brackets around one record a line.
      std::printf("%s%s", shown == 1 ? "[" : ",\n", recordJson(text, fields).c_str());
      return true;
    }
    if (!csv) {
      std::printf("%s\n", recordJson(text, fields).c_str());
      return true;
    }
    std::string line = std::to_string(db::recno()) + "," + (del ? "T" : "F");
    for (std::uint16_t n : fields) line += "," + csvCell(fieldPlain(n, text));
    std::printf("%s\n", line.c_str());
    return true;
  };
  sel.walk(level, emit);
  sel.endOptimized();
  if (array) std::printf("%s\n", shown ? "]" : "[]");
  if (failed) {
    (void)db::closeArea();
    return failure(sel.problem());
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
