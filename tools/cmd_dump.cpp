// orbtool dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG]:
// the records, one JSON object per line (default) or CSV with a header line,
// in natural order or in the order of an index tag.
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

namespace orb::tool {
namespace {

std::string csvCell(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

const Command kCommand{"dump", "dump TABLE [--json|--csv] [--for EXPR] [--deleted] [--order TAG]",
                       "print the records as JSON lines or CSV", nullptr};

int run(const std::vector<std::string>& args) {
  std::string table, forText, order;
  bool csv = false, withDeleted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") csv = false;
    else if (a == "--csv") csv = true;
    else if (a == "--deleted") withDeleted = true;
    else if (a == "--for" && i + 1 < args.size()) forText = args[++i];
    else if (a == "--order" && i + 1 < args.size()) order = args[++i];
    else if (table.empty() && a.rfind("--", 0) != 0) table = a;
    else return usageError(kCommand, "unexpected argument " + a);
  }
  if (table.empty()) return usageError(kCommand);
  if (int rc = openTable(table, true, true)) return rc;
  if (!order.empty() && (db::ordSetFocus(Value::string(order)) != 0 || db::orderInfo(5).asString() != upper(order))) {
    (void)db::closeArea();
    return notFound("no tag " + order);
  }
  Value forBlock;
  if (!forText.empty()) {
    expr::CompileError err;
    if (expr::compile(forText, nullptr, forBlock, &err) != 0) {
      (void)db::closeArea();
      return failure("cannot compile " + forText + ": " + err.message);
    }
  }
  if (csv) {
    std::string line = "_recno,_deleted";
    for (const FieldInfo& f : db::dbStruct()) line += "," + csvCell(f.name);
    std::printf("%s\n", line.c_str());
  }
  ErrorCapture errors;  // a record or key that cannot be read fails the dump
  const std::uint16_t fields = db::fieldCount();
  auto emit = [&] {
    const bool del = db::deleted();
    if (del && !withDeleted) return;
    if (!forBlock.isNil() && !blockIsTrue(forBlock)) return;
    if (!csv) {
      std::printf("%s\n", recordJson().c_str());
      return;
    }
    std::string line = std::to_string(db::recno()) + "," + (del ? "T" : "F");
    for (std::uint16_t i = 1; i <= fields; ++i) line += "," + csvCell(plainValue(db::fieldGet(i)));
    std::printf("%s\n", line.c_str());
  };
  WorkArea* area = db::currentWorkArea();
  if (area->currentOrder == 0) {
    // Natural order: the table is read in large pieces, each record the
    // area's current one while it is shown. Where the scan stops short
    // (a file shorter than its count), the walk goes on record by record
    // and reports what it meets.
    // A plain comparison of a number field is answered from the record
    // bytes first; the records it lets through are shown as before.
    expr::RecordTest quick;
    Value bound;
    const bool readAsStored = !area->triggersActive || !driver::triggerDispatcherInstalled();
    if (!forBlock.isNil() && readAsStored && expr::compile(forText, area, bound) == 0)
      quick = expr::recogniseRecordTest(area, forText, bound);
    std::uint32_t visited = 0;
    const driver::ScanResult scan = driver::scanRecords(area, true, [&](std::uint32_t r, const std::uint8_t*) {
      visited = r;
      if (!quick.usable || quick.holds(area->recordBuffer.data())) emit();
      return true;
    });
    if (scan != driver::ScanResult::kDone)
      for (db::goTo(visited + 1); !db::eof(); db::skip()) emit();
  } else {
    for (db::goTop(); !db::eof(); db::skip()) emit();
  }
  if (!errors.message().empty()) {
    (void)db::closeArea();
    return failure("dump of " + table + " failed" + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool
