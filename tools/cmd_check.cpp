// orbtool check TABLE [--index FILE] [--repair-count]: checks the structural
// index (and FILE when given): exit 0 when consistent, else 1 with one line
// per fault naming the file, tag and page. Records in the table file past its
// header's count are a fault too; --repair-count makes the header count them.
#include <cstdio>

#include "driver/obdbf.h"
#include "host/api.h"
#include "index/orbobx.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"check", "check TABLE [--index FILE] [--repair-count]", "check index files against the table", nullptr};

// Sets the header's record count from the file's length, after a crash.
int repairRecordCount(const std::string& table) {
  if (!openTable(table, false, false)) return 1;
  const std::uint32_t n = uncountedRecords();
  ErrorCapture errors;
  int rc = obdbf::adoptFileRecordCount(db::currentWorkArea()) == 0 ? 0 : 1;
  const std::uint32_t count = db::reccount();
  if (db::closeArea() != 0) rc = 1;
  if (rc) return failure("repairing the record count failed" + errors.suffix());
  std::printf("record count %u (%u records were past the header's count)\n", static_cast<unsigned>(count),
              static_cast<unsigned>(n));
  return 0;
}

int run(const std::vector<std::string>& args) {
  std::string table, index;
  bool repairCount = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--index" && i + 1 < args.size()) index = args[++i];
    else if (args[i] == "--repair-count") repairCount = true;
    else if (table.empty() && args[i].rfind("--", 0) != 0) table = args[i];
    else return usageError(kCommand, "unexpected argument " + args[i]);
  }
  if (table.empty()) return usageError(kCommand);
  if (repairCount) return repairRecordCount(table);
  if (!openTable(table, false, true)) return 1;
  if (const std::uint32_t n = uncountedRecords())
    std::fprintf(stderr, "%s: %u records past the header's count (check --repair-count counts them)\n",
                 table.c_str(), static_cast<unsigned>(n));
  const bool countOk = uncountedRecords() == 0;
  if (!index.empty() && db::ordListAdd(index) != 0) return failure("cannot open " + index);
  auto issues = orbobx::checkArea(db::currentWorkArea());
  for (auto& i : issues) std::fprintf(stderr, "%s\n", i.c_str());
  db::closeAll();
  if (!issues.empty() || !countOk) return 1;
  std::printf("ok\n");
  return 0;
}

const CommandRegistration kReg{{kCommand.name, kCommand.synopsis, kCommand.summary, run}};

}  // namespace
}  // namespace orb::tool
