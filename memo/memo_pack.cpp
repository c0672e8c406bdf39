// Memo pack: the live values copied, record by record, into a new memo file
// of the same format and block size, which then replaces the old one.
//
// Order of events, so that after a failure or a kill at any moment the
// table and its memo file are both the old ones or both the new ones:
// (1) build the new memo file "NAME.$MO" beside the old one through the
// engine's own write path, keeping the records untouched (each field's new
// reference is set aside), and make it durable; (2) rewrite the table with
// the new references into a new table file (a whole-table rewrite, see
// driver/table_rewrite.h), whose journaled commit moves the new table and
// the new memo file over the old ones. The old files are only read until
// that commit; a kill after it is finished by the next open of the table.
#include <cstring>

#include "driver/errors.h"
#include "driver/vfp_format.h"
#include "driver/file_open.h"
#include "driver/table_rewrite.h"
#include "memo/legacy_format.h"
#include "memo/memo.h"
#include "memo/memo_engine.h"
#include "memo/memo_legacy.h"
#include "host/core/progress.h"

namespace orb::memo {
namespace {

// The last error a memo read sets when the value it was asked for is damaged.
constexpr std::uint16_t kLastDamagedValue = 630;

struct NewRef {
  std::uint32_t record;
  std::uint16_t offset;
  std::uint8_t bytes[kFieldWidth];
};

// Points the area at another memo file, handle and header copy, for the
// object's lifetime.
class OtherFile {
 public:
  OtherFile(WorkArea* a, fileio::Handle h, std::unique_ptr<AreaExtension>& control)
      : a_(a), handle_(h), control_(control) {
    std::swap(a_->memoHandle, handle_);
    std::swap(a_->memoControl, control_);
  }
  ~OtherFile() {
    std::swap(a_->memoHandle, handle_);
    std::swap(a_->memoControl, control_);
  }
  OtherFile(const OtherFile&) = delete;
  OtherFile& operator=(const OtherFile&) = delete;

 private:
  WorkArea* a_;
  fileio::Handle handle_;
  std::unique_ptr<AreaExtension>& control_;
};

// The width of a memo reference in the record: 4 binary bytes in a Visual
// FoxPro table, 10 in the others.
std::uint32_t referenceWidth(const WorkArea* a) {
  return driver::vfp::isVfp(a) ? driver::vfp::kMemoReferenceWidth : kFieldWidth;
}

// An FPT block says what it holds (0 picture, 1 text, 2 object); the engine
// writes text, so the copy of a block of another kind gets its old kind
// back in the new file `to`.
bool keepBlockType(WorkArea* a, const std::uint8_t* oldRef, const std::uint8_t* newRef, fileio::Handle to) {
  if (engineFormat(a) != Format::kFpt) return true;
  const std::uint32_t from = referenceBlock(a, oldRef), at = referenceBlock(a, newRef);
  if (from == 0 || at == 0) return true;
  std::uint8_t type[4];
  const std::uint64_t bs = a->memoBlockSize;
  if (fileio::readAt(a->memoHandle, from * bs, type, 4) != 4) return false;
  if (getBe32(type) == kFptText) return true;
  return fileio::writeAt(to, at * bs, type, 4) == 4;
}

// Writes every record's memo values into the file `to`; the new references
// go to `refs` (only those that change), the records stay as they were.
bool copyValues(WorkArea* a, fileio::Handle to, std::vector<NewRef>& refs) {
  const MemoInterface& engine = *a->memoInterface;
  // A reference to no value: zeros in OBT and Visual FoxPro tables, blanks
  // in the others.
  const std::uint8_t blank = engineFormat(a) == Format::kObt || driver::vfp::isVfp(a) ? 0 : ' ';
  const std::uint32_t width = referenceWidth(a);
  std::unique_ptr<AreaExtension> control;
  {
    OtherFile use(a, to, control);
    if (engine.loadHeader(a, 1) != 0) return false;
  }
  std::uint32_t count = 0;
  a->methods->recordCount(a, &count);
  for (std::uint32_t r = 1; r <= count; ++r) {
    if ((r & 255) == 0 || r == count) progress::report("memo values", r, count);
    std::uint16_t del = 0;
    if (a->methods->goTo(a, r) != 0 || a->methods->deleted(a, &del) != 0) return false;
    for (std::uint16_t i = 0; i < a->fieldCount; ++i) {
      if (a->fields[i].type != kFieldMemo) continue;
      const std::uint16_t offset = a->fieldOffsets[i];
      std::uint8_t* f = fieldBytes(a, offset);
      if (!f) continue;
      Value v = Value::memo("");
      // A value that cannot be read would be lost by the copy: the pack
      // stops and the old file stays.
      driver::setLastError(0);
      (void)engine.get(a, offset, &v);
      if (driver::lastError() == kLastDamagedValue) {
        driver::raiseDescribed(a, kSeverityError, driver::kErrCorrupt, gen::kCorruption,
                               "Memo value of record " + std::to_string(r) + " " + a->fields[i].name +
                                   " is damaged; the memo file is left as it is",
                               fileio::handleName(a->memoHandle));
        return false;
      }
      std::uint8_t saved[kFieldWidth];
      std::memcpy(saved, f, width);
      std::memset(f, blank, width);
      bool ok;
      {
        OtherFile use(a, to, control);
        ok = engine.put(a, offset, &v) == 0;
      }
      NewRef ref{r, offset, {}};
      std::memcpy(ref.bytes, f, width);
      std::memcpy(f, saved, width);
      if (!ok || !keepBlockType(a, saved, ref.bytes, to)) return false;
      if (std::memcmp(ref.bytes, saved, width) != 0) refs.push_back(ref);
    }
  }
  OtherFile use(a, to, control);
  // The last value's block is filled out, so the file is exactly the header
  // and the live blocks.
  if (const MemoControl* c = controlOf(a); c && engineFormat(a) == Format::kObt)
    if (!fileio::truncate(to, static_cast<std::uint64_t>(obt::nextFree(*c)) * a->memoBlockSize)) return false;
  return engine.flushHeader(a, 1) == 0 && fileio::commit(to);
}

// The memo file's part in the table rewrite: the new file, complete and
// still open, replaces the old one in the commit.
class MemoSwap final : public driver::RewriteCompanion {
 public:
  MemoSwap(fileio::Handle h, std::string temp, std::string name)
      : handle_(h), temp_(std::move(temp)), name_(std::move(name)) {}
  ErrCode prepare(WorkArea*, std::vector<driver::Replacement>& out) override {
    out.push_back({temp_, name_});
    return 0;
  }
  void committed(WorkArea* a) override {
    a->memoControl.reset();
    fileio::close(a->memoHandle);
    a->memoHandle = handle_;
    if (a->memoInterface->loadHeader(a, 1) != 0) (void)memoWriteError(a);
  }
  void abandoned(WorkArea*) override {}

 private:
  fileio::Handle handle_;
  std::string temp_, name_;
};

}  // namespace

ErrCode pack(WorkArea* a) {
  if (!a->hasMemo || a->memoHandle == fileio::kInvalidHandle) return 0;
  if (a->isShared) {
    driver::raiseError(a, driver::kErrShared, gen::kShared);
    return kFailure;
  }
  if (a->isReadOnly) {
    driver::raiseError(a, driver::kErrReadOnly, gen::kReadOnly);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  const MemoInterface& engine = *a->memoInterface;
  if (engine.flushHeader(a, 0) != 0) return memoWriteError(a);
  // The file the memo file's name leads to is packed (a link stays a link),
  // through a new file with its mode and owner.
  const std::string name = fileio::resolvedPath(fileio::handleName(a->memoHandle));
  std::string temp = memoFileName(name, ".$MO");
  const Format format = engineFormat(a);
  const std::uint16_t createMode = fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kShareCompat;
  const fileio::Handle to = driver::retryingOpen(a, temp, "", createMode, driver::kErrCreateMemo, true, &temp, name);
  if (to == fileio::kInvalidHandle) return kFailure;
  const std::uint32_t record = a->recordNumber;
  std::vector<NewRef> refs;
  if (!writeFreshHeader(to, format, a->memoBlockSize) || !copyValues(a, to, refs)) {
    fileio::close(to);
    fileio::remove(temp);
    (void)a->methods->goTo(a, record);
    return memoWriteError(a);
  }
  // The table with the new references, and the new memo file with it.
  MemoSwap swap(to, fileio::handleName(to), name);
  driver::TableRewrite w;
  std::size_t next = 0;
  const std::uint32_t width = referenceWidth(a);
  w.record = [&refs, &next, width](std::uint32_t r, std::uint8_t* bytes) {
    for (; next < refs.size() && refs[next].record == r; ++next)
      std::memcpy(bytes + refs[next].offset, refs[next].bytes, width);
    return true;
  };
  w.to = driver::areaRecordForm(a);
  w.version = a->header[driver::kHdrVersion];
  w.keepTail = true;
  w.companions = {&swap};
  const ErrCode rc = driver::rewriteTable(a, w);
  if (rc != 0 && a->memoHandle != to) {
    // Stopped before the commit: the old files stay.
    const std::string made = fileio::handleName(to);
    fileio::close(to);
    fileio::remove(made);
  }
  (void)a->methods->goTo(a, record);
  return rc;
}

}  // namespace orb::memo
