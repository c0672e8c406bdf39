// Memo pack: the live values copied, record by record, into a new memo file
// of the same format and block size, which then replaces the old one.
//
// Order of events, so that a failure before the swap leaves the table as it
// was: (1) build the new file "NAME.$MO" beside the old one through the
// engine's own write path, keeping the records untouched (each field's new
// reference is set aside); (2) write the new file's header and commit it;
// (3) remove the old file, rename the new one into its place and reopen it;
// (4) give the records their new references.
#include <cstring>

#include "driver/errors.h"
#include "host/error.h"
#include "host/file_io.h"
#include "memo/memo.h"
#include "memo/memo_engine.h"

namespace orb::memo {
namespace {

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

// Writes every record's memo values into the file `to`; the new references
// go to `refs` (only those that change), the records stay as they were.
bool copyValues(WorkArea* a, fileio::Handle to, std::vector<NewRef>& refs) {
  const MemoInterface& engine = *a->memoInterface;
  const std::uint8_t blank = engineFormat(a) == Format::kObt ? 0 : ' ';
  std::unique_ptr<AreaExtension> control;
  {
    OtherFile use(a, to, control);
    if (engine.loadHeader(a, 1) != 0) return false;
  }
  std::uint32_t count = 0;
  a->methods->recordCount(a, &count);
  for (std::uint32_t r = 1; r <= count; ++r) {
    std::uint16_t del = 0;
    if (a->methods->goTo(a, r) != 0 || a->methods->deleted(a, &del) != 0) return false;
    for (std::uint16_t i = 0; i < a->fieldCount; ++i) {
      if (a->fields[i].type != kFieldMemo) continue;
      const std::uint16_t offset = a->fieldOffsets[i];
      std::uint8_t* f = fieldBytes(a, offset);
      if (!f) continue;
      Value v = Value::memo("");
      (void)engine.get(a, offset, &v);
      std::uint8_t saved[kFieldWidth];
      std::memcpy(saved, f, kFieldWidth);
      std::memset(f, blank, kFieldWidth);
      bool ok;
      {
        OtherFile use(a, to, control);
        ok = engine.put(a, offset, &v) == 0;
      }
      NewRef ref{r, offset, {}};
      std::memcpy(ref.bytes, f, kFieldWidth);
      std::memcpy(f, saved, kFieldWidth);
      if (!ok) return false;
      if (std::memcmp(ref.bytes, saved, kFieldWidth) != 0) refs.push_back(ref);
    }
  }
  OtherFile use(a, to, control);
  // The last value's block is filled out, so the file is exactly the header
  // and the live blocks.
  if (const MemoControl* c = controlOf(a); c && engineFormat(a) == Format::kObt)
    if (!fileio::truncate(to, static_cast<std::uint64_t>(obt::nextFree(*c)) * a->memoBlockSize)) return false;
  return engine.flushHeader(a, 1) == 0 && fileio::commit(to);
}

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
  const std::string name = fileio::handleName(a->memoHandle);
  const std::string temp = memoFileName(name, ".$MO");
  const Format format = engineFormat(a);
  const std::uint16_t createMode = fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kShareCompat;
  const fileio::Handle to = driver::retryingOpen(a, temp, "", createMode, driver::kErrCreateMemo, true);
  if (to == fileio::kInvalidHandle) return kFailure;
  const std::uint32_t record = a->recordNumber;
  std::vector<NewRef> refs;
  if (!writeFreshHeader(to, format, a->memoBlockSize) || !copyValues(a, to, refs)) {
    fileio::close(to);
    fileio::remove(temp);
    (void)a->methods->goTo(a, record);
    return memoWriteError(a);
  }
  fileio::close(to);
  // The swap.
  a->memoControl.reset();
  fileio::close(a->memoHandle);
  a->memoHandle = fileio::kInvalidHandle;
  if (!fileio::remove(name) || !fileio::rename(temp, name)) {
    driver::raiseError(a, driver::kErrWrite, gen::kWrite, fileio::lastDosError(), 0, name);
    return kFailure;
  }
  const std::uint16_t mode = fileio::kShareDenyReadWrite | fileio::kReadWrite | fileio::kNoInherit;
  a->memoHandle = driver::retryingOpen(a, name, "", mode, driver::kErrOpenMemo, true);
  if (a->memoHandle == fileio::kInvalidHandle) return kFailure;
  if (engine.loadHeader(a, 1) != 0) return memoWriteError(a);
  for (const NewRef& ref : refs) {
    if (ErrCode rc = a->methods->goTo(a, ref.record)) return rc;
    std::uint16_t del = 0;
    if (ErrCode rc = a->methods->deleted(a, &del)) return rc;
    if (!a->recordHot)
      if (ErrCode rc = a->methods->goHot(a)) return rc;
    std::memcpy(a->recordBuffer.data() + ref.offset, ref.bytes, kFieldWidth);
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  return a->methods->goTo(a, record);
}

}  // namespace orb::memo
