// Navigation through the controlling order: goTop, goBottom, goTo, goToId,
// seek, skipRaw and forceRelation. With no controlling order each falls back
// to OBDBF's natural order.
#include <algorithm>
#include <cstring>

#include "driver/errors.h"
#include "host/expr/expr.h"
#include "host/core/settings.h"
#include "index/key_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_pending.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

namespace {

// A tree step met an unreadable or malformed page, or a key could not be
// made (fatal internal errors 1010 and 1240 are raised where that happens;
// a hook that returns lets the step end here): the area goes to the phantom
// record and the operation fails instead of passing for an empty or
// shorter order.
ErrCode treeFailed(WorkArea* a, OrderTag& t) {
  t.tree->clearFailed();
  t.tree->invalidate();
  (void)superTable().goTo(a, 0);
  return kFailure;
}

struct ReadLock {
  ReadLock(WorkArea* a, OrderTag& t) : a_(a), f_(*t.file) { ok = lockIndex(a, f_, false); }
  ~ReadLock() { if (ok) unlockIndex(a_, f_, false); }
  WorkArea* a_;
  OrderFile& f_;
  bool ok;
};

ErrCode goTop(WorkArea* a) {
  OrderTag* t = controlling(a);
  if (!t) return superTable().goTop(a);
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  ReadLock lock(a, *t);
  if (!lock.ok) return kFailure;
  a->atTop = 1;
  a->atBottom = 0;
  t->tree->setTableRecords(a->recordCount);
  t->tree->clearFailed();
  std::uint32_t r = t->scoped() ? firstInScope(*t) : t->tree->first();
  if (t->tree->failed()) return treeFailed(a, *t);
  if (ErrCode rc = superTable().goTo(a, r)) return rc;
  ErrCode rc = a->methods->skipFilter(a, 1);
  if (a->isEof) a->recordNumber = a->recordCount + 1;
  return rc;
}

ErrCode goBottom(WorkArea* a) {
  OrderTag* t = controlling(a);
  if (!t) return superTable().goBottom(a);
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  ReadLock lock(a, *t);
  if (!lock.ok) return kFailure;
  a->atTop = 0;
  a->atBottom = 1;
  t->tree->clearFailed();
  std::uint32_t r = t->scoped() ? lastInScope(*t) : t->tree->last();
  if (t->tree->failed()) return treeFailed(a, *t);
  if (ErrCode rc = superTable().goTo(a, r)) return rc;
  ErrCode rc = a->methods->skipFilter(a, -1);
  if (a->isEof) a->recordNumber = a->recordCount + 1;
  return rc;
}

ErrCode goTo(WorkArea* a, std::uint32_t record) {
  if (OrderTag* t = controlling(a)) t->tree->invalidate();
  return superTable().goTo(a, record);
}

ErrCode goToId(WorkArea* a, const Value* id) {
  if (id && id->isNumeric()) {
    std::int64_t v = id->asInteger();
    return a->methods->goTo(a, v < 0 ? 0 : static_cast<std::uint32_t>(v));
  }
  return superTable().goToId(a, id);
}

ErrCode seek(WorkArea* a, bool soft, const Value* key, bool findLast) {
  (void)findLast;
  OrderTag* t = controlling(a);
  if (!t) {
    driver::raiseError(a, 1020, gen::kNoOrder);
    return kFailure;
  }
  // A value that makes no key (NIL, arrays, blocks) is a data type error,
  // not a search for some default key.
  if (!key || (obx::shapeOf(*key).length == 0 && !key->isString())) {
    driver::raiseError(a, driver::kErrDataType, gen::kDataType);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  std::vector<std::uint8_t>& k = t->seekKey;
  k.assign(t->L(), 0);
  // The compare length: the significant length of a text (0 for "", which
  // every key matches), the key length otherwise.
  const std::uint32_t c = obx::encodeKey(*key, k);
  ReadLock lock(a, *t);
  if (!lock.ok) return kFailure;
  t->tree->setTableRecords(a->recordCount);
  t->tree->clearFailed();
  int st = t->tree->seek(k.data(), c, soft);
  if (t->tree->failed()) {
    a->isFound = 0;
    return treeFailed(a, *t);
  }
  std::uint32_t cand = (soft || st == 0) ? t->tree->currentRecord() : 0;
  if (cand && belowTop(*t)) {
    // Below the top bound: a search key that begins with the bound's bytes
    // goes on from the bound itself; any other fails.
    const ScopeBound& top = *t->scope[kTopScope];
    cand = 0;
    if (std::memcmp(top.image.data(), k.data(), std::min(top.length, c)) == 0) {
      (void)t->tree->seek(top.image.data(), top.length, true);
      cand = t->tree->valid() ? t->tree->currentRecord() : 0;
      if (cand && !soft && std::memcmp(t->tree->currentKey(), k.data(), c) != 0) cand = 0;
    }
  }
  if (cand && aboveBottom(*t)) cand = 0;
  if (t->tree->failed()) return treeFailed(a, *t);
  if (ErrCode rc = superTable().goTo(a, cand)) return rc;
  bool found = st == 0;
  if (!a->filter.block.isNil() || settings().deleted) {
    std::uint32_t before = a->recordNumber;
    a->methods->skipFilter(a, 1);
    if (a->isPositioned && a->recordNumber != before) {
      std::vector<std::uint8_t>& now = t->foundKey;
      if (makeKey(a, *t, now)) {
        found = std::memcmp(now.data(), k.data(), c) == 0;
        if (!found && (!soft || std::memcmp(now.data(), k.data(), c) < 0)) superTable().goTo(a, 0);
      }
    }
  }
  if (!a->isPositioned) {
    found = false;
    t->tree->invalidate();
  }
  a->isBof = a->recordCount == 0;
  a->isFound = found;
  return 0;
}

ErrCode skipRaw(WorkArea* a, std::int32_t k) {
  OrderTag* t = controlling(a);
  if (t && k == 0 && skipZeroResync() && a->isPositioned) {
    // Re-synchronise the order with the record; when its entry belongs to
    // another record (this one has none), go there.
    if (ErrCode rc = a->methods->goCold(a)) return rc;
    ReadLock lock(a, *t);
    if (!lock.ok) return kFailure;
    t->tree->clearFailed();
    std::uint32_t r = positionOnRecord(a, *t);
    if (t->tree->failed()) return treeFailed(a, *t);
    if (r != a->recordNumber) {
      if (ErrCode rc = superTable().goTo(a, r)) return rc;
      if (r == 0) t->tree->invalidate();
    }
  }
  if (!t || k == 0) return superTable().skipRaw(a, k);
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  ReadLock lock(a, *t);
  if (!lock.ok) return kFailure;
  obx::TagTree& tree = *t->tree;
  tree.setTableRecords(a->recordCount);
  tree.clearFailed();
  std::uint32_t r = 0;
  if (!a->isPositioned) {
    if (k < 0) {
      r = t->scoped() ? lastInScope(*t) : tree.last();
      ++k;
      if (k != 0 && r) r = tree.skip(k);
    } else {
      r = 0;
    }
  } else {
    if (!tree.valid() || tree.currentRecord() != a->recordNumber) {
      // positionOnRecord, except that a key that cannot be made (fatal
      // internal error 1240 already raised) fails the skip instead of
      // moving from a stale or no position.
      if (t->freeFormat()) {
        (void)findRecordByScan(*t, a->recordNumber, false);
      } else {
        if (!makeKey(a, *t, t->newKey)) return treeFailed(a, *t);
        (void)tree.findKeyRecord(t->newKey.data(), a->recordNumber);
      }
      if (tree.currentRecord() != a->recordNumber && k > 0 && tree.valid()) --k;  // already on the next key
    }
    if (!tree.valid()) r = 0;
    else r = k == 0 ? tree.currentRecord() : tree.skip(k);
  }
  if (tree.failed()) return treeFailed(a, *t);
  if (r && t->scoped()) {
    if (belowTop(*t)) {
      r = 0;  // before the first key inside: treated as running off the top
      if (k > 0) r = firstInScope(*t);
    } else if (aboveBottom(*t)) {
      r = k < 0 ? lastInScope(*t) : 0;
    }
  }
  if (r == 0 && k < 0 && a->isPositioned) {
    // Ran off the top: stay on the first key (inside the scope) with bof set.
    std::uint32_t first = t->scoped() ? firstInScope(*t) : tree.first();
    if (tree.failed()) return treeFailed(a, *t);
    ErrCode rc = superTable().goTo(a, first);
    a->isBof = 1;
    a->isEof = first == 0;
    return rc;
  }
  ErrCode rc = superTable().goTo(a, r);
  if (r == 0) {
    tree.invalidate();
    if (k < 0) a->isBof = 1;  // backwards into an empty order or scope
  }
  return rc;
}

ErrCode forceRelation(WorkArea* a) {
  if (!controlling(a) || !a->pendingRelation) return superTable().forceRelation(a);
  Relation* rel = a->pendingRelation;
  a->pendingRelation = nullptr;
  if (!rel->parent || rel->parent->isEof) return superTable().goTo(a, 0);
  Value v;
  if (expr::evaluate(rel->keyBlock, v) != 0) return superTable().goTo(a, 0);
  return a->methods->seek(a, false, &v, false);
}

}  // namespace

ErrCode methodGoTop(WorkArea* a) { return goTop(a); }
ErrCode methodGoBottom(WorkArea* a) { return goBottom(a); }
ErrCode methodGoTo(WorkArea* a, std::uint32_t r) { return goTo(a, r); }
ErrCode methodGoToId(WorkArea* a, const Value* id) { return goToId(a, id); }
ErrCode methodSeek(WorkArea* a, bool s, const Value* k, bool l) { return seek(a, s, k, l); }
ErrCode methodSkipRaw(WorkArea* a, std::int32_t k) { return skipRaw(a, k); }
ErrCode methodForceRelation(WorkArea* a) { return forceRelation(a); }

}  // namespace orb::orbobx
