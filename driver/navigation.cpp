// Natural-order navigation, the navigation flags and lazy relational
// positioning.
//
// Positions: on a record r (1 <= r <= recordCount, isPositioned = 1, the
// buffer loaded on first use) or on the phantom record recordCount + 1
// (isPositioned = 0, a blank buffer counted as loaded, BOF and EOF set by goTo).
// A child area of a relation only remembers the relation when its parent
// moves (pendingRelation); the first use afterwards evaluates it once.
#include <cstring>

#include "driver/dbf_methods.h"
#include "driver/vfp_format.h"
#include "driver/errors.h"
#include "driver/obdbf.h"
#include "host/core/settings.h"

namespace orb::driver {

ErrCode bof(WorkArea* a, std::uint16_t* flag) {
  // A relation still pending may move the area and with it the flag, so it is settled before the
  // flag is read.
  const ErrCode rc = settle(a);
  *flag = a->isBof;
  return rc;
}

ErrCode eof(WorkArea* a, std::uint16_t* flag) {
  const ErrCode rc = settle(a);
  *flag = a->isEof;
  return rc;
}

ErrCode found(WorkArea* a, std::uint16_t* flag) {
  const ErrCode rc = settle(a);
  *flag = a->isFound;
  return rc;
}

ErrCode goTo(WorkArea* a, std::uint32_t r) {
  // Nothing about the position has changed yet, so a failed goCold leaves the area where it was.
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  a->pendingRelation = nullptr;
  // The count is read again only when r lies past the known one: with 10 known and 12 now in the
  // file, goTo(12) finds its record instead of the phantom.
  if (a->isShared && r > a->recordCount)
    if (ErrCode rc = refreshRecordCount(a)) return rc;
  if (r >= 1 && r <= a->recordCount) {
    a->recordNumber = r;
    a->isPositioned = 1;
    a->isBof = a->isEof = a->isFound = 0;
    // The buffer still holds the previous record's bytes, so it must not count as loaded.
    a->bufferValid = 0;
  } else {
    // Record 0 ends here too: in a table of 10, both 0 and 50 give position 11.
    a->recordNumber = a->recordCount + 1;
    a->isPositioned = 0;
    a->isDeleted = 0;
    a->isBof = a->isEof = 1;
    a->isFound = 0;
    if (a->recordBuffer.size() < a->recordLength) a->recordBuffer.resize(a->recordLength);
    std::memset(a->recordBuffer.data(), ' ', a->recordLength);
    if (const vfp::TableLayout* layout = vfp::layoutOf(a)) vfp::blankRecord(a, *layout);
    a->bufferValid = 1;
  }
  if (!a->relations.empty()) return a->methods->syncChildren(a);
  return 0;
}

ErrCode goToId(WorkArea* a, const Value* id) {
  if (!id || !id->isNumeric()) {
    raiseError(a, kErrDataType, gen::kDataType);
    return kFailure;
  }
  const std::int64_t v = id->asInteger();
  // Clamped, since a plain cast could wrap onto a real record: -5 becomes 0 and 5000000000 becomes
  // 4294967295, where the cast would give 705032704.
  const std::uint32_t r = v < 0 ? 0 : v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
  return a->methods->goTo(a, r);
}

ErrCode goTop(WorkArea* a) {
  a->atTop = 1;
  a->atBottom = 0;
  if (ErrCode rc = a->methods->goTo(a, 1)) return rc;
  return a->methods->skipFilter(a, 1);
}

ErrCode goBottom(WorkArea* a) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  // goTo refreshes the count only for a number past it, so a stale count would pass as the last
  // record; it has to be renewed here first.
  if (a->isShared)
    if (ErrCode rc = refreshRecordCount(a)) return rc;
  a->atTop = 0;
  a->atBottom = 1;
  if (ErrCode rc = a->methods->goTo(a, a->recordCount)) return rc;
  return a->methods->skipFilter(a, -1);
}

ErrCode skipRaw(WorkArea* a, std::int32_t n) {
  if (n != 0) {
    // Computed in 64 bits so that stepping back cannot wrap: record 3 with n = -5 gives -2,
    // clamped to 0, which goTo turns into the phantom record.
    const std::int64_t target = static_cast<std::int64_t>(a->recordNumber) + n;
    const std::uint32_t r = target < 0 ? 0 : target > 0xFFFFFFFFLL ? 0xFFFFFFFFu
                                                                  : static_cast<std::uint32_t>(target);
    return a->methods->goTo(a, r);
  }
  // goTo resets both flags even when the number stays the same, so a move by 0 saves them and puts
  // them back.
  const std::uint16_t wasBof = a->isBof, wasEof = a->isEof;
  const ErrCode rc = a->methods->goTo(a, a->recordNumber);
  a->isBof = wasBof;
  a->isEof = wasEof;
  return rc;
}

ErrCode skip(WorkArea* a, std::int32_t n) {
  if (ErrCode rc = settle(a)) return rc;
  a->atTop = a->atBottom = 0;
  if (n == 0 || settings().deleted || !a->filter.block.isNil()) return obdbf::superTable().skip(a, n);
  ErrCode rc = a->methods->skipRaw(a, n);
  // A step back past record 1 left the area on the phantom record. From record 2, skip(-5) lands
  // there, goTop returns to the first record, and BOF is set again because goTo cleared it.
  if (rc == 0 && a->isBof && n < 0) {
    rc = a->methods->goTop(a);
    a->isBof = 1;
  }
  // The phantom record carries both flags; only the one in the direction of the move may stay.
  // From record 10 of 10, skip(1) ends on 11 with EOF alone.
  if (n < 0) a->isEof = 0;
  else a->isBof = 0;
  return rc;
}

ErrCode recordCount(WorkArea* a, std::uint32_t* count) {
  ErrCode rc = 0;
  if (a->isShared) rc = refreshRecordCount(a);
  *count = a->recordCount;
  return rc;
}

ErrCode recordNumber(WorkArea* a, Value* item) {
  const ErrCode rc = settle(a);
  if (item->isNumeric() || item->isNil()) *item = Value::integer(a->recordNumber);
  return rc;
}

ErrCode childSync(WorkArea* a, Relation* relation) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  // Only remembered here; forceRelation does the move later, so several parent moves in a row cost
  // one evaluation.
  a->pendingRelation = relation;
  (void)a->methods->syncChildren(a);
  return 0;
}

ErrCode childStart(WorkArea* a, Relation* relation) {
  if (ErrCode rc = a->methods->childSync(a, relation)) return rc;
  return obdbf::superTable().childStart(a, relation);
}

ErrCode childEnd(WorkArea* a, Relation* relation) {
  ErrCode rc = 0;
  // Evaluated before the relation ends, so that pendingRelation does not go on pointing to it.
  if (a->pendingRelation == relation) rc = a->methods->forceRelation(a);
  (void)obdbf::superTable().childEnd(a, relation);
  return rc;
}

ErrCode forceRelation(WorkArea* a) {
  Relation* rel = a->pendingRelation;
  if (!rel) return 0;
  // Cleared before the evaluation, so that a nested forceRelation on this area returns at once
  // instead of evaluating again.
  a->pendingRelation = nullptr;
  const ErrCode evalRc = a->methods->relationEval(a, rel);
  // 0 stands unless a numeric key is found, so a failed evaluation, a parent at EOF or another
  // type sends the child to the phantom record.
  std::uint32_t r = 0;
  std::uint16_t parentEof = 0;
  if (rel->parent) rel->parent->methods->eof(rel->parent, &parentEof);
  if (evalRc == 0 && !parentEof && a->resultItem && a->resultItem->isNumeric()) {
    const std::int64_t v = a->resultItem->asInteger();
    r = v < 0 ? 0 : v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
  }
  const ErrCode rc = a->methods->goTo(a, r);
  // Found means the key named an existing record. BOF is cleared next, so an unmatched child shows
  // EOF alone.
  a->isFound = a->isPositioned;
  a->isBof = 0;
  return rc;
}

ErrCode setFilter(WorkArea* a, FilterInfo* info) {
  if (ErrCode rc = settle(a)) return rc;
  return obdbf::superTable().setFilter(a, info);
}

}  // namespace orb::driver
