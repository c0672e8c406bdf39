// Memo pack: the live values copied, record by record, into a new memo file
// of the same format and block size, which then replaces the old one.
//
// Order of events, so that a memo file is in place under the name at every
// moment and a failure at any step leaves the records' references matching
// the file in place: (1) build the new file "NAME.$MO" beside the old one
// through the engine's own write path, keeping the records untouched (each
// field's new reference is set aside); (2) write the new file's header and
// commit it; (3) give the old file a second name, "NAME.$MB"; (4) put the
// new file in the old one's place in one step and reopen it; (5) give the
// records their new references and write the table back and commit it;
// (6) remove "NAME.$MB". A failure in (5) puts the old references and then
// the old file back. A process killed between (4) and the end of (5) leaves
// the new file in place and the old one as "NAME.$MB", with the table's
// references (some or all) still those of the old file.
#include <cstring>

#include "driver/errors.h"
#include "driver/vfp_format.h"
#include "driver/file_open.h"
#include "memo/memo.h"
#include "memo/memo_engine.h"

namespace orb::memo {
namespace {

// The last error a memo read sets when the value it was asked for is damaged.
constexpr std::uint16_t kLastDamagedValue = 630;

struct NewRef {
  std::uint32_t record;
  std::uint16_t offset;
  std::uint8_t bytes[kFieldWidth];
  std::uint8_t old[kFieldWidth];  // the reference into the old file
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
      std::memcpy(saved, f, kFieldWidth);
      std::memset(f, blank, kFieldWidth);
      bool ok;
      {
        OtherFile use(a, to, control);
        ok = engine.put(a, offset, &v) == 0;
      }
      NewRef ref{r, offset, {}, {}};
      std::memcpy(ref.bytes, f, kFieldWidth);
      std::memcpy(ref.old, saved, kFieldWidth);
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

// Gives each record in `refs` its new reference (or its old one), then
// writes the table back and commits it.
ErrCode setReferences(WorkArea* a, const std::vector<NewRef>& refs, bool toNew) {
  for (const NewRef& ref : refs) {
    if (ErrCode rc = a->methods->goTo(a, ref.record)) return rc;
    std::uint16_t del = 0;
    if (ErrCode rc = a->methods->deleted(a, &del)) return rc;
    if (!a->recordHot)
      if (ErrCode rc = a->methods->goHot(a)) return rc;
    std::memcpy(a->recordBuffer.data() + ref.offset, toNew ? ref.bytes : ref.old, kFieldWidth);
  }
  return a->methods->flush(a);
}

// Closes the area's memo file and opens the one now under `name`; false
// when it does not open or its header does not load (reported).
bool reopen(WorkArea* a, const std::string& name) {
  a->memoControl.reset();
  if (a->memoHandle != fileio::kInvalidHandle) fileio::close(a->memoHandle);
  const std::uint16_t mode = fileio::kShareDenyReadWrite | fileio::kReadWrite | fileio::kNoInherit;
  a->memoHandle = driver::retryingOpen(a, name, "", mode, driver::kErrOpenMemo, true);
  if (a->memoHandle == fileio::kInvalidHandle) return false;
  if (a->memoInterface->loadHeader(a, 1) == 0) return true;
  (void)memoWriteError(a);
  return false;
}

}  // namespace

ErrCode pack(WorkArea* a) {
  if (!a->hasMemo || a->memoHandle == fileio::kInvalidHandle) return 0;
  // The references of a Visual FoxPro table are binary: its memo file is
  // left as it is (its values stay readable; freed blocks are not reused).
  if (driver::vfp::isVfp(a)) {
    driver::raiseDescribed(a, kSeverityError, driver::kErrVersion, gen::kUnsupported,
                           "memo pack of a Visual FoxPro table is not done here", fileio::handleName(a->memoHandle));
    return kFailure;
  }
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
  // An old file kept by a pack that was killed before the records' new
  // references were committed: some values may be found only in it, so no
  // pack runs (and replaces it) until someone has looked.
  const std::string aside = memoFileName(name, ".$MB");
  if (fileio::exists(aside)) {
    driver::raiseError(a, driver::kErrWrite, gen::kWrite, fileio::kErrAccessDenied, 0, aside);
    return kFailure;
  }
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
  // The swap. The old file keeps a second name until the records' new
  // references are on disk, so it can come back.
  a->memoControl.reset();
  fileio::close(a->memoHandle);
  a->memoHandle = fileio::kInvalidHandle;
  const bool linked = fileio::link(name, aside);
  const bool swapped = linked && fileio::replace(temp, name);
  const std::uint16_t os = fileio::lastDosError();
  if (!swapped) {
    fileio::remove(temp);
    if (linked) fileio::remove(aside);
    (void)reopen(a, name);
    (void)a->methods->goTo(a, record);
    driver::raiseError(a, driver::kErrWrite, gen::kWrite, os, 0, linked ? name : aside);
    return kFailure;
  }
  if (!reopen(a, name) || setReferences(a, refs, true) != 0) {
    // The old references and then the old file go back; the error of the
    // step that failed has been reported.
    const bool back = setReferences(a, refs, false) == 0 && fileio::replace(aside, name);
    (void)reopen(a, name);
    (void)a->methods->goTo(a, record);
    if (!back) driver::raiseError(a, driver::kErrWrite, gen::kWrite, fileio::lastDosError(), 0, name);
    return kFailure;
  }
  fileio::remove(aside);
  return a->methods->goTo(a, record);
}

}  // namespace orb::memo
