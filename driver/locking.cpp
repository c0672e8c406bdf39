// Record, file and header locks of a work area; the record-lock list.
//
// Lock state of an area: fileLocked, appendLockRecord (the record the last
// releasing append locked, 0 = none) and the list of locked records in
// locking order (lockListHead .. lockListTail, lockCount nodes). A record is
// locked by the area when it is in the list or equals appendLockRecord.
#include "driver/locking.h"

#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "host/core/error.h"
#include "host/core/idle.h"

namespace orb::driver {

bool lockPrimitive(fileio::Handle h, std::uint32_t offset, std::uint32_t length) {
  if (fileio::lock(h, offset, length)) return true;
  return fileio::lastDosError() != fileio::kErrLockViolation;
}

void unlockRegion(fileio::Handle h, std::uint32_t offset, std::uint32_t length) {
  fileio::unlock(h, offset, length);
}

bool blockingLock(fileio::Handle h, std::uint32_t offset, std::uint32_t length) {
  for (unsigned attempt = 0;; ++attempt) {
    if (lockPrimitive(h, offset, length)) return true;
    idle::wait(attempt);
  }
}

namespace {

std::uint32_t recordOffset(std::uint32_t r) { return kLockBase + r; }

bool inList(const WorkArea* a, std::uint32_t r) {
  for (const LockNode* n = a->lockListHead; n; n = n->next)
    if (n->record == r) return true;
  return false;
}

void releaseAppendLock(WorkArea* a) {
  if (a->appendLockRecord) {
    unlockRegion(a->tableHandle, recordOffset(a->appendLockRecord), 1);
    a->appendLockRecord = 0;
  }
}

bool appendToList(WorkArea* a, std::uint32_t r) {
  LockNode* node = new (std::nothrow) LockNode;
  if (!node) return false;
  node->record = r;
  if (a->lockListTail) a->lockListTail->next = node;
  else a->lockListHead = node;
  a->lockListTail = node;
  ++a->lockCount;
  return true;
}

// Single attempt on r, then into the list. Returns 1 granted, 0 refused.
// The current record (r = 0) is the one a pending relation moves the area
// to, so the relation is settled before its number is taken.
std::uint16_t lockRecord(WorkArea* a, std::uint32_t r, bool releaseOthers) {
  if (!a->isShared) return 1;
  if (r == 0) {
    if (settle(a)) return 0;
    r = a->recordNumber;
  }
  if (inList(a, r) && r != a->appendLockRecord) return 1;
  bool takenOver = false;
  if (r != a->appendLockRecord) {
    if (settle(a)) return 0;
    if (releaseOthers) (void)unlock(a, 0);
  }
  if (a->appendLockRecord) {
    if (a->appendLockRecord == r) takenOver = true;
    else unlockRegion(a->tableHandle, recordOffset(a->appendLockRecord), 1);
    a->appendLockRecord = 0;
  }
  if (inList(a, r)) return 1;  // an append lock on a record already listed
  if (!takenOver && !lockPrimitive(a->tableHandle, recordOffset(r), 1)) return 0;
  if (!appendToList(a, r)) {
    unlockRegion(a->tableHandle, recordOffset(r), 1);
    return 0;
  }
  if (r == a->recordNumber && a->isPositioned) a->bufferValid = 0;
  return 1;
}

std::uint16_t lockFile(WorkArea* a) {
  if (!a->isShared || a->fileLocked) return 1;
  if (settle(a)) return 0;
  if (a->appendLockRecord || a->lockCount > 0) (void)unlock(a, 0);
  a->fileLocked = lockPrimitive(a->tableHandle, kFileLockOffset, kFileLockLength) ? 1 : 0;
  if (a->isPositioned) a->bufferValid = 0;
  else (void)a->methods->goTo(a, a->recordNumber);
  return a->fileLocked;
}

void freeList(WorkArea* a) {
  LockNode* n = a->lockListHead;
  while (n) {
    LockNode* next = n->next;
    unlockRegion(a->tableHandle, recordOffset(n->record), 1);
    delete n;
    n = next;
  }
  a->lockListHead = a->lockListTail = nullptr;
  a->lockCount = 0;
}

}  // namespace

bool isRecordLocked(const WorkArea* a, std::uint32_t record) {
  return (a->appendLockRecord != 0 && a->appendLockRecord == record) || inList(a, record);
}

ErrCode lock(WorkArea* a, LockInfo* info) {
  switch (info->method) {
    case kLockRecordRelease: info->result = lockRecord(a, info->record, true); return 0;
    case kLockRecordKeep: info->result = lockRecord(a, info->record, false); return 0;
    case kLockFile: info->result = lockFile(a); return 0;
    default: info->result = 0; return kFailure;
  }
}

namespace {

// Appends under the file lock write no header of their own: the count goes
// to the file, under the header lock, before the file lock is released, so a
// process that dies afterwards leaves a header that counts them.
ErrCode releaseFileLock(WorkArea* a, ErrCode rc) {
  if (a->headerDirty && headerLock(a)) {
    ErrCode hr = refreshRecordCount(a);
    if (hr == 0) hr = writeHeader(a);
    headerUnlock(a);
    if (rc == 0) rc = hr;
  }
  unlockRegion(a->tableHandle, kFileLockOffset, kFileLockLength);
  a->fileLocked = 0;
  return rc;
}

}  // namespace

ErrCode unlock(WorkArea* a, std::uint32_t r) {
  if (!a->isShared) return 0;
  if (r != 0 && a->lockCount == 0) {
    if (!a->fileLocked) return 0;
    return releaseFileLock(a, a->methods->goCold(a));
  }
  if (r != 0) {
    const ErrCode rc = a->methods->goCold(a);
    LockNode* prev = nullptr;
    LockNode* n = a->lockListHead;
    while (n && n->record != r) {
      prev = n;
      n = n->next;
    }
    if (!n) return rc;
    unlockRegion(a->tableHandle, recordOffset(r), 1);
    if (prev) prev->next = n->next;
    else a->lockListHead = n->next;
    if (a->lockListTail == n) a->lockListTail = prev;
    delete n;
    --a->lockCount;
    return rc;
  }
  const ErrCode rc = a->methods->goCold(a);
  releaseAppendLock(a);
  if (a->lockCount > 0) {
    freeList(a);
  } else if (a->fileLocked) {
    return releaseFileLock(a, rc);
  }
  return rc;
}

bool headerLock(WorkArea* a) { return blockingLock(a->tableHandle, kLockBase, 1); }
void headerUnlock(WorkArea* a) { unlockRegion(a->tableHandle, kLockBase, 1); }

ErrCode appendLocks(WorkArea* a, bool releaseLocks, bool* headerLocked) {
  *headerLocked = false;
  if (releaseLocks) {
    if (a->lockCount > 0) (void)unlock(a, 0);
    else releaseAppendLock(a);
  }
  // Both forms take the header lock and refresh the count, so that two
  // appending processes never choose the same record number; a refused
  // lock is reported with a retry offer.
  for (std::uint16_t tries = 1;; ++tries) {
    const bool locked = !a->fileLocked && headerLock(a);
    if (ErrCode rc = refreshRecordCount(a)) {
      if (locked) headerUnlock(a);
      return rc;
    }
    const std::uint32_t n = a->recordCount + 1;
    bool have = a->fileLocked || (releaseLocks && a->appendLockRecord == n) ||
                (!releaseLocks && isRecordLocked(a, n));
    if (!have && lockPrimitive(a->tableHandle, recordOffset(n), 1)) {
      if (releaseLocks) {
        a->appendLockRecord = n;
      } else if (!appendToList(a, n)) {
        unlockRegion(a->tableHandle, recordOffset(n), 1);
        if (locked) headerUnlock(a);
        return kFailure;
      }
      have = true;
    }
    if (have) {
      *headerLocked = locked;
      return 0;
    }
    if (locked) headerUnlock(a);
    const std::uint16_t answer = raiseError(a, kErrAppendLock, gen::kAppendLock, fileio::lastDosError(),
                                            kFlagRetry | kFlagDefault, {}, tries);
    if (answer != 1) return answer == 0 ? kFailure : answer;
  }
}

}  // namespace orb::driver
