// orbtool check TABLE [--index FILE]: checks the structural index (and FILE
// when given): exit 0 when consistent, else 1 with one line per fault
// naming the file, tag and page. A structural index that does not open is
// checked as a file (header, directory, free list, every tag header and
// tree), so its damage is named rather than the file being passed over.
#include <cstdio>

#include "host/api/api.h"
#include "host/io/file_io.h"
#include "host/core/text.h"
#include "index/orbobx/orbobx.h"
#include "driver/obdbf.h"
#include "driver/record_check.h"
#include "host/api/api.h"
#include "index/orbobx/orbobx.h"
#include "memo/memo.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"check", "check TABLE [--index FILE] [--repair-count]", "check index and memo files against the table",
                       nullptr,
                       {{"--index", "FILE", "check the index file FILE too"},
                        {"--repair-count", "", "after a crash: make the header count every record in the file"}},
                       {{"--index", "--repair-count"}},
                       1,
                       1,
                       "Prints ok (exit 0), or one line per fault on stderr naming the file,\n"
                       "tag and page (exit 1).\n",
                       "check people\ncheck people --repair-count",
                       run};

// Sets the header's record count from the file's length, after a crash.
int repairRecordCount(const std::string& table) {
  if (int rc = openTable(table, false, false, DamagedIndex::kContinue)) return rc;
  const std::uint32_t n = uncountedRecords(), missing = missingRecords();
  ErrorCapture errors;
  int rc = obdbf::adoptFileRecordCount(db::currentWorkArea()) == 0 ? 0 : 1;
  const std::uint32_t count = db::reccount();
  if (db::closeArea() != 0) rc = 1;
  if (rc) return failure("repairing the record count failed" + errors.suffix());
  if (missing)
    std::printf("record count %u (the header counted %u more, which the file no longer holds; reindex the table)\n",
                static_cast<unsigned>(count), static_cast<unsigned>(missing));
  else
    std::printf("record count %u (%u records were past the header's count)\n", static_cast<unsigned>(count),
                static_cast<unsigned>(n));
  return 0;
}

// What the checks share: the open table, the arguments, and the faults
// found so far (one line each).
struct CheckContext {
  WorkArea* area = nullptr;
  std::string table;
  std::string index;  // --index FILE, or ""
  std::vector<std::string> faults;
};

// Records the table file holds past the header's count (an appender died
// before its header write): reported, never cut. Records the header counts
// that the file does not hold (it was cut): reported too.
void checkRecordCount(CheckContext& c) {
  if (const std::uint32_t n = uncountedRecords())
    c.faults.push_back(c.table + ": " + std::to_string(n) +
                       " records past the header's count (check --repair-count counts them)");
  if (const std::uint32_t n = missingRecords())
    c.faults.push_back(c.table + ": the header counts " + std::to_string(db::reccount() + n) + " records, the file holds " +
                       std::to_string(db::reccount()) + " (the file was cut; check --repair-count adopts what is there)");
}

// Values whose bytes do not read as their field's type.
void checkRecordValues(CheckContext& c) {
  for (auto& fault : driver::checkRecords(c.area)) c.faults.push_back(c.table + ": " + fault);
}

// The structural index, when it exists but did not open with the table.
void checkDamagedStructural(CheckContext& c) {
  if (orbobx::structuralOpenError(c.area) == 0) return;
  std::vector<std::string> faults = orbobx::checkIndexFile(c.area, structuralIndexPath());
  // A file the checker finds sound still failed to open: say how.
  if (faults.empty()) {
    const PathParts p = splitPath(structuralIndexPath());
    faults.push_back(p.name + p.ext + ": does not open (error " +
                     std::to_string(orbobx::structuralOpenError(c.area)) + ")");
  }
  c.faults.insert(c.faults.end(), faults.begin(), faults.end());
}

// The file named by --index: opened with the others, or checked as a file.
void openNamedIndex(CheckContext& c) {
  if (c.index.empty()) return;
  ErrorCapture errors;
  if (db::ordListAdd(c.index) == 0) return;
  if (!fileio::exists(fileio::applyDefaultExtension(c.index, orbobx::kIndexExtension))) {
    c.faults.push_back(c.index + ": no such file");
    return;
  }
  std::vector<std::string> faults = orbobx::checkIndexFile(c.area, c.index);
  if (faults.empty()) faults.push_back(c.index + ": does not open" + errors.suffix());
  c.faults.insert(c.faults.end(), faults.begin(), faults.end());
}

// Every open index file: structure, then the keys against the records.
void checkOpenIndexes(CheckContext& c) {
  for (auto& fault : orbobx::checkArea(c.area)) c.faults.push_back(fault);
}

// The memo file: live runs against free runs, shared blocks, references
// outside the file.
void checkMemoFile(CheckContext& c) {
  for (auto& fault : memo::check(c.area)) c.faults.push_back("memo: " + fault);
}

// The checks, in the order they run; each adds its faults to the context.
struct Check {
  const char* name;
  void (*run)(CheckContext&);
};
const Check kChecks[] = {
    {"record count", checkRecordCount},
    {"record values", checkRecordValues},
    {"damaged structural index", checkDamagedStructural},
    {"named index file", openNamedIndex},
    {"open index files", checkOpenIndexes},
    {"memo file", checkMemoFile},
};

int run(const Args& args) {
  CheckContext c;
  const std::string& table = args.positional()[0];
  c.index = args.get("--index");
  if (args.has("--repair-count")) return repairRecordCount(table);
  if (int rc = openTable(table, false, true, DamagedIndex::kContinue)) return rc;
  c.area = db::currentWorkArea();
  c.table = table;
  for (const Check& check : kChecks) check.run(c);
  for (auto& fault : c.faults) std::fprintf(stderr, "%s\n", fault.c_str());
  if (int rc = closeTable()) return rc;
  if (!c.faults.empty()) return kExitNotFound;
  std::printf("ok\n");
  return kExitOk;
}

const CommandRegistration kReg(kCommand);

}  // namespace
}  // namespace orb::tool
