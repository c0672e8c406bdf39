// The host's default routine for every slot of the method table. Drivers
// inherit these and override what they implement; slots a driver leaves to
// the host (skipFilter, fieldCount, alias, relations, filter and locate
// storage, compile, raiseError, evalBlock, ...) do their generic work here.
#include <algorithm>

#include "host/rdd/areas.h"
#include "host/rdd/compile_service.h"
#include "host/core/error.h"
#include "host/rdd/registry.h"
#include "host/rdd/scope_walk.h"
#include "host/core/settings.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "host/core/progress.h"

namespace orb {
namespace {

// Raises an unsupported-operation error through the area's own raiseError slot, so a driver's
// override sees it. With no area, no method table or an empty slot it goes straight to
// launchError. The result is kFailure whatever the handler returns.
ErrCode unsupported(WorkArea* area) {
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = gen::kUnsupported;
  if (area && area->methods && area->methods->raiseError) area->methods->raiseError(area, &e);
  else launchError(e);
  return kFailure;
}

// ---- flags ----
ErrCode hBof(WorkArea* a, std::uint16_t* f) { *f = a->isBof; return 0; }
ErrCode hEof(WorkArea* a, std::uint16_t* f) { *f = a->isEof; return 0; }
ErrCode hFound(WorkArea* a, std::uint16_t* f) { *f = a->isFound; return 0; }

// ---- movement the host cannot do itself ----
ErrCode hGoBottom(WorkArea* a) { return unsupported(a); }
ErrCode hGoTo(WorkArea* a, std::uint32_t) { return unsupported(a); }
ErrCode hGoToId(WorkArea* a, const Value*) { return unsupported(a); }
ErrCode hGoTop(WorkArea* a) { return unsupported(a); }
ErrCode hSeek(WorkArea* a, bool, const Value*, bool) { return unsupported(a); }
ErrCode hSkipRaw(WorkArea* a, std::int32_t) { return unsupported(a); }

// The deletion mark is asked for only under SET DELETED, and a failing deleted call counts as not
// deleted. A deleted record returns before the filter block is evaluated, so the block does not
// run for it.
bool isHidden(WorkArea* a) {
  if (settings().deleted) {
    std::uint16_t del = 0;
    if (a->methods->deleted(a, &del) == 0 && del) return true;
  }
  if (!a->filter.block.isNil() && !blockIsTrue(a->filter.block)) return true;
  return false;
}

// Moves past records hidden by the filter or SET DELETED in `direction`.
// Backward past the first record it goes to the top with BOF set.
ErrCode hSkipFilter(WorkArea* a, std::int32_t direction) {
  // Nothing can hide a record here, so the position and flags stay exactly as they are.
  if (!settings().deleted && a->filter.block.isNil()) return 0;
  // A direction of 0 counts as forward.
  const std::int32_t dir = direction < 0 ? -1 : 1;
  ErrCode rc = 0;
  for (;;) {
    if (a->isEof) break;
    if (dir < 0 && a->isBof) break;
    if (!isHidden(a)) break;
    // This has to be skipRaw: hSkip calls skipFilter after every step, so going through skip would
    // recurse.
    rc = a->methods->skipRaw(a, dir);
    if (rc) return rc;
  }
  // The backward walk ran off the top without finding a visible record. goTop picks the record to
  // stand on, and isBof is set afterwards so that it holds whatever goTop did to the flag, even
  // when goTop fails.
  if (dir < 0 && a->isBof) {
    rc = a->methods->goTop(a);
    a->isBof = 1;
  }
  return rc;
}

// One record at a time through skipRaw and skipFilter.
ErrCode hSkip(WorkArea* a, std::int32_t n) {
  a->atTop = a->atBottom = 0;
  // A zero skip is handed on once and does no filter check, so a hidden current record stays
  // current.
  if (n == 0) return a->methods->skipRaw(a, 0);
  const std::int32_t dir = n < 0 ? -1 : 1;
  // Counted in 64 bits because the lowest 32-bit value has no positive counterpart: -2147483648
  // becomes 2147483648 steps.
  std::int64_t left = n < 0 ? -static_cast<std::int64_t>(n) : n;
  ErrCode rc = 0;
  // Each pass counts one visible record, since skipFilter moves over hidden ones within the same
  // pass. Skipping 2 from record 1 with record 2 hidden goes to 2, on to 3 (first pass), then to 4
  // (second pass).
  while (left-- > 0) {
    rc = a->methods->skipRaw(a, dir);
    if (rc) return rc;
    rc = a->methods->skipFilter(a, dir);
    if (rc) return rc;
    // Reaching either end drops the steps still left and is not an error.
    if (dir > 0 && a->isEof) break;
    if (dir < 0 && a->isBof) break;
  }
  // A finished move clears only the flag of the end it moved away from; the flag for the end it
  // moved towards keeps what the steps set. Error returns above skip this.
  if (dir < 0) a->isEof = 0;
  else a->isBof = 0;
  return rc;
}

// ---- structure ----
ErrCode hAddField(WorkArea* a, FieldInfo* info) {
  // The extent set by setFieldExtent is a hard limit: after an extent of 3 the fourth field is
  // refused, without raising an error.
  if (a->fieldCount >= a->fieldExtent) return kFailure;
  FieldInfo f = *info;
  // The name is cut to 10 characters and upper-cased in the copy, leaving the caller's record
  // unchanged: "customer_number" is stored as "CUSTOMER_N". hTransferRecord compares stored names
  // exactly, so it relies on this form.
  f.name = upper(f.name.substr(0, std::min<std::size_t>(f.name.size(), 10)));
  a->fields.push_back(std::move(f));
  ++a->fieldCount;
  return 0;
}
// Starts the structure afresh by dropping the fields already added. Reserving n entries means
// addField, which stops at the extent, does not make the vector reallocate.
ErrCode hSetFieldExtent(WorkArea* a, std::uint16_t n) {
  a->fields.clear();
  a->fields.reserve(n);
  a->fieldExtent = n;
  a->fieldCount = 0;
  return 0;
}
ErrCode hFieldCount(WorkArea* a, std::uint16_t* n) { *n = a->fieldCount; return 0; }
ErrCode hFieldName(WorkArea* a, std::uint16_t field, std::string* name) {
  if (field >= a->fieldCount) return kFailure;
  *name = a->fields[field].name;
  return 0;
}

// ---- record access the host cannot do itself ----
ErrCode hAppend(WorkArea* a, bool) { return unsupported(a); }
ErrCode hDeleteRecord(WorkArea* a) { return unsupported(a); }
ErrCode hDeleted(WorkArea* a, std::uint16_t*) { return unsupported(a); }
ErrCode hFlush(WorkArea*) { return 0; }
ErrCode hGetValue(WorkArea* a, std::uint16_t, Value*) { return unsupported(a); }
ErrCode hGetValueLength(WorkArea* a, std::uint16_t, std::uint32_t*) { return unsupported(a); }
ErrCode hGoCold(WorkArea*) { return 0; }
ErrCode hGoHot(WorkArea*) { return 0; }
ErrCode hPutRecord(WorkArea* a, const std::uint8_t*) { return unsupported(a); }
ErrCode hPutValue(WorkArea* a, std::uint16_t, Value*) { return unsupported(a); }
ErrCode hRecall(WorkArea* a) { return unsupported(a); }
ErrCode hRecordCount(WorkArea* a, std::uint32_t*) { return unsupported(a); }
ErrCode hRecordNumber(WorkArea* a, Value*) { return unsupported(a); }

// ---- area lifecycle ----
ErrCode hAlias(WorkArea* a, std::string* name) { *name = a->aliasName; return 0; }

// Settles the alias and marks the area open. An alias given by the caller is kept at full length,
// while one derived from the file name is cut to 10 characters.
ErrCode registerAlias(WorkArea* a, const OpenInfo* info) {
  std::string alias = upper(info->alias);
  if (alias.empty()) alias = upper(splitPath(info->fileName).name.substr(0, 10));
  const std::uint16_t other = areas::findAlias(alias);
  // Finding the area itself under this alias is no conflict. On a real conflict the function
  // returns before aliasName and hostOpen are touched.
  if (other != 0 && areas::get(other) != a) {
    ErrorInfo e;
    e.severity = kSeverityError;
    e.genCode = gen::kNoAlias;
    e.description = "Alias already in use";
    e.operation = alias;
    a->methods->raiseError(a, &e);
    return kFailure;
  }
  a->aliasName = alias;
  a->hostOpen = true;
  return 0;
}

ErrCode hOpen(WorkArea* a, OpenInfo* info) { return registerAlias(a, info); }
ErrCode hCreate(WorkArea* a, OpenInfo* info) {
  (void)a;
  (void)info;
  return 0;
}

// Removes the relations of all other areas that point at this one. The closing area's own list is
// passed over.
void dropRelationsInto(WorkArea* child) {
  for (std::uint16_t n = 1; n <= areas::kMaxAreas; ++n) {
    WorkArea* p = areas::get(n);
    if (!p || p == child) continue;
    auto& rels = p->relations;
    // Erasing an entry frees its Relation, because the list owns it through unique_ptr.
    rels.erase(std::remove_if(rels.begin(), rels.end(),
                              [&](const std::unique_ptr<Relation>& r) { return r->child == child; }),
               rels.end());
  }
  // pendingRelation may point at a Relation just freed, so it must not outlive the erase.
  child->parentArea = nullptr;
  child->pendingRelation = nullptr;
}

// Resets the state these routines keep in the area, relations into it first. The object itself and
// its result item stay.
ErrCode hClose(WorkArea* a) {
  dropRelationsInto(a);
  a->filter = FilterInfo{};
  a->locate = ScopeInfo{};
  a->fields.clear();
  a->fieldCount = a->fieldExtent = 0;
  a->hostOpen = false;
  a->aliasName.clear();
  return 0;
}
// Succeeds without writing to the value, so the caller finds there whatever it put in beforehand.
ErrCode hInfo(WorkArea*, std::uint16_t, Value*) { return 0; }
ErrCode hNewArea(WorkArea* a) {
  a->resultItem = std::make_unique<Value>();
  return 0;
}
ErrCode hRelease(WorkArea*) { return 0; }
ErrCode hStructSize(WorkArea*, std::uint16_t* size) { *size = 60; return 0; }
ErrCode hSysName(WorkArea*, std::string* name) { name->clear(); return 0; }

// The block's value is discarded; only its error code goes back to walkScope.
ErrCode hEvaluate(WorkArea* a, EvalInfo* info) {
  return walkScope(a, info->scope, [&]() -> ErrCode {
    Value out;
    return evalBlockValue(info->block, {}, out);
  });
}

ErrCode hPack(WorkArea* a) { return unsupported(a); }
ErrCode hSort(WorkArea* a, SortInfo*) { return unsupported(a); }
ErrCode hZap(WorkArea* a) { return unsupported(a); }

ErrCode hTransfer(WorkArea* a, TransferInfo* info) {
  if (!info->target) return kFailure;
  std::uint64_t visited = 0;
  return walkScope(a, info->scope, [&]() -> ErrCode {
    // The total is the area's whole record count, not the size of the scope: NEXT 10 in a table of
    // 1000 reports at most 10 of 1000.
    progress::report("records", ++visited, a->recordCount);
    return a->methods->transferRecord(a, info);
  });
}

// Field by field: into the target's fields of the same name (or the map).
ErrCode hTransferRecord(WorkArea* a, TransferInfo* info) {
  WorkArea* t = info->target;
  if (!t) return kFailure;
  // The new record must exist before putValue can fill it. It stays in the target if a later field
  // copy fails.
  ErrCode rc = t->methods->append(t, true);
  if (rc) return rc;
  auto copyField = [&](std::uint16_t from, std::uint16_t to) -> ErrCode {
    Value v;
    ErrCode r = a->methods->getValue(a, from, &v);
    if (r) return r;
    return t->methods->putValue(t, to, &v);
  };
  // A given map replaces name matching entirely, and its indexes are passed on without a check
  // against either field count.
  if (!info->fieldMap.empty()) {
    for (auto [from, to] : info->fieldMap)
      if ((rc = copyField(from, to)) != 0) return rc;
  } else {
    // Source fields without a namesake are skipped. From NAME, CITY into CITY, ZIP only CITY is
    // copied, as source index 1 to target index 0, and ZIP is left as append made it.
    for (std::uint16_t i = 0; i < a->fieldCount; ++i)
      for (std::uint16_t j = 0; j < t->fieldCount; ++j)
        if (a->fields[i].name == t->fields[j].name) {
          if ((rc = copyField(i, j)) != 0) return rc;
          break;
        }
  }
  // Carries the deletion mark over once the fields are written. A source that cannot report the
  // mark is treated as not deleted.
  std::uint16_t del = 0;
  if (a->methods->deleted(a, &del) == 0 && del) return t->methods->deleteRecord(t);
  return 0;
}

// ---- relations ----
ErrCode hChildEnd(WorkArea* a, Relation* r) {
  // Only this relation is withdrawn; a pending one from elsewhere stays.
  if (a->pendingRelation == r) a->pendingRelation = nullptr;
  return 0;
}
ErrCode hChildStart(WorkArea*, Relation*) { return 0; }
// Only remembers the relation and moves nothing. A later call replaces an earlier pending one.
ErrCode hChildSync(WorkArea* a, Relation* r) {
  a->pendingRelation = r;
  return 0;
}
// Goes on to the remaining children after a failure and returns the first error met.
ErrCode hSyncChildren(WorkArea* a) {
  ErrCode rc = 0;
  for (auto& r : a->relations) {
    WorkArea* c = r->child;
    if (!c) continue;
    const ErrCode s = c->methods->childSync(c, r.get());
    if (s && !rc) rc = s;
  }
  return rc;
}
ErrCode hClearRelations(WorkArea* a) {
  for (auto& r : a->relations) {
    WorkArea* c = r->child;
    if (!c) continue;
    c->methods->childEnd(c, r.get());
    // A driver's childEnd may leave the pointer set, and the clear below frees the relation, so it
    // is reset here as well.
    if (c->pendingRelation == r.get()) c->pendingRelation = nullptr;
    c->parentArea = nullptr;
  }
  a->relations.clear();
  return 0;
}
ErrCode hForceRelation(WorkArea*) { return 0; }
ErrCode hRelationArea(WorkArea* a, std::uint16_t rel, std::uint16_t* n) {
  *n = 0;
  // Relation numbers count from 1; a number out of range or a relation without a child gives area
  // 0 and still succeeds.
  if (rel >= 1 && rel <= a->relations.size() && a->relations[rel - 1]->child)
    *n = a->relations[rel - 1]->child->areaNumber;
  return 0;
}
// Evaluates the relation's key in the parent (selected for the duration)
// into this area's result item.
ErrCode hRelationEval(WorkArea* a, Relation* r) {
  if (!a->resultItem) a->resultItem = std::make_unique<Value>();
  const std::uint16_t previous = areas::currentNumber();
  // The key refers to the parent's fields, so the parent is selected while it runs. The earlier
  // selection is put back before the error code is returned, so a failed evaluation restores it
  // too.
  if (r->parent) areas::select(r->parent->areaNumber);
  const ErrCode rc = evalBlockValue(r->keyBlock, {}, *a->resultItem);
  areas::select(previous);
  return rc;
}
ErrCode hRelationText(WorkArea* a, std::uint16_t rel, std::string* text) {
  text->clear();
  if (rel >= 1 && rel <= a->relations.size()) *text = a->relations[rel - 1]->text;
  return 0;
}
// Takes over a copy of the relation into the parent's list and lets the
// child know.
ErrCode hSetRelation(WorkArea* a, Relation* r) {
  if (!r->child) return kFailure;
  // The list holds pointers rather than the relations themselves, so a Relation keeps its address
  // as the list grows; pendingRelation in the child depends on that.
  auto stored = std::make_unique<Relation>(*r);
  stored->parent = a;
  Relation* rel = stored.get();
  a->relations.push_back(std::move(stored));
  rel->child->parentArea = a;
  // If childStart fails its code is returned, but the relation remains in the list.
  return rel->child->methods->childStart(rel->child, rel);
}

// ---- orders: a driver without indexes accepts and ignores them ----
ErrCode hOrderInfoArgs(WorkArea*, OrderInfoArgs*) { return 0; }
ErrCode hNoArgs(WorkArea*) { return 0; }
ErrCode hOrderCondition(WorkArea*, OrderCondInfo*) { return 0; }
ErrCode hOrderCreate(WorkArea* a, OrderCreateInfo*) { return unsupported(a); }
ErrCode hOrderInfo(WorkArea*, std::uint16_t, OrderInfoArgs*) { return 0; }

// ---- filter and locate storage ----
ErrCode hClearFilter(WorkArea* a) { a->filter = FilterInfo{}; return 0; }
ErrCode hClearLocate(WorkArea* a) { a->locate = ScopeInfo{}; return 0; }
ErrCode hFilterText(WorkArea* a, std::string* t) { *t = a->filter.text; return 0; }
ErrCode hSetFilter(WorkArea* a, FilterInfo* f) { a->filter = *f; return 0; }
ErrCode hSetLocate(WorkArea* a, ScopeInfo* s) { a->locate = *s; return 0; }

// ---- expressions and errors ----
ErrCode hCompile(WorkArea* a, std::string_view text) {
  const rdd::CompileService compiler = rdd::compileService();
  if (!compiler) return unsupported(a);
  // The compiled block is left in the area's result item, replacing what was there.
  if (!a->resultItem) a->resultItem = std::make_unique<Value>();
  ErrorInfo e;
  const ErrCode rc = compiler(text, a, *a->resultItem, &e);
  // The error goes through the area's raiseError slot, but the caller receives the compiler's
  // code, not the handler's.
  if (rc) a->methods->raiseError(a, &e);
  return rc;
}
ErrCode hRaiseError(WorkArea* a, ErrorInfo* info) {
  // A subsystem already filled in is kept. Otherwise the driver's sysName supplies it, and the
  // default hSysName leaves it empty.
  if (info->subsystem.empty() && a && a->methods && a->methods->sysName) {
    std::string name;
    a->methods->sysName(a, &name);
    info->subsystem = name;
  }
  return launchError(*info);
}
// The value lands in the result item that compile and relationEval also use, so read it before
// calling any of them again.
ErrCode hEvalBlock(WorkArea* a, const Value* block) {
  if (!a->resultItem) a->resultItem = std::make_unique<Value>();
  return evalBlockValue(*block, {}, *a->resultItem);
}
// Grants every request without looking at the record or method, so a driver that shares files has
// to override it.
ErrCode hLock(WorkArea*, LockInfo* info) { info->result = 1; return 0; }
ErrCode hUnlock(WorkArea*, std::uint32_t) { return 0; }

// Assigns the slots by name. Slots with the same signature can share a routine, as the order list
// calls do, and the reserved ones raise the unsupported error directly.
MethodTable buildDefaults() {
  MethodTable t;
  t.bof = hBof; t.eof = hEof; t.found = hFound;
  t.goBottom = hGoBottom; t.goTo = hGoTo; t.goToId = hGoToId; t.goTop = hGoTop;
  t.seek = hSeek; t.skip = hSkip; t.skipFilter = hSkipFilter; t.skipRaw = hSkipRaw;
  t.addField = hAddField; t.append = hAppend; t.deleteRecord = hDeleteRecord; t.deleted = hDeleted;
  t.fieldCount = hFieldCount; t.fieldName = hFieldName; t.flush = hFlush;
  t.getValue = hGetValue; t.getValueLength = hGetValueLength; t.goCold = hGoCold; t.goHot = hGoHot;
  t.putRecord = hPutRecord; t.putValue = hPutValue; t.recall = hRecall;
  t.recordCount = hRecordCount; t.recordNumber = hRecordNumber; t.setFieldExtent = hSetFieldExtent;
  t.alias = hAlias; t.close = hClose; t.create = hCreate; t.info = hInfo; t.newArea = hNewArea;
  t.open = hOpen; t.release = hRelease; t.structSize = hStructSize; t.sysName = hSysName;
  t.evaluate = hEvaluate; t.pack = hPack; t.sort = hSort; t.transfer = hTransfer;
  t.transferRecord = hTransferRecord; t.zap = hZap;
  t.childEnd = hChildEnd; t.childStart = hChildStart; t.childSync = hChildSync;
  t.syncChildren = hSyncChildren; t.clearRelations = hClearRelations; t.forceRelation = hForceRelation;
  t.relationArea = hRelationArea; t.relationEval = hRelationEval; t.relationText = hRelationText;
  t.setRelation = hSetRelation;
  t.orderListAdd = hOrderInfoArgs; t.orderListClear = hNoArgs; t.reserved55 = unsupported;
  t.orderListFocus = hOrderInfoArgs; t.orderListRebuild = hNoArgs; t.orderCondition = hOrderCondition;
  t.orderCreate = hOrderCreate; t.orderDestroy = hOrderInfoArgs; t.orderInfo = hOrderInfo;
  t.clearFilter = hClearFilter; t.clearLocate = hClearLocate; t.reserved64 = unsupported;
  t.filterText = hFilterText; t.setFilter = hSetFilter; t.setLocate = hSetLocate;
  t.reserved68 = unsupported; t.compile = hCompile; t.raiseError = hRaiseError;
  t.evalBlock = hEvalBlock; t.lock = hLock; t.unlock = hUnlock;
  return t;
}

}  // namespace

namespace rdd {
const MethodTable& defaultTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for the tables based on it.
  static const MethodTable t = buildDefaults();
  return t;
}
}  // namespace rdd
}  // namespace orb
