// Registration, the override table and the small identifying methods.
#include "driver/obdbf.h"

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/memo_interface.h"
#include "host/core/text.h"

namespace orb::obdbf {
namespace {

// One table for the whole run, starting as the host's defaults. It stays writable because
// getFuncTable hands it to inheritTable to fill; other code sees it through superTable as const.
MethodTable& superStorage() {
  static MethodTable t = rdd::defaultTable();
  return t;
}

// A driver method takes effect only once it is assigned here; for a slot left out, the host's own
// method stays in force.
MethodTable buildOverrides() {
  namespace d = orb::driver;
  MethodTable t;
  t.bof = d::bof;
  t.eof = d::eof;
  t.found = d::found;
  t.goBottom = d::goBottom;
  t.goTo = d::goTo;
  t.goToId = d::goToId;
  t.goTop = d::goTop;
  t.skip = d::skip;
  t.skipRaw = d::skipRaw;
  t.addField = d::addField;
  t.append = d::append;
  t.deleteRecord = d::deleteRecord;
  t.deleted = d::deleted;
  t.flush = d::flush;
  t.getValue = d::getValue;
  t.getValueLength = d::getValueLength;
  t.goCold = d::goCold;
  t.goHot = d::goHot;
  t.putRecord = d::putRecord;
  t.putValue = d::putValue;
  t.recall = d::recall;
  t.recordCount = d::recordCount;
  t.recordNumber = d::recordNumber;
  t.setFieldExtent = d::setFieldExtent;
  t.close = d::close;
  t.create = d::create;
  t.info = d::info;
  t.newArea = d::newArea;
  t.open = d::open;
  t.structSize = d::structSize;
  t.sysName = d::sysName;
  t.pack = d::pack;
  t.sort = d::sort;
  t.transfer = d::transfer;
  t.transferRecord = d::transferRecord;
  t.zap = d::zap;
  t.childEnd = d::childEnd;
  t.childStart = d::childStart;
  t.childSync = d::childSync;
  t.forceRelation = d::forceRelation;
  t.setFilter = d::setFilter;
  t.lock = d::lock;
  t.unlock = d::unlock;
  return t;
}

// registerDriver goes on only when this returns 1.
int startup() { return 1; }

}  // namespace

const MethodTable& overrideTable() {
  static const MethodTable t = buildOverrides();
  return t;
}

const MethodTable& superTable() { return superStorage(); }

ErrCode getFuncTable(std::uint16_t* count, MethodTable* table) {
  // Written before the table is looked at, so a caller may pass a null table to learn the slot
  // count alone.
  if (count) *count = kMethodSlotCount;
  if (!table) return 0;
  return rdd::inheritTable(table, &overrideTable(), &superStorage(), "");
}

const rdd::DriverLibrary& library() {
  // Static because registerDriver gives the registry its address, which must stay valid after the
  // call.
  static const rdd::DriverLibrary lib{kDriverName, getFuncTable, startup, nullptr};
  return lib;
}

bool registerDriver() {
  // Tested first, so a repeated call neither runs startup nor registers the name twice.
  if (rdd::isRegistered(kDriverName)) return true;
  if (!library().startup || library().startup() != 1) return false;
  return rdd::registerDriver(kDriverName, kDriverType, &library());
}

ErrCode adoptFileRecordCount(WorkArea* a) { return driver::adoptFileRecordCount(a); }

bool takeBackAppend(WorkArea* a) {
  // Lowering the count can only drop the last record, so the hot append must be that one;
  // otherwise nothing is changed.
  if (a->isShared || !a->recordHot || !a->recordAppended || a->recordNumber != a->recordCount) return false;
  a->recordCount -= 1;
  // With record 11 just appended, the count returns to 10 and the position is 11 again, now as the
  // phantom record.
  a->recordNumber = a->recordCount + 1;
  a->recordHot = a->recordAppended = a->isPositioned = 0;
  a->isEof = 1;
  a->bufferValid = 0;
  return true;
}
bool libraryStartup() { return registerDriver(); }

}  // namespace orb::obdbf

namespace orb::driver {

ErrCode structSize(WorkArea*, std::uint16_t* size) {
  *size = obdbf::kStructSize;
  return 0;
}

ErrCode sysName(WorkArea*, std::string* name) {
  *name = obdbf::kDriverName;
  return 0;
}

ErrCode newArea(WorkArea* a) {
  const ErrCode rc = obdbf::superTable().newArea(a);
  // The deletion byte takes the first place in every record, so an area without fields already has
  // length 1. Set after the inherited newArea so that its setup cannot overwrite it.
  a->recordLength = 1;
  return rc;
}

ErrCode info(WorkArea* a, std::uint16_t code, Value* item) {
  switch (code) {
    case 1:
    case 2:
    case 999:
      *item = Value::logical(true);
      break;
    // Read from the header bytes held in the area, not from its headerLength field.
    case 3:
      *item = Value::integer(getU16(a->header + kHdrHeaderLength));
      break;
    // The year byte counts from 1900: 124 gives 2024.
    case 4:
      *item = Value::date(julianFromYmd(a->header[kHdrYear] + 1900, a->header[kHdrMonth],
                                        a->header[kHdrDay]));
      break;
    case 7:
      *item = Value::integer(getU16(a->header + kHdrRecordLength));
      break;
    case 8: {
      ValueArray list;
      // Record numbers come in list order; without locks the array is empty.
      for (const LockNode* n = a->lockListHead; n; n = n->next) list.push_back(Value::integer(n->record));
      *item = Value::array(std::move(list));
      break;
    }
    case 9:
      *item = Value::string(".DBF");
      break;
    // An unknown code leaves item as it was and still returns 0.
    default:
      break;
  }
  return 0;
}

}  // namespace orb::driver
