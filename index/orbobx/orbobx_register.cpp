// ORBOBX's registration with the host: the library record, GETFUNCTABLE
// (inherits OBDBF's finished table, then hands it to Q7INIT when present), WEP,
// and the small identity methods; newArea points the area at the memo interface.
#include "driver/obdbf.h"
#include "driver/table_access.h"
#include "index/orbobx/orbobx.h"

#include "host/core/settings.h"
#include "index/orbobx/orbobx_scan.h"
#include "index/orbobx/orbobx_state.h"
#include "memo/memo.h"

namespace orb::orbobx {

// Builds the method table for index-ordered areas by laying this driver's own slots over those
// inherited from the DBF driver. registerDriver gives the host a library record whose getFuncTable
// entry merges the two tables, with super() holding the inherited one. Overrides such as newArea
// and structSize call on through super(), so getFuncTable must have succeeded before an area is
// made. These tables and the memo pointer are function-local statics shared by all the driver's
// areas.
ErrCode methodOrderListAdd(WorkArea*, OrderInfoArgs*);
ErrCode methodOrderListClear(WorkArea*);
ErrCode methodOrderListFocus(WorkArea*, OrderInfoArgs*);
ErrCode methodOrderInfo(WorkArea*, std::uint16_t, OrderInfoArgs*);
ErrCode methodOrderDestroy(WorkArea*, OrderInfoArgs*);
ErrCode methodOpen(WorkArea*, OpenInfo*);
ErrCode methodClose(WorkArea*);
ErrCode methodSort(WorkArea*, SortInfo*);
ErrCode methodPack(WorkArea*);
ErrCode methodZap(WorkArea*);
ErrCode methodGoTop(WorkArea*);
ErrCode methodGoBottom(WorkArea*);
ErrCode methodGoTo(WorkArea*, std::uint32_t);
ErrCode methodGoToId(WorkArea*, const Value*);
ErrCode methodSeek(WorkArea*, bool, const Value*, bool);
ErrCode methodSkipRaw(WorkArea*, std::int32_t);
ErrCode methodForceRelation(WorkArea*);
ErrCode goHot(WorkArea*);
ErrCode goCold(WorkArea*);
ErrCode flush(WorkArea*);
ErrCode orderCondition(WorkArea*, OrderCondInfo*);

namespace {

MethodTable& super() {
  static MethodTable t;
  return t;
}

// Asks the inherited method first, then raises a smaller answer to obdbf::kStructSize; a larger
// one stands, and the inherited error code is returned either way.
ErrCode structSize(WorkArea* a, std::uint16_t* size) {
  ErrCode rc = super().structSize(a, size);
  if (*size < obdbf::kStructSize) *size = obdbf::kStructSize;
  return rc;
}
ErrCode sysName(WorkArea*, std::string* name) {
  *name = kDriverName;
  return 0;
}
// Returns a reference to the pointer itself, so setMemoInterface can rebind it in place.
const MemoInterface*& memoTable() {
  static const MemoInterface* t = &memo::memoInterface();
  return t;
}

ErrCode newArea(WorkArea* a) {
  a->memoInterface = memoTable();
  a->scanInterface = &scanInterface();
  return super().newArea(a);
}

MethodTable makeOverrides() {
  MethodTable t;
  t.goBottom = methodGoBottom;
  t.goTo = methodGoTo;
  t.goToId = methodGoToId;
  t.goTop = methodGoTop;
  t.seek = methodSeek;
  t.skipRaw = methodSkipRaw;
  t.flush = flush;
  t.goCold = goCold;
  t.goHot = goHot;
  t.close = methodClose;
  t.newArea = newArea;
  t.open = methodOpen;
  t.structSize = structSize;
  t.sysName = sysName;
  t.pack = methodPack;
  t.sort = methodSort;
  t.zap = methodZap;
  t.forceRelation = methodForceRelation;
  t.orderListAdd = methodOrderListAdd;
  t.orderListClear = methodOrderListClear;
  t.orderListFocus = methodOrderListFocus;
  // The slot takes reindex, which keeps the keys of free-format custom tags; the function named
  // orderListRebuild empties them and belongs to the end of zap.
  t.orderListRebuild = reindex;
  t.orderCondition = orderCondition;
  t.orderCreate = orderCreate;
  t.orderDestroy = methodOrderDestroy;
  t.orderInfo = methodOrderInfo;
  return t;
}

int startup() { return 1; }
int wep() {
  rdd::releaseDriver(obdbf::kDriverName);
  return 1;
}

}  // namespace

const MethodTable& overrideTable() {
  static MethodTable t = makeOverrides();
  return t;
}
const MethodTable& superTable() { return super(); }

ErrCode getFuncTable(std::uint16_t* count, MethodTable* table) {
  // Set before the null check, so a caller can pass no table and learn the slot count alone.
  if (count) *count = kMethodSlotCount;
  if (!table) return 0;
  ErrCode rc = rdd::inheritTable(table, &overrideTable(), &super(), obdbf::kDriverName);
  // The optimizer, when linked, takes over its slots of the finished table.
  if (rc == 0)
    if (rdd::TableRoutine q7 = rdd::symbolRoutine("Q7INIT")) q7(table);
  return rc;
}

// Null restores the default interface. An existing area keeps the pointer newArea gave it; areas
// made later get the new one.
void setMemoInterface(const MemoInterface* table) {
  memoTable() = table ? table : &memo::memoInterface();
}
const MemoInterface* memoInterface() { return memoTable(); }

const rdd::DriverLibrary& library() {
  static rdd::DriverLibrary lib{kDriverName, getFuncTable, startup, wep};
  return lib;
}

bool registerDriver() {
  bool dbf = obdbf::registerDriver();
  driver::setSharedAppendCheck(&reserveForSharedAppend);
  // A name already registered counts as success, so a repeated call does not register the driver
  // twice.
  bool own = rdd::isRegistered(kDriverName) || rdd::registerDriver(kDriverName, kDriverType, &library());
  // Registered, the index driver is the one tables are opened with unless
  // the program has named another.
  if (own && settings().defaultDriver.empty()) settings().defaultDriver = kDriverName;
  return dbf && own;
}

}  // namespace orb::orbobx
