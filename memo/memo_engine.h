// Inside the memo engine: the control block an area's open memo file keeps
// in `memoControl`, the three engines' interface tables and the helpers they
// share. Nothing outside memo/ (and its tests) includes this; it brings the
// host's work area and file interface with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/memo_interface.h"
#include "host/rdd/workarea.h"
#include "memo/memo_settings.h"
#include "memo/obt_format.h"

namespace orb::memo {

// memoControl of an area whose memo file is open. For OBT files it is the
// header copy of the memo engine: the 512 header bytes as last loaded or
// changed, with `changed` set by every allocation, release and repair and
// cleared by a flush. DBT and FPT files keep their next-free block here.
struct MemoControl : AreaExtension {
  Format format = Format::kObt;
  std::uint8_t header[kObtHeaderSize] = {};
  bool changed = false;
  std::string repaired;        // why the last load repaired the header ("" = it did not)
  std::uint32_t nextFree = 0;  // DBT, FPT
  std::uint32_t blockSize = 0; // DBT, FPT
  // DBT: no end mark lies from block `unmarkedFrom` to the end of a file of
  // `unmarkedSize` bytes (0: not known). A value starting there is damaged
  // without another scan, and a scan from below stops there: a file without
  // its end marks is read once, not once per value. Stale when the file's
  // size changes (an append writes a value with its marks past the end).
  std::uint32_t unmarkedFrom = 0;
  std::int64_t unmarkedSize = -1;
  // While a value is rewritten (OBT), the file changes that placing its run
  // makes are held back: a run given back at the end of the file lowers
  // next-free but leaves the file whole (the lowest such end is kept here
  // and the file is cut only after the new value is written), and the
  // zeroed starts of shortened free runs are listed, so that the rewrite
  // can see which old bytes are overwritten before it writes.
  bool deferCut = false;
  std::uint64_t pendingCut = UINT64_MAX;
  std::vector<std::uint32_t> pendingZeros;  // first blocks to zero
};

// The area's control block, or nullptr.
inline MemoControl* controlOf(const WorkArea* a) { return static_cast<MemoControl*>(a->memoControl.get()); }

const MemoInterface& obtInterface();
const MemoInterface& dbtInterface();
const MemoInterface& fptInterface();

// The interface a format is served by, and the format of an area's engine.
const MemoInterface& interfaceOf(Format f);
inline Format engineFormat(const WorkArea* a) {
  if (a->memoInterface == &dbtInterface()) return Format::kDbt;
  if (a->memoInterface == &fptInterface()) return Format::kFpt;
  return Format::kObt;
}

// An engine's interface table: its own operations with those the three
// share filled in (the version rule, and open and create, which choose the
// engine and switch the area's interface to it).
MemoInterface engineInterface(MemoInterface own);

// Writes the header of an empty memo file of format f and block size bs.
[[nodiscard]] bool writeFreshHeader(fileio::Handle h, Format f, std::uint32_t bs);

// The memo file name of a table file: its extension replaced by `ext`.
std::string memoFileName(std::string_view tableFile, std::string_view ext);
// The field's 10 bytes in the record buffer, or nullptr when they are not
// inside the record.
std::uint8_t* fieldBytes(WorkArea* a, std::uint16_t offset);

// Raises a write error on the memo file; returns kFailure.
ErrCode memoWriteError(WorkArea* a);

// A copy of the bytes a value holds in the file, taken before a rewrite
// that may overwrite them, so that a failed rewrite can put them back.
class SavedBytes {
 public:
  // Reads n bytes at `at` (fewer when the file ends first).
  void save(fileio::Handle h, std::uint64_t at, std::uint64_t n);
  // Writes them back where they were read.
  void restore(fileio::Handle h) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

// Holds the memo lock of a shared memo file for its lifetime (nothing for
// an exclusive one); `reload` runs right after locking, `flush` before
// unlocking.
class MemoLock {
 public:
  MemoLock(WorkArea* a, bool (*reload)(WorkArea*), void (*flush)(WorkArea*));
  ~MemoLock();
  MemoLock(const MemoLock&) = delete;
  MemoLock& operator=(const MemoLock&) = delete;
  bool ok() const { return ok_; }

 private:
  WorkArea* a_;
  void (*flush_)(WorkArea*);
  bool held_ = false;
  bool ok_ = true;
};

// ---- OBT engine internals (obt_*.cpp), used by pack and check ----
namespace obt {
// Load header (operation 9) and flush header (operation 10).
int loadHeader(WorkArea* a, int createFlag);
int flushHeader(WorkArea* a, int force);
std::uint32_t nextFree(const MemoControl& c);
std::uint16_t runCount(const MemoControl& c);
FreeRun run(const MemoControl& c, std::uint16_t i);
// Validates a loaded header copy: a free-run list that is out of order,
// overlaps itself, lies outside the allocated area or claims more than 82
// runs is emptied; a next-free block below the data or the file's end is
// raised. Returns the reason when it repaired something, else "".
std::string repairHeader(MemoControl& c, std::uint32_t blockSize, std::int64_t fileSize);
}  // namespace obt

}  // namespace orb::memo
