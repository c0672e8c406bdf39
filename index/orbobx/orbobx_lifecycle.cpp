// The index driver around the table's lifecycle: open (with the structural
// index), close, pack and zap (cut the table file, rebuild every tag) and
// sort (natural order unless asked to keep the controlling order). Each
// clears the driver's last-error code on entry.
#include "driver/errors.h"
#include "driver/table_access.h"
#include "driver/trigger_dispatch.h"
#include "driver/vfp_format.h"
#include "host/rdd/areas.h"
#include "host/core/error.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

ErrCode methodOrderListClear(WorkArea*);

DriverSettings& driverSettings() {
  static DriverSettings s;
  return s;
}

namespace {

constexpr std::uint16_t kSubNoStructural = 690;
constexpr std::uint16_t kGenNoStructural = 1003;
constexpr std::size_t kHdrStructuralHint = 28;  // two bytes of the table header

// Opens the structural index when it exists. A missing one is an error only
// when the table's header says it has one and the setting requires it.
void openStructural(WorkArea* a, bool hinted) {
  std::uint16_t& failed = stateOf(a).structuralError;
  for (std::uint16_t tries = 1;; ++tries) {
    std::uint16_t sub = 0;
    failed = 0;
    if (openIndexFile(a, "", true, &sub)) {
      a->currentOrder = 0;
      return;
    }
    failed = sub;
    if (sub != driver::kLastOpenFailed) return;  // exists but damaged: reported already
    if (fileio::exists(structuralName(a))) return;  // there but not openable: reported already
    failed = 0;
    std::uint16_t os = fileio::lastDosError();
    driver::setLastError(0);
    if (!hinted || !driverSettings().structuralRequired) return;
    ErrorInfo e;
    e.severity = kSeverityWarning;
    e.genCode = kGenNoStructural;
    e.subCode = kSubNoStructural;
    e.osCode = os;
    e.flags = kFlagRetry | kFlagDefault;
    e.tries = tries;
    e.description = "Cannot open structural index!";
    e.fileName = structuralName(a);
    if (raiseIndexError(a, e) != 1) return;
  }
}

ErrCode open(WorkArea* a, OpenInfo* info) {
  driver::setLastError(0);
  if (ErrCode rc = superTable().open(a, info)) return rc;
  if (a->tableHandle == fileio::kInvalidHandle) return 0;  // a pre-open trigger refused
  stateOf(a);
  if (a->isShared) {
    // Without file-sharing support the table is as good as exclusive.
    if (fileio::lock(a->tableHandle, 1, 1)) fileio::unlock(a->tableHandle, 1, 1);
    else if (fileio::lastDosError() == fileio::kErrInvalidFunction) a->isShared = 0;
  }
  // In a Visual FoxPro table these bytes are its table flags and code page:
  // no hint of an OBX file there.
  const bool hinted = !driver::vfp::isVfp(a) &&
                      (a->header[kHdrStructuralHint] != 0 || a->header[kHdrStructuralHint + 1] != 0);
  if (a->hasMemo) {
    const MemoInterface& memo = driver::memoOf(a);
    if (memo.loadHeader) (void)memo.loadHeader(a, 1);
  }
  if (driverSettings().structuralAutoOpen) openStructural(a, hinted);
  if (a->triggersActive) {
    // The host enters the area in its table only when the open returns; the
    // trigger reaches its table as the current area, as at the pre-open event.
    areas::TemporaryEntry entry(info->areaNumber, a);
    if (driver::dispatchTrigger(a, driver::kEventPostUse, areas::currentNumber(), 0, nullptr) ==
        driver::kAnswerAreaClosed)
      return kFailure;
  }
  return 0;
}

// A hot record whose key changes were refused (no room for the pages they
// need) is not written behind its tags' back when the table closes: the
// change was never acknowledged, and writing it would leave tags without its
// keys. An exclusive append is taken back; a shared one is in the file and
// counted already, so it stays (the checker then names its missing keys and
// a reindex mends them).
void abandonUnkeyedRecord(WorkArea* a) {
  if (!a->recordHot || stateOf(a).keysWritten) return;
  if (a->recordAppended) {
    if (a->isShared) return;
    a->recordCount -= 1;
    a->recordNumber = a->recordCount + 1;
    a->isPositioned = 0;
    a->isEof = 1;
  }
  a->recordHot = a->recordAppended = 0;
  a->bufferValid = 0;
}

ErrCode close(WorkArea* a) {
  driver::setLastError(0);
  ErrCode rc = kSuccess;
  if (a->indexState) {
    if (methodOrderListClear(a) != kSuccess) {
      rc = kFailure;
      abandonUnkeyedRecord(a);
    }
    auto& s = stateOf(a);
    while (!s.files.empty())
      if (closeIndexFile(a, s.files.back().get()) != kSuccess) rc = kFailure;
  }
  a->orderCount = 0;
  a->currentOrder = 0;
  if (superTable().close(a) != kSuccess) rc = kFailure;
  return rc;
}

// After zap: the table file ends one byte past the records (room
// for the end mark), then every tag is rebuilt.
ErrCode afterShrink(WorkArea* a) {
  if (driver::cutAfterRecords(a) != kSuccess) return kFailure;
  return orderListRebuild(a);
}

}  // namespace

ErrCode rewriteWithIndexes(WorkArea* a, driver::TableRewrite w) {
  driver::setLastError(0);
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  IndexRebuild indexes;
  w.companions.insert(w.companions.begin(), &indexes);
  if (driver::rewriteTable(a, w) != kSuccess) return kFailure;
  return a->methods->goTop(a);
}

namespace {

// The packed table and its rebuilt index files replace the old ones in one
// commit.
ErrCode pack(WorkArea* a) {
  driver::setLastError(0);
  if (a->isShared) return superTable().pack(a);  // refused there
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  IndexRebuild indexes;
  if (driver::packTable(a, {&indexes}) != kSuccess) return kFailure;
  return a->methods->goTop(a);
}

ErrCode zap(WorkArea* a) {
  driver::setLastError(0);
  return superTable().zap(a) ? kFailure : afterShrink(a);
}

ErrCode sort(WorkArea* a, SortInfo* info) {
  driver::setLastError(0);
  const std::uint16_t keep = a->currentOrder;
  if (!driverSettings().keepOrder) a->currentOrder = 0;
  const ErrCode rc = superTable().sort(a, info);
  a->currentOrder = keep;
  driverSettings().keepOrder = false;
  if (OrderTag* t = controlling(a)) t->tree->invalidate();
  return rc;
}

}  // namespace

std::uint16_t structuralOpenError(WorkArea* a) { return a->indexState ? stateOf(a).structuralError : 0; }

ErrCode methodOpen(WorkArea* a, OpenInfo* i) { return open(a, i); }
ErrCode methodClose(WorkArea* a) { return close(a); }
ErrCode methodPack(WorkArea* a) { return pack(a); }
ErrCode methodZap(WorkArea* a) { return zap(a); }
ErrCode methodSort(WorkArea* a, SortInfo* i) { return sort(a, i); }

}  // namespace orb::orbobx
