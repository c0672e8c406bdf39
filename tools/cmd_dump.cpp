// orbtool dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG]
// [--scope LOW[:HIGH]] [--explain] [--no-optimize]: the records, one JSON
// object per line (default) or CSV with a header line, in natural order or
// in the order of an index tag within its scope. Text is converted from the table's code page to UTF-8.
#include <cstdio>

#include "driver/table_access.h"
#include "driver/trigger_dispatch.h"
#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/expr/record_test.h"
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
                           {"--csv", "", "CSV with a header line (RFC 4180 quoting)"},
                           {"--deleted", "", "include deleted records"}};
  for (Option& s : selectionOptions()) o.push_back(std::move(s));
  o.push_back(dateFormatOption());
  return o;
}

const Command kCommand{
    "dump",
    "dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG] [--scope LOW[:HIGH]] [--explain]"
    " [--no-optimize]",
    "print the records as JSON lines or CSV",
    nullptr,
    dumpOptions(),
    {{"--json", "--csv"}},
    1,
    1,
    "Each record carries _recno and _deleted. Text is UTF-8; character values\n"
    "are shown without their trailing blanks; dates as YYYY-MM-DD.\n"
    "A FOR condition that fails on a record stops the dump (exit 3); it goes\n"
    "through the optimizer (--explain, --no-optimize: see count).\n",
    "dump people --csv --for 'AGE >= 30' --order NAME\n"
    "dump people --order NAME --scope A:M",
    run};

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const bool csv = args.has("--csv"), withDeleted = args.has("--deleted");
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  const TextIo& text = sel.text();
  if (csv) {
    std::string line = "_recno,_deleted";
    for (const FieldInfo& f : db::dbStruct()) line += "," + csvCell(f.name);
    std::printf("%s\n", line.c_str());
  }
  sel.printExplanation();
  ErrorCapture errors;  // a record or key that cannot be read fails the dump
  const std::uint16_t fields = db::fieldCount();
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
    if (!csv) {
      std::printf("%s\n", recordJson(text).c_str());
      return true;
    }
    std::string line = std::to_string(db::recno()) + "," + (del ? "T" : "F");
    for (std::uint16_t i = 1; i <= fields; ++i) line += "," + csvCell(plainValue(db::fieldGet(i), text));
    std::printf("%s\n", line.c_str());
    return true;
  };
  WorkArea* area = db::currentWorkArea();
  if (area->currentOrder == 0 && level == 0) {
    // Natural order: the table is read in large pieces, each record the
    // area's current one while it is shown. Where the scan stops short
    // (a file shorter than its count), the walk goes on record by record
    // and reports what it meets.
    // A plain comparison of a number field is answered from the record
    // bytes first; the records it lets through are shown as before.
    expr::RecordTest quick;
    Value bound;
    const bool readAsStored = !area->triggersActive || !driver::triggerDispatcherInstalled();
    const std::string& forText = sel.forText();
    if (!forText.empty() && readAsStored && expr::compile(forText, area, bound) == 0)
      quick = expr::recogniseRecordTest(area, forText, bound);
    std::uint32_t visited = 0;
    const driver::ScanResult scan = driver::scanRecords(area, true, [&](std::uint32_t r, const std::uint8_t*) {
      visited = r;
      return quick.usable && !quick.holds(area->recordBuffer.data()) ? true : emit();
    });
    if (scan != driver::ScanResult::kDone && !failed)
      for (db::goTo(visited + 1); !db::eof() && emit(); db::skip()) {
      }
  } else {
    for (db::goTop(); !db::eof() && emit(); db::skip()) {
    }
  }
  sel.endOptimized();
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
