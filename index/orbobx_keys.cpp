// Key maintenance of every open tag (goHot captures the old keys, goCold
// removes and inserts) and the index lock protocol of shared files.
#include <cstring>
#include <thread>

#include "driver/errors.h"
#include "host/error.h"
#include "host/expr.h"
#include "index/key_codec.h"
#include "index/orbobx.h"
#include "index/orbobx_state.h"

namespace orb::orbobx {

namespace {
constexpr std::uint32_t kReadRegion = 999999999u, kReadLength = 1;
// The write region covers bytes 999999998 and 999999999 and so overlaps the read byte, which keeps
// a writer and a reader out of each other's way.
constexpr std::uint32_t kWriteRegion = 999999998u, kWriteLength = 2;
constexpr std::uint16_t kSubLockRefused = 13001, kSubLockHeader = 13002, kGenIndexLock = 680;

void reportLockError(OrderFile& f, std::uint16_t sub) {
  ErrorInfo e = indexError(sub, kGenIndexLock, f.tags.empty() ? f.name : f.tags[0]->name, "Index lock error!");
  e.osCode = fileio::lastDosError();
  launchError(e);
}

// Waits without a limit while another holder has the region, trying again every 200 microseconds.
// Any other system error ends the wait with false.
bool blockingLock(fileio::Handle h, std::uint32_t off, std::uint32_t len) {
  for (;;) {
    if (fileio::lock(h, off, len)) return true;
    if (fileio::lastDosError() != fileio::kErrLockViolation) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
}  // namespace

bool lockIndex(WorkArea* a, OrderFile& f, bool write) {
  // An unshared file, or a table locked as a whole, takes no region and leaves lockState alone;
  // unlockIndex makes the same test, so the pair stays balanced.
  if (!f.shared || a->fileLocked) return true;
  if (f.lockState != kUnlocked) {
    // A held lock is reused unless a reader now wants to write. The read byte is given up first
    // because the write region includes it; another process may write in that gap, so the counter
    // check below must run again.
    if (!(write && f.lockState == kReadLocked)) return true;
    fileio::unlock(f.handle, kReadRegion, kReadLength);
    f.lockState = kUnlocked;
  }
  bool ok = write ? blockingLock(f.handle, kWriteRegion, kWriteLength)
                  : blockingLock(f.handle, kReadRegion, kReadLength);
  if (!ok) {
    reportLockError(f, kSubLockRefused);
    return false;
  }
  if (!f.file->reloadCounters()) {
    write ? fileio::unlock(f.handle, kWriteRegion, kWriteLength) : fileio::unlock(f.handle, kReadRegion, kReadLength);
    reportLockError(f, kSubLockHeader);
    return false;
  }
  if (f.file->changeCounter() != f.savedCounter) {
    // Another process changed the file: nothing cached of it is current.
    (void)f.file->flush(true);
    f.file->cache().discardFile(f.handle);
    for (auto& t : f.tags) t->tree->invalidate();
    // The record buffer is dropped along with the cached pages, but a hot record's buffer holds
    // changes not yet written and must stay.
    if (!a->recordHot) a->bufferValid = 0;
    f.savedCounter = f.file->changeCounter();
    ++f.foreignChanges;
  }
  f.lockState = write ? kWriteLocked : kReadLocked;
  return true;
}

void unlockIndex(WorkArea* a, OrderFile& f, bool changed) {
  if (!f.shared || a->fileLocked || f.lockState == kUnlocked) return;
  if (changed && f.lockState == kWriteLocked) {
    (void)f.file->flush(false);
    // Pages are flushed before the counter moves, and both happen while the lock is held. The
    // counter wraps from 65535 to 0, which lockIndex still notices as it tests only for
    // inequality. Saving the new value keeps this process from discarding its own cache at the
    // next lock.
    f.file->setChangeCounter(static_cast<std::uint16_t>(f.file->changeCounter() + 1));
    (void)f.file->writeCounters();
    f.savedCounter = f.file->changeCounter();
  }
  if (f.lockState == kWriteLocked) fileio::unlock(f.handle, kWriteRegion, kWriteLength);
  else fileio::unlock(f.handle, kReadRegion, kReadLength);
  f.lockState = kUnlocked;
}

bool makeKey(WorkArea* a, OrderTag& t, std::vector<std::uint8_t>& out) {
  out.resize(t.L());
  if (t.fast.kind != FastKey::kNone && fieldsReadAsStored(a)) {
    // The evaluator would read the same bytes (a get trigger may change them).
    if (!a->bufferValid || a->pendingRelation) {
      // The value is thrown away; the read is made for its effect on the buffer and the pending
      // relation, which are tested again below before the fast path is taken.
      Value tmp;
      (void)a->methods->getValue(a, t.fast.firstField, &tmp);
    }
    if (a->bufferValid && !a->pendingRelation && a->recordBuffer.size() >= t.fast.recordEnd) {
      buildFastKey(t.fast, a->recordBuffer.data(), out.data(), t.L());
      return true;
    }
  }
  Value v;
  if (expr::evaluate(t.keyBlock, v) != 0 || obx::encodeKey(v, out) == 0) {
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
  // Without an exact match the result is the record where the search left the tree, so callers
  // must compare it with the area's record.
  return r ? r : t.tree->currentRecord();
}

ErrCode goHot(WorkArea* a) {
  if (ErrCode rc = superTable().goHot(a)) return rc;
  if (!a->indexState) return 0;
  for (auto& f : stateOf(a).files)
    for (auto& t : f->tags) {
      // Zero marks a record without a key in this tag, and stays when the FOR condition or the key
      // expression fails. The old key has to be taken here, before the fields change, as goCold
      // needs it to find the entry to remove.
      t->oldRecord = 0;
      if ((t->creationFlags & (obx::kTagFreeFormat | obx::kTagCustom)) || !forHolds(a, *t)) continue;
      if (!makeKey(a, *t, t->oldKey)) continue;
      t->oldRecord = a->recordNumber;
    }
  return 0;
}

ErrCode goCold(WorkArea* a) {
  if (!a->recordHot || !a->indexState || stateOf(a).files.empty()) return superTable().goCold(a);
  for (auto& f : stateOf(a).files) {
    if (!lockIndex(a, *f, true)) continue;
    bool changed = false;
    for (auto& t : f->tags) {
      obx::TagTree& tree = *t->tree;
      tree.setTableRecords(a->recordCount);
      // Under these flags an appended record, or one that had no key before, is not entered; only
      // an existing entry is followed through a change.
      if ((t->creationFlags & 0x0E) && (a->recordAppended || t->oldRecord == 0)) {
        t->oldRecord = 0;
        continue;
      }
      bool insertNew = forHolds(a, *t);
      // The new key is made before the old one is removed, so a failing expression leaves the
      // tag's entries as they were.
      if (!makeKey(a, *t, t->newKey)) continue;
      if (!a->recordAppended && t->oldRecord != 0) {
        // With the key unchanged and the condition still true the tree is left alone. If the
        // condition has turned false, the old entry is removed and none inserted.
        if (insertNew && t->oldKey == t->newKey) continue;
        changed = true;
        // A unique tag may hold this key for another record, so finding nothing to remove is
        // normal there and not fatal.
        if (tree.remove(t->oldKey.data(), a->recordNumber) != kSuccess && !tree.unique() &&
            !(t->creationFlags & 0x03))
          fatalInternalError(obx::kFatalTreeUpdate);
      }
      if (insertNew) {
        changed = true;
        if (tree.insert(t->newKey.data(), a->recordNumber) != kSuccess) fatalInternalError(obx::kFatalTreeUpdate);
      }
      t->oldRecord = insertNew ? a->recordNumber : 0;
      tree.invalidate();
    }
    unlockIndex(a, *f, changed);
  }
  return superTable().goCold(a);
}

ErrCode flush(WorkArea* a) {
  ErrCode rc = superTable().flush(a);
  if (a->indexState)
    for (auto& f : stateOf(a).files) {
      (void)f->file->flush(false);
      if (!f->shared && f->file->headerChanged()) (void)f->file->writeHeader();
    }
  return rc;
}

}  // namespace orb::orbobx
