/*
 * Speeds up a work area's filter by testing records against a bitmap built from its indexes before
 * reading them. q7Init keeps the driver's method table as the super table and puts the functions
 * here in front of it. skipFilter builds the bitmap on the first skip after a filter is set, walks
 * it, and falls back to the super method when there is none to use. goCold corrects the bits of
 * written records. setCommandFilter lays a command's bitmap over the area's own filter until
 * restoreCommandFilter puts the saved state back.
 */
#include "optimizer/area_filter.h"

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/core/settings.h"
#include "optimizer/filter_build.h"
#include "host/rdd/scan_interface.h"

namespace orb::optimizer {

namespace {

constexpr std::uint16_t kFilterNone = kLevelNone;

// One table for all areas; it holds the driver's methods once q7Init has run.
MethodTable& superTable() {
  static MethodTable t;
  return t;
}

// Null when the area has no state or one of another type; unlike areaFilter, this creates none.
AreaFilter* existing(WorkArea* a) { return a ? dynamic_cast<AreaFilter*>(a->optimizerState.get()) : nullptr; }

// A bitmap the area does not own lives on and only loses its link to the area. The pointer ends
// null either way, so a second call does nothing.
void destroyOwned(RecordBitmap*& b) {
  if (b && b->owner == kOwnerArea) (void)bitmaps().destroy(b);
  else if (b) b->ownerArea = nullptr;
  b = nullptr;
}

void reset(AreaFilter& f) {
  destroyOwned(f.filterBitmap);
  f.filterRest = Value();
  f.commandRest = Value();
  f.filterCheckDeleted = 1;
  f.filterState = kFilterUnanalysed;
  // The save holds a plain pointer, so its bitmap must be given up before the save goes.
  if (f.commandSave) destroyOwned(f.commandSave->filterBitmap);
  f.commandSave.reset();
  f.filterBypass = 1;
}

// The optimized filter is given up: the host filters the slow way.
void dropOptimized(AreaFilter& f) {
  destroyOwned(f.filterBitmap);
  f.filterRest = Value();
  f.filterCheckDeleted = 1;
  // With the bypass set and the state at none, skipFilter does not try the analysis again; setting
  // a filter starts it anew.
  f.filterState = kFilterNone;
  f.filterBypass = 1;
}

// The scans of one build see the indexes at one moment: their shared files
// stay read-locked from the first scan to the last.
class HeldIndexes {
 public:
  explicit HeldIndexes(WorkArea* a) : a_(a) { ok = a_->scanInterface->holdIndexes(a_, true); }
  // Runs even when the hold failed, so users only have to test ok before they scan.
  ~HeldIndexes() { (void)a_->scanInterface->holdIndexes(a_, false); }
  HeldIndexes(const HeldIndexes&) = delete;
  HeldIndexes& operator=(const HeldIndexes&) = delete;
  bool ok;

 private:
  WorkArea* a_;
};

// No block rejects nothing. An evaluation error rejects the record, and a result that is not
// logical lets it through.
bool rejects(const Value& block) {
  if (block.isNil()) return false;
  Value v;
  if (expr::evaluate(block, v) != 0) return true;
  return v.isLogical() && !v.asLogical();
}

std::uint16_t moveTo(WorkArea* a, std::uint32_t r) {
  return a->scanInterface ? a->scanInterface->gotoRecord(a, r) : static_cast<std::uint16_t>(superTable().goTo(a, r));
}

// The next record of the bitmap in direction d, in the controlling order
// when a scan is open on it.
std::uint32_t nextCandidate(RecordBitmap& bm, ScanInterface* scan, ScanResult* sr, int d) {
  // Without a scan the bitmap's own cursor is stepped, so it must have been set to the area's
  // record. With one, keys are stepped and records without a set bit are passed over.
  if (!sr) return bm.step(d >= 0 ? 1 : -1);
  for (;;) {
    if (scan->step(d >= 0 ? 1 : -1) != 0 || sr->eof || sr->atStart) return 0;
    if (bm.test(sr->recno) == 1) return sr->recno;
  }
}

// The first record at or after (d < 0: before) the area's record that the
// bitmap admits and the remainders and the deletion check accept; 0 = none.
// From the top (GO TOP) the controlling order's walk starts at its first
// key, so the record the area stands on is not read to find its key.
ErrCode filteredSearch(WorkArea* a, AreaFilter& f, int d, bool fromTop, std::uint32_t& out) {
  out = 0;
  RecordBitmap& bm = *f.filterBitmap;
  ScanInterface* scan = a->scanInterface;
  ScanResult* sr = nullptr;
  if (scan && scan->hasControllingOrder(a)) {
    sr = scan->openScan(a, 0, 0, true, true);
    if (!sr) {
      setLastError(kScanFailed);
      return kFailure;
    }
  }
  bm.setCursor(a->recordNumber);
  std::uint32_t r = a->recordNumber;
  if (sr && fromTop && d > 0) {
    if (scan->first() != 0) {
      scan->closeScanKeep();
      setLastError(kScanFailed);
      return kFailure;
    }
    r = sr->eof ? 0 : sr->recno;
  }
  // The starting record is a candidate itself; a step is made only when its bit is not set.
  if (r != 0 && bm.test(r) != 1) r = nextCandidate(bm, scan, sr, d);
  const bool deletion = settings().deleted && f.filterCheckDeleted;
  // With no remainder and no deletion check the bitmap alone decides, and no record is read.
  if (!f.filterRest.isNil() || !f.commandRest.isNil() || deletion) {
    ErrCode rc = 0;
    while (r != 0) {
      if ((rc = moveTo(a, r)) != 0) break;
      bool rejected = rejects(f.filterRest) || rejects(f.commandRest);
      if (!rejected && deletion) {
        std::uint16_t del = 0;
        if ((rc = a->methods->deleted(a, &del)) != 0) break;
        rejected = del != 0;
      }
      if (!rejected) break;
      // Unless bitmaps are to be kept as built, a rejected record loses its bit, so later searches
      // pass it by without reading it.
      if (!state().settings.keepBitmaps) (void)bm.clear(r);
      r = nextCandidate(bm, scan, sr, d);
    }
    if (rc != 0) {
      // Once openScan has succeeded, each way out has to close the scan.
      if (sr) scan->closeScanKeep();
      return rc;
    }
  }
  if (sr) scan->closeScanKeep();
  out = r;
  return 0;
}

ErrCode skipFilter(WorkArea* a, std::int32_t d) {
  AreaFilter& f = areaFilter(a);
  if (f.filterBypass) return superTable().skipFilter(a, d);
  if (f.filterState == kFilterUnanalysed) {
    if (a->filter.block.isNil() || a->filter.text.empty() || analyseAreaFilter(a) != 0 || !f.filterBitmap) {
      f.filterBypass = 1;
      f.filterState = kFilterNone;
    }
    // Comes back through the method table with the state settled, so this branch is not entered a
    // second time.
    return a->methods->skipFilter(a, d);
  }
  if (!f.filterBitmap) return superTable().skipFilter(a, d);
  // Not done while a command filter is in place: the rebuild knows only the area's filter text and
  // would replace the command's bitmap.
  if (a->isShared && !f.commandSave && a->scanInterface && !a->filter.text.empty() &&
      a->scanInterface->changeStamp(a) != f.changeStamp) {
    // Another process changed the index: the bitmap is built again.
    if (analyseAreaFilter(a) != 0 || !f.filterBitmap) {
      f.filterBypass = 1;
      f.filterState = kFilterNone;
      return superTable().skipFilter(a, d);
    }
  }
  // Taken before the search, which may move the area.
  const bool fromTop = a->atTop != 0, fromBottom = a->atBottom != 0;
  std::uint32_t r = 0;
  if (!a->isEof && !a->isBof) {
    if (ErrCode rc = filteredSearch(a, f, d, fromTop, r)) return rc;
  }
  if (r != 0) {
    a->isBof = a->isEof = 0;
    // The search may already stand on this record after checking it; then no second move is made.
    if (r != a->recordNumber || !a->isPositioned) return moveTo(a, r);
    return 0;
  }
  // Nothing found going forward from the top means no record passes, so both ends are flagged.
  if (fromTop && d > 0) {
    ErrCode rc = a->methods->goTo(a, 0);
    a->isBof = a->isEof = 1;
    return rc;
  }
  if (fromBottom && d < 0) {
    ErrCode rc = a->methods->goTo(a, 0);
    a->isEof = 1;
    return rc;
  }
  // Ran off the start: the area goes back to its top record with the beginning flag set.
  if (d < 0) {
    ErrCode rc = a->methods->goTop(a);
    a->isBof = 1;
    a->isEof = 0;
    return rc;
  }
  ErrCode rc = a->methods->goTo(a, 0);
  a->isBof = 0;
  a->isEof = 1;
  return rc;
}

// Sets or clears the written record in a bitmap by the filter it stands for.
ErrCode updateBit(WorkArea* a, RecordBitmap& bm, const Value& filterBlock) {
  // While the deleted setting is on, a deleted record is out and its filter is not evaluated:
  // deleted record 7 gets bit 7 cleared even if the filter would accept it.
  bool out = false;
  if (settings().deleted) {
    std::uint16_t del = 0;
    if (ErrCode rc = a->methods->deleted(a, &del)) return rc;
    out = del != 0;
  }
  if (!out) out = rejects(filterBlock);
  (void)(out ? bm.clear(a->recordNumber) : bm.set(a->recordNumber));
  return 0;
}

ErrCode goCold(WorkArea* a) {
  // Read before the super call, since writing the record may clear these flags.
  const bool pending = a->recordHot || a->recordAppended;
  if (ErrCode rc = superTable().goCold(a)) return rc;
  AreaFilter* f = existing(a);
  if (!pending || !f || !a->isPositioned) return 0;
  if (f->filterBitmap && (!a->filter.block.isNil() || settings().deleted)) {
    // There is no bit for a record past the capacity: with room for 100, an appended record 101
    // gives up the whole bitmap.
    if (a->recordNumber > f->filterBitmap->capacity()) {
      dropOptimized(*f);
    } else if (ErrCode rc = updateBit(a, *f->filterBitmap, a->filter.block)) {
      return rc;
    }
  }
  // The area's own filter, set aside for a command, is kept current too.
  if (CommandSave* s = f->commandSave.get(); s && s->filterBitmap) {
    // Uses hostFilterBlock because a->filter.block is the always-true block during a command. Past
    // the capacity the saved state is set to the slow way, which restoreCommandFilter then puts in
    // force.
    if (a->recordNumber > s->filterBitmap->capacity()) {
      destroyOwned(s->filterBitmap);
      s->filterRest = Value();
      s->filterCheckDeleted = 1;
      s->filterState = kFilterNone;
      s->filterBypass = 1;
    } else if (!s->hostFilterBlock.isNil() || settings().deleted) {
      if (ErrCode rc = updateBit(a, *s->filterBitmap, s->hostFilterBlock)) return rc;
    }
  }
  return 0;
}

ErrCode create(WorkArea* a, OpenInfo* info) {
  reset(areaFilter(a));
  return superTable().create(a, info);
}

ErrCode newArea(WorkArea* a) {
  ErrCode rc = superTable().newArea(a);
  reset(areaFilter(a));
  return rc;
}

ErrCode open(WorkArea* a, OpenInfo* info) {
  reset(areaFilter(a));
  return superTable().open(a, info);
}

// Adds nothing to the driver's size; the filter state hangs on optimizerState.
ErrCode structSize(WorkArea* a, std::uint16_t* size) { return superTable().structSize(a, size); }

ErrCode pack(WorkArea* a) {
  AreaFilter& f = areaFilter(a);
  // Packing renumbers records, so the old bits would stand for the wrong ones.
  dropOptimized(f);
  return superTable().pack(a);
}

ErrCode clearFilter(WorkArea* a) {
  // The super method goes first: if it fails, the optimized state is left as it was. setFilter
  // keeps the same order.
  ErrCode rc = superTable().clearFilter(a);
  if (rc != 0) return rc;
  AreaFilter& f = areaFilter(a);
  destroyOwned(f.filterBitmap);
  f.filterRest = Value();
  f.filterCheckDeleted = 1;
  f.filterState = kFilterUnanalysed;
  f.filterBypass = 1;
  return 0;
}

ErrCode setFilter(WorkArea* a, FilterInfo* info) {
  ErrCode rc = superTable().setFilter(a, info);
  if (rc != 0) return rc;
  AreaFilter& f = areaFilter(a);
  destroyOwned(f.filterBitmap);
  f.filterRest = Value();
  f.filterCheckDeleted = 1;
  if (!state().settings.optimize) {
    f.filterState = kFilterNone;
    f.filterBypass = 1;
    // The filter is set and the call succeeds; only the last error tells that it will not be
    // optimized.
    setLastError(kOptimizeOff);
  } else {
    f.filterState = kFilterUnanalysed;
    // Only marks the work to do; the bitmap is built when a skip first needs it.
    f.filterBypass = 0;
  }
  return 0;
}

}  // namespace

// During a command two bitmaps hang on the area, the one in force and the saved one.
AreaFilter::~AreaFilter() {
  destroyOwned(filterBitmap);
  if (commandSave) destroyOwned(commandSave->filterBitmap);
}

AreaFilter& areaFilter(WorkArea* a) {
  if (AreaFilter* f = existing(a)) return *f;
  auto f = std::make_unique<AreaFilter>();
  AreaFilter& ref = *f;
  a->optimizerState = std::move(f);
  return ref;
}

void q7Init(MethodTable* table) {
  if (!table) return;
  // Copied before the entries are replaced. A table that has been through here must not be passed
  // again, or the super methods would be these functions calling themselves.
  superTable() = *table;
  table->skipFilter = skipFilter;
  table->goCold = goCold;
  table->create = create;
  table->newArea = newArea;
  table->open = open;
  table->structSize = structSize;
  table->pack = pack;
  table->clearFilter = clearFilter;
  table->setFilter = setFilter;
  state().settings = Settings{};
}

// kOk also promises a scan interface, which setCommandFilter uses without a test of its own.
Code areaCheck(WorkArea* a) {
  if (!a || !a->methods) return kNoArea;
  const std::string& n = a->driverName;
  if (!(n == "ZIZIZO" || n == "DBFORB" || n.starts_with("ORB")) || !a->scanInterface) return kForeignArea;
  return kOk;
}

WorkArea* servedArea() {
  WorkArea* a = db::currentWorkArea();
  if (Code c = areaCheck(a)) {
    setLastError(c);
    return nullptr;
  }
  return a;
}

Code commandReady(WorkArea* a) {
  if (!state().settings.optimize) return kOptimizeOff;
  if (Code c = areaCheck(a)) return c;
  return a->orderCount == 0 ? kNoOrder : kOk;
}

int analyseAreaFilter(WorkArea* a) {
  AreaFilter& f = areaFilter(a);
  // Called with kOk it leaves the last error as it stands, so a reason set during the build is
  // kept.
  auto slow = [&f](Code c) {
    f.filterState = kFilterNone;
    f.filterBypass = 1;
    if (c) setLastError(c);
    return -1;
  };
  if (!state().settings.optimize) return slow(kOptimizeOff);
  setLastError(kOk);
  if (a->orderCount == 0 || !a->scanInterface) return slow(kNoOrder);
  if (a->filter.text.empty()) return slow(kNoFilter);
  // The old bitmap goes before the build, so a failed build leaves none behind.
  destroyOwned(f.filterBitmap);
  f.filterRest = Value();
  OptimizeRequest req;
  req.text = a->filter.text;
  std::uint64_t stamp = 0;
  {
    HeldIndexes held(a);
    if (!held.ok || build(contextFor(a, *a->scanInterface), req, false) != 0) return slow(kOk);
    // Taken while the indexes are still held, so it belongs to the state that was scanned; a later
    // change shows as a different stamp in skipFilter.
    stamp = a->scanInterface->changeStamp(a);
  }
  if ((req.level != kLevelFull && req.level != kLevelPartial) || !req.bitmap) return slow(kOk);
  // Ownership passes from the request to the area; kOwnerArea is what makes destroyOwned destroy
  // the bitmap later.
  RecordBitmap* bm = req.bitmap.release();
  bm->owner = kOwnerArea;
  bm->ownerArea = a;
  f.filterBitmap = bm;
  f.filterRest = req.restBlock;
  f.filterState = req.level;
  f.filterCheckDeleted = req.checkDeleted ? 1 : 0;
  f.filterBypass = 0;
  f.changeStamp = stamp;
  return 0;
}

int setCommandFilter(WorkArea* a, std::string_view forText, bool limitToOrder, bool ignoreFilter) {
  setLastError(kOk);
  state().lastCount = 0;
  if (Code c = commandReady(a)) {
    setLastError(c);
    return 0;
  }
  if (forText.empty()) return 0;
  AreaFilter& f = areaFilter(a);
  if (f.commandSave) return 0;  // a command filter is in place already
  // Without an area filter, 7 keeps the low three bits of the command's level in the & at the end.
  std::uint16_t c = 7;
  const bool hasFilter = !a->filter.block.isNil() && !a->filter.text.empty();
  if (hasFilter) {
    if (f.filterState == kFilterUnanalysed) (void)analyseAreaFilter(a);
    c = f.filterState;
  }
  OptimizeRequest req;
  req.text = std::string(forText);
  req.limitToOrder = limitToOrder;
  {
    HeldIndexes held(a);
    if (!held.ok || build(contextFor(a, *a->scanInterface), req, false) != 0) return 0;
  }
  if ((req.level != kLevelFull && req.level != kLevelPartial) || !req.bitmap) return 0;
  RecordBitmap* bm = req.bitmap.release();
  bm->owner = kOwnerArea;
  bm->ownerArea = a;
  // The earlier returns leave no command filter behind. The save takes over the old bitmap's
  // pointer, so overwriting filterBitmap below does not lose it.
  auto save = std::make_unique<CommandSave>();
  save->filterBitmap = f.filterBitmap;
  save->filterRest = f.filterRest;
  save->filterCheckDeleted = f.filterCheckDeleted;
  save->filterState = f.filterState;
  save->hostFilterBlock = a->filter.block;
  save->filterBypass = f.filterBypass;
  if (f.filterBitmap && !ignoreFilter && hasFilter) {
    (void)bm->andWith(*f.filterBitmap);
    state().lastCount = bm->count();
  }
  f.filterBitmap = bm;
  f.filterState = req.level;
  f.filterCheckDeleted = req.checkDeleted ? 1 : 0;
  f.commandRest = req.restBlock;
  f.filterBypass = 0;
  f.filterRest = Value();
  if (hasFilter && !ignoreFilter) {
    // What the area's own filter leaves to per-record evaluation still
    // applies: its whole block when it was not optimized, its remainder
    // when it was partly.
    if (c == kFilterNone) {
      f.filterRest = a->filter.block;
      f.filterCheckDeleted = 1;
    } else if (c == kLevelPartial) {
      f.filterRest = save->filterRest;
      // The deletion check is needed if either part asks for it. A fully optimized area filter
      // adds nothing here, as its bitmap was already combined above.
      f.filterCheckDeleted = f.filterCheckDeleted || save->filterCheckDeleted;
    }
  }
  Value always;
  (void)expr::compile(".T.", a, always);
  // The host must not apply the old block as well: it already acts through the bitmap and
  // filterRest, or is to be ignored.
  a->filter.block = always;
  f.commandSave = std::move(save);
  // The result is 2 for full, 1 for partial, else 0. Even with 0 the command filter is in force at
  // this point and has to be restored.
  const std::uint16_t d = c & req.level;
  return d == kLevelFull ? 2 : d == kLevelPartial ? 1 : 0;
}

void restoreCommandFilter(WorkArea* a) {
  AreaFilter* f = existing(a);
  if (!f || !f->commandSave) return;
  std::unique_ptr<CommandSave> s = std::move(f->commandSave);
  f->commandRest = Value();
  // Must come before the saved pointer is put back, or the area's own bitmap would be destroyed.
  // changeStamp was not replaced for the command, so on a shared area the next skipFilter still
  // notices index changes made meanwhile.
  destroyOwned(f->filterBitmap);
  a->filter.block = s->hostFilterBlock;
  f->filterBitmap = s->filterBitmap;
  f->filterRest = s->filterRest;
  f->filterCheckDeleted = s->filterCheckDeleted;
  f->filterState = s->filterState;
  f->filterBypass = s->filterBypass;
}

}  // namespace orb::optimizer
