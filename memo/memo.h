// The memo engine: memo fields of OBT files (text and typed values, block
// reuse), and of the DBT and FPT files that dBase III and FoxPro tools
// write, behind the work area's memo interface.
//
// ORBOBX points every area at memoInterface(); a table's open then switches
// the area to the engine its version byte and memo file call for (see
// memo_open.cpp). Settings for new memo files are in memo_settings.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/memo_interface.h"
#include "host/status.h"
#include "host/workarea.h"
#include "memo/memo_settings.h"

namespace orb::memo {

// The interface table areas start with.
const MemoInterface& memoInterface();

// Memo pack: rebuilds the area's memo file so that it holds only the live
// values, in record order, with an empty free-run list and the same block
// size; every memo field keeps its value. Needs the table opened
// exclusively (1023 otherwise) and writable. The new file is built beside
// the old one and takes its place when complete; the records take their
// new references last.
[[nodiscard]] ErrCode pack(WorkArea* a);

// The state of an area's memo file.
struct MemoStats {
  bool open = false;
  Format format = Format::kObt;
  std::string file;            // full name
  std::uint32_t blockSize = 0;
  std::uint32_t firstBlock = 0;  // the first data block
  std::uint32_t nextFree = 0;
  std::int64_t fileSize = 0;
  std::uint64_t liveBlocks = 0;  // blocks the records' values occupy
  std::uint64_t freeBlocks = 0;  // blocks in the free-run list (OBT)
  std::uint16_t freeRuns = 0;
  std::uint64_t values = 0;      // memo fields holding a value
};
MemoStats stats(WorkArea* a);

// Checks the area's memo file against its records: the header and its
// free-run list, every reference inside the file, no block held by two
// values or by a value and the free list. One line per fault; empty when
// the file is sound. Leaves the area on the record it was on.
std::vector<std::string> check(WorkArea* a);

// The format's name as orbtool shows it: "OBT", "DBT", "FPT".
const char* formatName(Format f);

}  // namespace orb::memo
