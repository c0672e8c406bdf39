// The memo checker and the memo file's figures: both walk every record's
// memo fields and collect the runs they hold.
#include <algorithm>
#include <cstdio>

#include "driver/dbf_format.h"
#include "driver/memo_interface.h"
#include "memo/legacy_format.h"
#include "memo/memo.h"
#include "memo/memo_engine.h"
#include "memo/memo_legacy.h"
#include "memo/typed_value.h"

namespace orb::memo {
namespace {

// Walks the records, turns each memo reference into a run of blocks, and tests the runs against
// the file's header figures and each other. The checker and the figures share one path: the bounds
// are read from the loaded memo header, then the survey collects runs, faults and a value count.
// The figures keep the totals and drop the faults; the checker also compares the runs with the
// free list. The walk moves the area's record, so both callers note the record number before it
// and go back after it.
struct LiveRun {
  std::uint64_t first = 0, count = 0;
  std::uint32_t record = 0;
  std::uint16_t field = 0;
};

std::string where(const WorkArea* a, std::uint32_t record, std::uint16_t field) {
  return "record " + std::to_string(record) + " " + a->fields[field].name;
}

// Visits every memo field of every record (with the record loaded).
template <typename F>
void eachField(WorkArea* a, F&& visit) {
  // Deleted records are visited too, since del is read but not tested: their values still occupy
  // blocks. A record that cannot be reached, or whose deleted flag cannot be read, is passed over
  // without a fault.
  std::uint32_t count = 0;
  a->methods->recordCount(a, &count);
  for (std::uint32_t r = 1; r <= count; ++r) {
    std::uint16_t del = 0;
    if (a->methods->goTo(a, r) != 0 || a->methods->deleted(a, &del) != 0) continue;
    for (std::uint16_t i = 0; i < a->fieldCount; ++i)
      if (a->fields[i].type == kFieldMemo)
        if (const std::uint8_t* f = fieldBytes(a, a->fieldOffsets[i])) visit(r, i, f);
  }
}

struct Survey {
  std::vector<LiveRun> runs;
  std::vector<std::string> faults;
  // Can exceed runs.size(): a value with no blocks, or one outside the allocated area, is counted
  // but leaves no run.
  std::uint64_t values = 0;
};

// What is damaged in the typed value (number, date, logical, array) a
// reference names, or "".
std::string typedValueDamage(WorkArea* a, const FieldRef& ref, std::int64_t size) {
  const std::uint64_t at = static_cast<std::uint64_t>(ref.first) * a->memoBlockSize;
  if (size < 0 || at >= static_cast<std::uint64_t>(size)) return {};  // named as outside the file
  // Clamped to the bytes the file really has, so a value cut off by the file's end is judged on
  // what is left and the read never asks for more.
  const std::uint64_t n = std::min<std::uint64_t>(ref.length, static_cast<std::uint64_t>(size) - at);
  std::vector<std::uint8_t> bytes(n);
  if (n && fileio::readAt(a->memoHandle, at, bytes.data(), static_cast<std::uint32_t>(n)) != static_cast<std::int64_t>(n))
    return "typed value cannot be read";
  const std::string damage = typedDamage(ref.type, bytes.data(), bytes.data() + bytes.size());
  return damage.empty() ? damage : "typed value at block " + std::to_string(ref.first) + ": " + damage;
}

Survey survey(WorkArea* a, std::uint32_t firstBlock, std::uint64_t nextFree) {
  Survey s;
  const Format fmt = engineFormat(a);
  const std::uint32_t bs = a->memoBlockSize;
  const std::int64_t size = fileio::size(a->memoHandle);
  eachField(a, [&](std::uint32_t r, std::uint16_t i, const std::uint8_t* f) {
    LiveRun run{0, 0, r, i};
    if (fmt == Format::kObt) {
      const FieldRef ref = readRef(f);
      if (ref.empty()) return;
      // An unknown type does not end the visit: its blocks are still counted and tested for
      // overlap.
      if (ref.type > kTypeArray) s.faults.push_back(where(a, r, i) + ": unknown value type " + std::to_string(ref.type));
      else if (ref.type != kTypeCharacter)
        if (std::string damage = typedValueDamage(a, ref, size); !damage.empty())
          s.faults.push_back(where(a, r, i) + ": " + damage);
      run.first = ref.first;
      run.count = blocksFor(ref.length, bs);
      const std::uint64_t end = static_cast<std::uint64_t>(ref.first) * bs + ref.length;
      // Compares bytes, not whole blocks, because the last block may be short. A value of 100
      // bytes at block 4 of 64 bytes ends at 356, so a file of 356 bytes passes.
      if (ref.type == kTypeCharacter && (size < 0 || end > static_cast<std::uint64_t>(size)))
        s.faults.push_back(where(a, r, i) + ": value of " + std::to_string(ref.length) + " bytes reaches past the end of the file");
    } else {
      std::string text;
      // One call both tests the reference and fetches the text whose size gives the run below. A
      // damaged value has no known length, so it is reported and neither counted nor given a run.
      const std::string damage = legacyDamage(a, f, text);
      if (!damage.empty()) {
        s.faults.push_back(where(a, r, i) + ": memo value " + damage);
        return;
      }
      const std::uint32_t block = referenceBlock(a, f);
      if (block == 0) return;
      run.first = block;
      // The size must match what put writes: for DBT at least one end mark, for FPT the block
      // header. In 512-byte DBT blocks a text of 511 characters takes one block, one of 512 takes
      // two.
      run.count = blocksFor(fmt == Format::kDbt ? text.size() + 1 : kFptBlockHeader + text.size(), bs);
    }
    ++s.values;
    if (run.count == 0) return;
    // nextFree is the first block not in use, so a run may end right before it: with nextFree 10,
    // blocks 8..9 pass and 8..10 are reported. Runs that fail stay out of s.runs, and so out of
    // the overlap tests and liveBlocks.
    if (run.first < firstBlock || run.first + run.count > nextFree) {
      s.faults.push_back(where(a, r, i) + ": blocks " + std::to_string(run.first) + ".." +
                         std::to_string(run.first + run.count - 1) + " lie outside the allocated area (next free " +
                         std::to_string(nextFree) + ")");
      return;
    }
    s.runs.push_back(run);
  });
  // In order of first block, any overlap shows in at least one neighbouring pair. A run of 3
  // blocks at 5 ends before 8, so a next run at 7 shares block 7 and one at 8 is clear.
  std::sort(s.runs.begin(), s.runs.end(), [](const LiveRun& x, const LiveRun& y) { return x.first < y.first; });
  for (std::size_t k = 1; k < s.runs.size(); ++k) {
    const LiveRun& p = s.runs[k - 1];
    const LiveRun& q = s.runs[k];
    if (q.first < p.first + p.count)
      s.faults.push_back(where(a, p.record, p.field) + " and " + where(a, q.record, q.field) + " share block " +
                         std::to_string(q.first));
  }
  return s;
}

struct Bounds {
  std::uint32_t firstBlock = 0;
  std::uint64_t nextFree = 0;
  std::vector<FreeRun> free;
};

// Without a loaded header nextFree stays 0, and every run then counts as outside the area; check()
// returns before that can happen.
Bounds boundsOf(WorkArea* a) {
  Bounds b;
  const Format fmt = engineFormat(a);
  b.firstBlock = fmt == Format::kDbt ? 1 : firstDataBlock(a->memoBlockSize);
  if (MemoControl* c = controlOf(a)) {
    if (fmt == Format::kObt) {
      b.nextFree = obt::nextFree(*c);
      // The second limit keeps a damaged run count from reading past the list's capacity.
      for (std::uint16_t i = 0; i < obt::runCount(*c) && i < kObtMaxRuns; ++i) b.free.push_back(obt::run(*c, i));
    } else {
      b.nextFree = c->nextFree;
    }
  }
  return b;
}

}  // namespace

const char* formatName(Format f) {
  switch (f) {
    case Format::kDbt: return "DBT";
    case Format::kFpt: return "FPT";
    default: return "OBT";
  }
}

// The DBT and FPT engines' put answers a data type error for a value that is neither text nor nil.
bool takesTypedValues(const WorkArea* a) { return engineFormat(a) == Format::kObt; }

MemoStats stats(WorkArea* a) {
  MemoStats st;
  // With no memo file the defaults go back, open being false.
  if (!a->hasMemo || a->memoHandle == fileio::kInvalidHandle) return st;
  st.open = true;
  st.format = engineFormat(a);
  st.file = fileio::handleName(a->memoHandle);
  st.blockSize = a->memoBlockSize;
  st.fileSize = fileio::size(a->memoHandle);
  const Bounds b = boundsOf(a);
  st.firstBlock = b.firstBlock;
  st.nextFree = static_cast<std::uint32_t>(b.nextFree);
  st.freeRuns = static_cast<std::uint16_t>(b.free.size());
  for (const FreeRun& r : b.free) st.freeBlocks += r.count;
  const std::uint32_t record = a->recordNumber;
  const Survey s = survey(a, b.firstBlock, b.nextFree);
  for (const LiveRun& r : s.runs) st.liveBlocks += r.count;
  st.values = s.values;
  (void)a->methods->goTo(a, record);
  return st;
}

std::vector<std::string> check(WorkArea* a) {
  if (!a->hasMemo || a->memoHandle == fileio::kInvalidHandle) {
    // Memo fields whose table names no memo file read empty.
    if (!driver::declaresMemoFields(a)) return {};
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", a->header[driver::kHdrVersion]);
    return {std::string("the table has memo fields, but its version byte ") + version + " names no memo file"};
  }
  // Tested before the survey, which would otherwise report every value against a next-free block
  // of 0.
  const MemoControl* c = controlOf(a);
  if (!c) return {"memo header not loaded"};
  const Bounds b = boundsOf(a);
  const std::uint32_t record = a->recordNumber;
  Survey s = survey(a, b.firstBlock, b.nextFree);
  (void)a->methods->goTo(a, record);
  std::vector<std::string> faults;
  if (!c->repaired.empty()) faults.push_back("memo header repaired at open: " + c->repaired);
  const std::int64_t size = fileio::size(a->memoHandle);
  // Only a file that is too long is a fault here. With next-free block 10 and 64-byte blocks, 640
  // bytes pass and 641 do not.
  if (size > 0 && static_cast<std::uint64_t>(size) > b.nextFree * a->memoBlockSize)
    faults.push_back("memo file of " + std::to_string(size) + " bytes extends past next-free block " +
                     std::to_string(b.nextFree));
  // Free runs: in order, apart, inside the area, and not held by a value.
  std::uint64_t end = b.firstBlock;
  // Each run is held against the end of the one before: after 3 blocks at 5, end is 8, so the next
  // may start at 8 but not at 7. The end moves on even after a faulty run.
  for (std::size_t i = 0; i < b.free.size(); ++i) {
    const FreeRun& r = b.free[i];
    if (r.count == 0 || r.first < end || r.first + static_cast<std::uint64_t>(r.count) > b.nextFree)
      faults.push_back("free run " + std::to_string(i) + " (" + std::to_string(r.count) + " blocks at " +
                       std::to_string(r.first) + ") is out of order, overlapping or outside the area");
    end = static_cast<std::uint64_t>(r.first) + r.count;
    for (const LiveRun& l : s.runs)
      if (l.first < r.first + static_cast<std::uint64_t>(r.count) && r.first < l.first + l.count) {
        // The larger of the two starts is the first block both hold: a value in 4..6 and a free
        // run in 5..9 meet at block 5. The break limits this to one line per free run.
        faults.push_back(where(a, l.record, l.field) + " holds block " + std::to_string(std::max<std::uint64_t>(l.first, r.first)) +
                         " of free run " + std::to_string(i));
        break;
      }
  }
  // Header and free-list faults come first, then those of the values.
  faults.insert(faults.end(), s.faults.begin(), s.faults.end());
  return faults;
}

}  // namespace orb::memo
