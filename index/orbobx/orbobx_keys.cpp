// Key maintenance of every open tag (goHot captures the old keys, goCold
// removes and inserts) and the index lock protocol of shared files.
#include <algorithm>
#include <cstring>
#include <utility>

#include "driver/errors.h"
#include "driver/locking.h"
#include "driver/trigger_dispatch.h"
#include "host/core/error.h"
#include "host/core/idle.h"
#include "host/expr/expr.h"
#include "index/key_codec.h"
#include "index/leaf_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

namespace {
constexpr std::uint16_t kSubLockRefused = 13001, kSubLockHeader = 13002, kGenIndexLock = 680;

void reportLockError(OrderFile& f, std::uint16_t sub) {
  ErrorInfo e = indexError(sub, kGenIndexLock, f.tags.empty() ? f.name : f.tags[0]->name, "Index lock error!");
  e.osCode = fileio::lastDosError();
  (void)raiseIndexError(f.area, e);
}

// Waits for the region like every blocking lock of the driver family, but
// fails on any error other than a lock violation: pages are never read or
// changed as if the lock were held when the system could not grant it.
bool blockingLock(fileio::Handle h, std::uint32_t off, std::uint32_t len) {
  for (unsigned attempt = 0;; ++attempt) {
    if (fileio::lock(h, off, len)) return true;
    if (fileio::lastDosError() != fileio::kErrLockViolation) return false;
    idle::wait(attempt);
  }
}
}  // namespace

// The whole-file lock of the table does not stand in for the index lock:
// other processes may have changed the index before it was granted (the
// change counter must be reloaded) and will read it after it is released
// (the counter must be bumped and written back), so the protocol runs the
// same under FLOCK() as under RLOCK().
bool lockIndex(WorkArea* a, OrderFile& f, bool write) {
  if (!f.shared) return true;
  if (f.lockState != kUnlocked) {
    if (!(write && f.lockState == kReadLocked)) return true;
    fileio::unlock(f.handle, driver::kIndexReadOffset, driver::kIndexReadLength);
    f.lockState = kUnlocked;
  }
  bool ok = write ? blockingLock(f.handle, driver::kIndexWriteOffset, driver::kIndexWriteLength)
                  : blockingLock(f.handle, driver::kIndexReadOffset, driver::kIndexReadLength);
  if (!ok) {
    reportLockError(f, kSubLockRefused);
    return false;
  }
  if (!f.file->reloadCounters()) {
    write ? fileio::unlock(f.handle, driver::kIndexWriteOffset, driver::kIndexWriteLength) : fileio::unlock(f.handle, driver::kIndexReadOffset, driver::kIndexReadLength);
    reportLockError(f, kSubLockHeader);
    return false;
  }
  if (f.file->changeCounter() != f.savedCounter) {
    // Another process changed the file: nothing cached of it is current.
    (void)f.file->flush(true);
    f.file->cache().discardFile(f.handle);
    for (auto& t : f.tags) t->tree->invalidate();
    if (!a->recordHot) a->bufferValid = 0;
    f.savedCounter = f.file->changeCounter();
    ++f.foreignChanges;
    // It may have added or replaced tags too.
    if (!takeUpTags(a, f)) {
      write ? fileio::unlock(f.handle, driver::kIndexWriteOffset, driver::kIndexWriteLength) : fileio::unlock(f.handle, driver::kIndexReadOffset, driver::kIndexReadLength);
      reportLockError(f, kSubLockHeader);
      return false;
    }
  }
  f.lockState = write ? kWriteLocked : kReadLocked;
  return true;
}

void unlockIndex(WorkArea*, OrderFile& f, bool changed) {
  if (!f.shared || f.lockState == kUnlocked) return;
  if (changed && f.lockState == kWriteLocked) {
    // Other processes read the file as soon as the lock goes: a page or
    // counter that did not reach it is reported. The counter is bumped even
    // then, so that they read again what is on disk.
    bool written = f.file->flush(false);
    std::uint16_t os = written ? 0 : fileio::lastDosError();
    f.file->setChangeCounter(static_cast<std::uint16_t>(f.file->changeCounter() + 1));
    if (!f.file->writeCounters() && written) {
      written = false;
      os = fileio::lastDosError();
    }
    if (!written) reportWriteError(f, os);
    f.savedCounter = f.file->changeCounter();
  }
  if (f.lockState == kWriteLocked) fileio::unlock(f.handle, driver::kIndexWriteOffset, driver::kIndexWriteLength);
  else fileio::unlock(f.handle, driver::kIndexReadOffset, driver::kIndexReadLength);
  f.lockState = kUnlocked;
}

bool makeKey(WorkArea* a, OrderTag& t, std::vector<std::uint8_t>& out) {
  out.resize(t.L());
  if (t.fast.kind != FastKey::kNone && fieldsReadAsStored(a)) {
    // The evaluator would read the same bytes (a get trigger may change them).
    if (!a->bufferValid || a->pendingRelation) {
      Value tmp;
      (void)a->methods->getValue(a, t.fast.firstField, &tmp);
    }
    if (a->bufferValid && !a->pendingRelation && a->recordBuffer.size() >= t.fast.recordEnd) {
      buildFastKey(t.fast, a->recordBuffer.data(), out.data(), t.L());
      return true;
    }
  }
  Value v;
  if (expr::evaluate(t.keyBlock, v) != 0) {
    fatalInternalError(obx::kFatalKeyEval);
    return false;
  }
  // A null (a Visual FoxPro field that may be null) keys as the tag's fill:
  // blanks for text, zero bytes (below every number and date) otherwise, so
  // nulls sort first.
  if (v.isNil()) {
    std::fill(out.begin(), out.end(), t.tree->fill());
    return true;
  }
  if (obx::encodeKey(v, out) == 0) {
    fatalInternalError(obx::kFatalKeyEval);
    return false;
  }
  return true;
}

bool forHolds(WorkArea*, OrderTag& t) {
  if (t.forBlock.isNil()) return true;
  Value v;
  return expr::evaluate(t.forBlock, v) == 0 && v.asLogical();
}

std::uint32_t positionOnRecord(WorkArea* a, OrderTag& t) {
  t.tree->setTableRecords(a->recordCount);
  if (!a->isPositioned) { t.tree->invalidate(); return 0; }
  // A free-format tag's keys do not come from the record: scan for its entry.
  if (t.freeFormat()) return findRecordByScan(t, a->recordNumber, false);
  if (!makeKey(a, t, t.newKey)) return 0;
  std::uint32_t r = t.tree->findKeyRecord(t.newKey.data(), a->recordNumber);
  return r ? r : t.tree->currentRecord();
}

namespace {
// Pages one key change may add to a tag: a split at every level up to a new
// root, for trees deeper than any table's key count makes them.
constexpr std::uint64_t kPagesPerKeyChange = 24;
constexpr std::uint64_t kReserveStep = 64u << 10;

// Room on disk for every page the key changes may add, asked for before any
// tag of the file changes: a full disk then refuses the record write (the
// record stays hot) instead of leaving tree pages the file cannot hold.
bool reserveForKeys(OrderFile& f) {
  const std::uint64_t next = f.file->nextPage();
  const std::uint64_t need = next + kPagesPerKeyChange * obx::kPage * f.tags.size();
  if (need <= f.reservedEnd) return true;
  const std::uint64_t from = std::max(f.reservedEnd, next);
  for (const std::uint64_t end : {need + kReserveStep, need})
    if (fileio::reserve(f.handle, from, end)) {
      f.reservedEnd = end;
      return true;
    }
  reportWriteError(f, fileio::lastDosError());
  return false;
}
}  // namespace

// A shared append writes its record and the count at once, before the
// record goes cold and gets its keys: room for their pages is made sure of
// first, under each shared file's write lock (its end is known only there),
// so that a full disk refuses the append before the table changes.
ErrCode reserveForSharedAppend(WorkArea* a) {
  if (!a->indexState) return kSuccess;
  for (auto& f : stateOf(a).files) {
    if (!f->shared) continue;
    if (!lockIndex(a, *f, true)) return kFailure;
    const bool room = reserveForKeys(*f);
    unlockIndex(a, *f, false);
    if (!room) return kFailure;
  }
  return kSuccess;
}

ErrCode refuseKey(WorkArea* a, const std::string& tagName) {
  ErrorInfo e = indexError(1026, gen::kDataWidth, tagName, kKeyDoesNotFit);
  (void)raiseIndexError(a, e);
  return kFailure;
}

namespace {
// The keys of a tag taken up while the record was hot: the old key from
// the record as it was (the other process's build may or may not have
// seen it, so its removal may find nothing), the new one from the record.
void takeUpKeys(WorkArea* a, OrderTag& t) {
  IndexState& st = stateOf(a);
  t.oldRecord = 0;
  t.keyMade = false;
  if (st.coldImage.size() == a->recordBuffer.size() && !(t.creationFlags & (obx::kTagFreeFormat | obx::kTagCustom))) {
    std::swap(st.coldImage, a->recordBuffer);
    if (forHolds(a, t) && makeKey(a, t, t.oldKey)) t.oldRecord = a->recordNumber;
    std::swap(st.coldImage, a->recordBuffer);
  }
  if (t.freeFormat()) return;
  t.insertNew = forHolds(a, t);
  t.keyMade = makeKey(a, t, t.newKey);
  // A key that does not fit is not inserted: the record is written.
  if (t.insertNew && t.keyMade && !obx::keyFits(t.newKey.data(), t.L(), t.tree->fill())) t.insertNew = false;
}

// A shared table opened before its structural index existed: once another
// process has built one, this process's record changes are keyed into it
// too (its tags are taken up: the old keys come from the record as it was).
void adoptStructural(WorkArea* a, IndexState& st) {
  if (!a->isShared || !driverSettings().structuralAutoOpen || st.structuralError) return;
  for (auto& f : st.files)
    if (f->structural) return;
  if (!fileio::exists(structuralName(a))) return;
  const std::uint16_t focus = a->currentOrder;
  if (OrderFile* f = openIndexFile(a, "", false))
    for (auto& t : f->tags) t->takenUp = true;
  a->currentOrder = focus;
}
}  // namespace

ErrCode goHot(WorkArea* a) {
  if (ErrCode rc = superTable().goHot(a)) return rc;
  if (!a->indexState) return 0;
  stateOf(a).keysWritten = false;
  if (a->isShared) stateOf(a).coldImage = a->recordBuffer;
  for (auto& f : stateOf(a).files)
    for (auto& t : f->tags) {
      t->oldRecord = 0;
      t->takenUp = false;  // its old key is made here
      if ((t->creationFlags & (obx::kTagFreeFormat | obx::kTagCustom)) || !forHolds(a, *t)) continue;
      if (!makeKey(a, *t, t->oldKey)) continue;
      t->oldRecord = a->recordNumber;
    }
  return 0;
}

ErrCode goCold(WorkArea* a) {
  if (!a->indexState) return superTable().goCold(a);
  IndexState& st = stateOf(a);
  if (!a->recordHot) st.keysWritten = false;  // whatever made it cold, the next hot record is new
  if (a->recordHot) adoptStructural(a, st);
  if (!a->recordHot || st.files.empty()) return superTable().goCold(a);
  // The update event comes before any key changes; its answer is not used.
  if (a->triggersActive && a->orderCount != 0 &&
      driver::dispatchTrigger(a, driver::kEventUpdate, a->areaNumber, 0, nullptr) == driver::kAnswerAreaClosed)
    return kFailure;
  if (!a->recordHot || st.files.empty()) {  // the trigger wrote the record, or closed the indexes
    if (!a->recordHot) st.keysWritten = false;
    return superTable().goCold(a);
  }
  const bool appended = a->recordAppended && !st.keysWritten;
  auto untouched = [&](const OrderTag& t) { return (t.creationFlags & 0x0E) && (appended || t.oldRecord == 0); };
  // The new keys first: a key that no leaf entry can hold refuses the write
  // (the record stays hot) before any tag has changed.
  for (auto& f : st.files)
    for (auto& t : f->tags) {
      t->keyMade = false;
      if (untouched(*t)) continue;
      t->insertNew = forHolds(a, *t);
      if (!makeKey(a, *t, t->newKey)) continue;
      t->keyMade = true;
      if (t->insertNew && !obx::keyFits(t->newKey.data(), t->L(), t->tree->fill())) return refuseKey(a, t->name);
    }
  // Room for the new pages, in every exclusive file before any changes (a
  // shared file's end is known only under its lock, below).
  for (auto& f : st.files)
    if (!f->shared && !reserveForKeys(*f)) return kFailure;
  for (auto& f : st.files) {
    if (!lockIndex(a, *f, true)) continue;
    if (f->shared && !reserveForKeys(*f)) {
      unlockIndex(a, *f, false);
      return kFailure;
    }
    bool changed = false;
    for (auto& t : f->tags) {
      if (t->takenUp) takeUpKeys(a, *t);
      obx::TagTree& tree = *t->tree;
      tree.setTableRecords(a->recordCount);
      if (untouched(*t)) {
        t->oldRecord = 0;
        continue;
      }
      if (!t->keyMade) continue;
      const bool insertNew = t->insertNew;
      const bool tookUp = std::exchange(t->takenUp, false);
      if ((!appended || tookUp) && t->oldRecord != 0) {
        if (insertNew && t->oldKey == t->newKey && !tookUp) continue;
        changed = true;
        if (tree.remove(t->oldKey.data(), a->recordNumber) != kSuccess && !tree.unique() &&
            !(t->creationFlags & 0x03) && !tookUp)
          fatalInternalError(obx::kFatalTreeUpdate);
      }
      if (insertNew) {
        changed = true;
        if (tree.insert(t->newKey.data(), a->recordNumber) != kSuccess) fatalInternalError(obx::kFatalTreeUpdate);
      }
      t->oldRecord = insertNew ? a->recordNumber : 0;
      if (insertNew) t->oldKey = t->newKey;
      tree.invalidate();
    }
    unlockIndex(a, *f, changed);
  }
  st.keysWritten = true;
  const ErrCode rc = superTable().goCold(a);
  if (!a->recordHot) st.keysWritten = false;
  return rc;
}

// Writes back every index file's changed pages (and an exclusive file's
// header); a file that cannot be written is reported and fails the flush.
ErrCode flush(WorkArea* a) {
  ErrCode rc = superTable().flush(a);
  if (a->indexState)
    for (auto& f : stateOf(a).files) {
      bool written = f->file->flush(false);
      if (written && !f->shared && f->file->headerChanged()) written = f->file->writeHeader();
      if (!written) {
        reportWriteError(*f, fileio::lastDosError());
        rc = kFailure;
      }
    }
  return rc;
}

}  // namespace orb::orbobx
