/*
 * Carries out the host's database commands on whichever work area is selected: a call looks up the
 * current area and goes through its method table to the driver. Opening and creating build the
 * area outside the area table and install it under its number only once the driver has succeeded.
 * Closing has two paths, because a trigger may close the very table whose operation is still
 * running; such an area is retired instead of removed. Text conditions and relation keys are
 * compiled here before the driver sees them.
 */
#include "host/api/api.h"

#include "host/rdd/areas.h"
#include "host/rdd/closed_area.h"
#include "host/core/error.h"
#include "host/core/settings.h"
#include "host/expr/expr.h"
#include "host/rdd/registry.h"
#include "host/core/text.h"

namespace orb::db {
namespace {

WorkArea* cur() { return areas::current(); }

// A fresh area driven by `driver`, through structSize and newArea.
std::unique_ptr<WorkArea> newWorkArea(std::string_view driver, std::uint16_t number) {
  // Table lookup is by capital name. The string from defaultDriver() is a temporary that lives
  // only to the end of this statement, which is long enough because upper returns its own string.
  const std::string name = upper(driver.empty() ? defaultDriver() : driver);
  const MethodTable* table = rdd::finishedTable(name);
  if (!table) {
    ErrorInfo e;
    e.severity = kSeverityError;
    e.genCode = gen::kUnsupported;
    e.subsystem = "DBCMD";
    e.description = "Driver not available";
    e.operation = name;
    launchError(e);
    return nullptr;
  }
  auto area = std::make_unique<WorkArea>();
  area->methods = table;
  area->driverName = name;
  area->areaNumber = number;
  std::uint16_t size = 0;
  table->structSize(area.get(), &size);
  if (table->newArea(area.get()) != 0) return nullptr;
  return area;
}

// The item a field is read into arrives typed and sized for the field; a
// character item carries its width without text, so that reading a record
// allocates nothing before the driver fills it.
Value emptyFieldValue(const FieldInfo& f) {
  // The default case serves numeric, integer and float fields alike, with the width and decimals
  // of the field.
  switch (f.type) {
    case kFieldCharacter: {
      Value v = Value::string({});
      v.setWidth(f.width, 0);
      return v;
    }
    case kFieldMemo: return Value::memo("");
    case kFieldDate: return Value::date(0);
    case kFieldLogical: return Value::logical(false);
    default: return Value::number(0.0, f.width, f.decimals);
  }
}

}  // namespace

void setDefaultDriver(std::string_view name) { settings().defaultDriver = upper(name); }
std::string defaultDriver() { return settings().defaultDriver; }

WorkArea* currentWorkArea() { return cur(); }

// Returns a copy, so the list stays valid after the area is closed.
std::vector<FieldInfo> dbStruct() {
  WorkArea* a = cur();
  return a ? a->fields : std::vector<FieldInfo>();
}

std::string tableFileName() {
  WorkArea* a = cur();
  return a ? a->fileName : std::string();
}

std::uint16_t ordCount() {
  WorkArea* a = cur();
  return a ? a->orderCount : 0;
}

// The table held before is closed first, so after a failed open the area is left empty and the old
// table does not come back.
ErrCode useArea(std::string_view driver, std::string_view file, std::string_view alias, bool shared,
                bool readOnly, bool inNewArea) {
  // Selecting 0 moves to the lowest free area, so the number must be read after this line.
  if (inNewArea) areas::select(0);
  const std::uint16_t n = areas::currentNumber();
  if (cur()) closeArea();
  auto area = newWorkArea(driver, n);
  if (!area) return kFailure;
  OpenInfo info;
  info.areaNumber = n;
  info.fileName = std::string(file);
  info.alias = std::string(alias);
  info.shared = shared;
  info.readOnly = readOnly;
  const ErrCode rc = area->methods->open(area.get(), &info);
  // A trigger that closed the table during its open: released already.
  if (area->closedInEvent) return kFailure;
  // The area was never installed, so closeArea cannot reach it; the driver's resources have to be
  // released here before the object goes.
  if (rc != 0 || !area->hostOpen) {
    area->methods->release(area.get());
    return rc;
  }
  areas::install(n, std::move(area));
  return 0;
}

// The type letter may be in either case. Dates, logicals and memos have fixed sizes that override
// the arguments: field("born", 'd', 3) gives BORN with width 8 and no decimals.
FieldInfo field(std::string_view name, char type, std::uint16_t width, std::uint16_t decimals) {
  FieldInfo f;
  f.name = upper(name);
  f.width = width;
  f.decimals = decimals;
  switch (upperChar(type)) {
    case 'C': f.type = kFieldCharacter; break;
    case 'N': f.type = kFieldNumeric; break;
    case 'I': f.type = kFieldInteger; break;
    case 'F': f.type = kFieldFloatBase; f.subType = 'F'; break;
    case 'D': f.type = kFieldDate; f.width = 8; f.decimals = 0; break;
    case 'L': f.type = kFieldLogical; f.width = 1; f.decimals = 0; break;
    case 'M': f.type = kFieldMemo; f.width = 10; f.decimals = 0; break;
    // An unknown letter raises no error here; the type 0xFFFF travels on to the driver's addField,
    // which createTable calls for each entry.
    default: f.type = 0xFFFF; break;
  }
  return f;
}

// The driver is led through a fixed order: the number of fields, each field, then the file itself.
// A failure at any of these steps releases the area and returns the driver's status.
ErrCode createTable(std::string_view file, const std::vector<FieldInfo>& fields, std::string_view driver,
                    bool keepOpen, std::string_view alias, std::uint8_t createVersion) {
  // Without keepOpen the new area only borrows the current number and is not installed, so a table
  // open there stays in place.
  const std::uint16_t n = areas::currentNumber();
  if (keepOpen && cur()) closeArea();
  auto area = newWorkArea(driver, n);
  if (!area) return kFailure;
  WorkArea* a = area.get();
  ErrCode rc = a->methods->setFieldExtent(a, static_cast<std::uint16_t>(fields.size()));
  for (const FieldInfo& f : fields) {
    if (rc) break;
    // addField gets a pointer to a copy, so the caller's structure is not changed by the driver.
    FieldInfo copy = f;
    rc = a->methods->addField(a, &copy);
  }
  if (rc) {
    a->methods->release(a);
    return rc;
  }
  OpenInfo info;
  info.areaNumber = n;
  info.fileName = std::string(file);
  info.alias = std::string(alias);
  info.createVersion = createVersion;
  rc = a->methods->create(a, &info);
  if (rc != 0) {
    a->methods->release(a);
    return rc;
  }
  if (keepOpen) {
    areas::install(n, std::move(area));
    return 0;
  }
  // As in closeArea, close comes before release: the file is finished while the driver's resources
  // still exist.
  a->methods->close(a);
  a->methods->release(a);
  return 0;
}

namespace {

// A close asked for while an operation of the area is running (its trigger
// closes its own table). The files are closed and the driver's resources
// released now, unless a close of the area is already under way, which
// finishes the work; the area leaves the table at once, so the number is
// free for another open, but the object lives on with failing methods until
// no trigger call is running: the interrupted operation then ends with the
// failure of a closed table instead of touching freed memory.
ErrCode closeDuringEvent(WorkArea* a) {
  ErrCode rc = 0;
  // Either flag means that the driver's close is under way or done. Then only the marking and
  // retiring below are left, so close and release run once for the area.
  if (!a->closing && !a->closedInEvent) {
    const MethodTable* m = a->methods;
    // Set before the driver is called, because its close can run a trigger that asks for a close
    // again; that nested call then skips this block.
    a->closing = true;
    rc = m->close(a);
    m->release(a);
    a->closing = false;
    // From here on the interrupted operation, when it calls a method of this area, reaches the
    // closed table's methods and not the released driver.
    a->methods = &closedAreaTable();
  }
  a->closedInEvent = true;
  areas::retire(a);
  return rc;
}

}  // namespace

// With no table open this succeeds and does nothing.
ErrCode closeArea() {
  // The number is taken before the driver runs, so that the removal at the end hits this area even
  // if a trigger has selected another one meanwhile.
  const std::uint16_t n = areas::currentNumber();
  WorkArea* a = cur();
  if (!a) return 0;
  // A nonzero eventDepth or a close in progress means that callers further up the stack still use
  // this object, so it must not be removed here.
  if (a->eventDepth != 0 || a->closing) return closeDuringEvent(a);
  const MethodTable* m = a->methods;
  a->closing = true;
  const ErrCode rc = m->close(a);
  m->release(a);
  a->closing = false;
  if (a->closedInEvent) {
    // Its trigger closed it at the pre- or post-close event: already out of
    // the table, kept among the retired areas.
    a->methods = &closedAreaTable();
    return rc;
  }
  areas::remove(n);
  return rc;
}

// closeArea works on the current area only, so each area in use is selected in turn and the
// caller's selection is restored afterwards.
void closeAll() {
  const std::uint16_t keep = areas::currentNumber();
  for (std::uint16_t n = 1; n <= areas::kMaxAreas; ++n) {
    if (!areas::get(n)) continue;
    areas::select(n);
    closeArea();
  }
  areas::select(keep);
  areas::freeRetired();
}

std::uint16_t select(std::uint16_t n) { return areas::select(n); }
std::uint16_t select(std::string_view alias) {
  const std::uint16_t n = areas::findAlias(alias);
  // An unknown alias gives 0, which must not be passed on: areas::select would take it as a
  // request for the lowest free area and change the selection.
  if (n) areas::select(n);
  return n;
}
std::uint16_t currentArea() { return areas::currentNumber(); }
bool used() { return cur() != nullptr; }

// 0 stands for the current area; any other number is looked up without changing the selection.
std::string alias(std::uint16_t n) {
  WorkArea* a = n ? areas::get(n) : cur();
  if (!a) return {};
  std::string s;
  a->methods->alias(a, &s);
  return s;
}

std::uint16_t fieldCount() {
  WorkArea* a = cur();
  if (!a) return 0;
  std::uint16_t c = 0;
  a->methods->fieldCount(a, &c);
  return c;
}

std::string fieldName(std::uint16_t n) {
  WorkArea* a = cur();
  std::string s;
  // The driver counts fields from 0. n = 0 is stopped here, since n - 1 would wrap to 65535; the
  // upper end is left to the driver.
  if (a && n >= 1) a->methods->fieldName(a, static_cast<std::uint16_t>(n - 1), &s);
  return s;
}

// Only the first ten characters count, so "CustomerName" is looked up as CUSTOMERNA. The stored
// names are compared as they are and must therefore be in capitals.
std::uint16_t fieldPos(std::string_view name) {
  WorkArea* a = cur();
  if (!a) return 0;
  const std::string key = upper(name.substr(0, std::min<std::size_t>(name.size(), 10)));
  for (std::uint16_t i = 0; i < a->fieldCount; ++i)
    if (a->fields[i].name == key) return static_cast<std::uint16_t>(i + 1);
  return 0;
}

// A number out of range and a failed read both give NIL, so the caller cannot tell them apart.
Value fieldGet(std::uint16_t n) {
  WorkArea* a = cur();
  if (!a || n < 1 || n > a->fieldCount) return Value();
  Value v = emptyFieldValue(a->fields[n - 1]);
  if (a->methods->getValue(a, static_cast<std::uint16_t>(n - 1), &v) != 0) return Value();
  return v;
}
// An absent name becomes field 0, which the numbered version answers with NIL.
Value fieldGet(std::string_view name) { return fieldGet(fieldPos(name)); }

ErrCode fieldPut(std::uint16_t n, const Value& v) {
  WorkArea* a = cur();
  if (!a || n < 1 || n > a->fieldCount) return kFailure;
  // The driver works on a copy, so the caller's value stays as it was.
  Value copy = v;
  return a->methods->putValue(a, static_cast<std::uint16_t>(n - 1), &copy);
}
// An absent name becomes field 0 and so ends in kFailure.
ErrCode fieldPut(std::string_view name, const Value& v) { return fieldPut(fieldPos(name), v); }

ErrCode goTop() { WorkArea* a = cur(); return a ? a->methods->goTop(a) : kFailure; }
ErrCode goBottom() { WorkArea* a = cur(); return a ? a->methods->goBottom(a) : kFailure; }
ErrCode goTo(std::uint32_t r) { WorkArea* a = cur(); return a ? a->methods->goTo(a, r) : kFailure; }
ErrCode skip(std::int32_t n) { WorkArea* a = cur(); return a ? a->methods->skip(a, n) : kFailure; }

// False alone does not say whether the key is missing or the driver failed. With status the two
// differ: 0 and false means that the search ran without a match.
bool seek(const Value& key, bool softSeek, bool findLast, ErrCode* status) {
  WorkArea* a = cur();
  if (!a) {
    if (status) *status = kFailure;
    return false;
  }
  const ErrCode rc = a->methods->seek(a, softSeek, &key, findLast);
  if (status) *status = rc;
  return rc == 0 && found();
}
bool seek(const Value& key, bool softSeek, bool findLast) { return seek(key, softSeek, findLast, nullptr); }


// The flag starts at 0 and the method's status is not looked at, so a call that leaves the flag
// alone reads as false. The same holds for eof, found and deleted.
bool bof() { WorkArea* a = cur(); if (!a) return false; std::uint16_t f = 0; a->methods->bof(a, &f); return f; }
bool eof() { WorkArea* a = cur(); if (!a) return false; std::uint16_t f = 0; a->methods->eof(a, &f); return f; }
bool found() { WorkArea* a = cur(); if (!a) return false; std::uint16_t f = 0; a->methods->found(a, &f); return f; }

std::uint32_t recno() {
  WorkArea* a = cur();
  if (!a) return 0;
  Value v = Value::integer(0);
  a->methods->recordNumber(a, &v);
  return static_cast<std::uint32_t>(v.asInteger());
}

std::uint32_t reccount() {
  WorkArea* a = cur();
  if (!a) return 0;
  std::uint32_t c = 0;
  a->methods->recordCount(a, &c);
  return c;
}

ErrCode append(bool releaseLocks) { WorkArea* a = cur(); return a ? a->methods->append(a, releaseLocks) : kFailure; }
ErrCode deleteRecord() { WorkArea* a = cur(); return a ? a->methods->deleteRecord(a) : kFailure; }
ErrCode recall() { WorkArea* a = cur(); return a ? a->methods->recall(a) : kFailure; }
bool deleted() { WorkArea* a = cur(); if (!a) return false; std::uint16_t f = 0; a->methods->deleted(a, &f); return f; }
ErrCode commit() { WorkArea* a = cur(); return a ? a->methods->flush(a) : kFailure; }
ErrCode pack() { WorkArea* a = cur(); return a ? a->methods->pack(a) : kFailure; }
ErrCode zap() { WorkArea* a = cur(); return a ? a->methods->zap(a) : kFailure; }

namespace {
// The lock is held only if both answers agree: the method returns 0 and result is 1. A call that
// succeeds with any other result counts as not locked.
bool lockWith(std::uint16_t method, std::uint32_t record) {
  WorkArea* a = cur();
  if (!a) return false;
  LockInfo li;
  li.record = record;
  li.method = method;
  if (a->methods->lock(a, &li) != 0) return false;
  return li.result == 1;
}
}  // namespace

bool rlock() { return lockWith(kLockRecordRelease, 0); }
bool flock() { return lockWith(kLockFile, 0); }
// Record 0 makes the same request as rlock; a given number uses the other lock method,
// kLockRecordKeep.
bool dbRLock(std::uint32_t record) {
  return record == 0 ? lockWith(kLockRecordRelease, 0) : lockWith(kLockRecordKeep, record);
}
ErrCode dbUnlock(std::uint32_t record) { WorkArea* a = cur(); return a ? a->methods->unlock(a, record) : kFailure; }

std::vector<std::uint32_t> dbRLockList() {
  std::vector<std::uint32_t> out;
  // The answer to query 8 is read as an array of record numbers; an answer of any other type gives
  // an empty list.
  Value v = dbInfo(8);
  if (v.isArray() && v.asArray())
    for (const Value& e : *v.asArray()) out.push_back(static_cast<std::uint32_t>(e.asInteger()));
  return out;
}

ErrCode setFilter(std::string_view text) {
  WorkArea* a = cur();
  if (!a) return kFailure;
  Value block;
  // Compiled before the driver is called, so a text that does not compile leaves the present
  // filter as it is.
  if (expr::compileOrRaise(text, a, block) != 0) return kFailure;
  return setFilter(block, text);
}

// The block is what gets evaluated; the text goes with it so that the driver can report it in
// filterText.
ErrCode setFilter(const Value& block, std::string_view text) {
  WorkArea* a = cur();
  if (!a) return kFailure;
  FilterInfo f;
  f.block = block;
  f.text = std::string(text);
  return a->methods->setFilter(a, &f);
}

ErrCode clearFilter() { WorkArea* a = cur(); return a ? a->methods->clearFilter(a) : kFailure; }

std::string filterText() {
  WorkArea* a = cur();
  std::string s;
  if (a) a->methods->filterText(a, &s);
  return s;
}

ErrCode setRelation(std::string_view childAlias, std::string_view keyText, bool additive) {
  WorkArea* parent = cur();
  if (!parent) return kFailure;
  // This happens before the alias and the key are checked, so a call that fails later still leaves
  // the parent without its old relations.
  if (!additive) parent->methods->clearRelations(parent);
  const std::uint16_t childNo = areas::findAlias(childAlias);
  WorkArea* child = areas::get(childNo);
  // An area cannot be related to itself; that case raises the same error as an unknown alias.
  if (!child || child == parent) {
    ErrorInfo e;
    e.severity = kSeverityError;
    e.genCode = gen::kNoAlias;
    e.subsystem = "BASE";
    e.operation = std::string(childAlias);
    launchError(e);
    return kFailure;
  }
  Relation r;
  // The key is compiled against the parent, because its field names are those of the parent's
  // record and not of the child's.
  if (expr::compileOrRaise(keyText, parent, r.keyBlock) != 0) return kFailure;
  r.text = std::string(keyText);
  r.parent = parent;
  r.child = child;
  return parent->methods->setRelation(parent, &r);
}

ErrCode clearRelations() { WorkArea* a = cur(); return a ? a->methods->clearRelations(a) : kFailure; }

ErrCode ordListAdd(std::string_view bagName) {
  WorkArea* a = cur();
  if (!a) return kFailure;
  OrderInfoArgs args;
  args.bagName = Value::string(std::string(bagName));
  return a->methods->orderListAdd(a, &args);
}

ErrCode ordListClear() { WorkArea* a = cur(); return a ? a->methods->orderListClear(a) : kFailure; }
ErrCode ordListRebuild() { WorkArea* a = cur(); return a ? a->methods->orderListRebuild(a) : kFailure; }

ErrCode ordSetFocus(const Value& order, std::string_view bagName) {
  WorkArea* a = cur();
  if (!a) return kFailure;
  OrderInfoArgs args;
  args.order = order;
  // Without a bag name the argument keeps its default value, which lets the driver tell "none
  // given" from an empty name.
  if (!bagName.empty()) args.bagName = Value::string(std::string(bagName));
  return a->methods->orderListFocus(a, &args);
}

ErrCode ordCondSet(const OrderCondInfo& condition) {
  WorkArea* a = cur();
  if (!a) return kFailure;
  // The method takes a pointer it may write through, so it gets a copy of the caller's condition.
  OrderCondInfo copy = condition;
  return a->methods->orderCondition(a, &copy);
}

// The key goes to the driver as text, while a FOR condition is compiled here and passed as both
// text and block. With an empty forText the condition is not marked active.
ErrCode ordCreate(std::string_view bagName, std::string_view tagName, std::string_view keyText, bool unique,
                  std::string_view forText) {
  WorkArea* a = cur();
  if (!a) return kFailure;
  OrderCreateInfo info;
  info.bagName = std::string(bagName);
  info.tagName = std::string(tagName);
  info.keyText = std::string(keyText);
  info.unique = unique;
  if (!forText.empty()) {
    info.condition.active = true;
    info.condition.forText = std::string(forText);
    // A condition that does not compile ends the call before the driver has created anything.
    if (expr::compileOrRaise(forText, a, info.condition.forBlock) != 0) return kFailure;
  }
  return a->methods->orderCreate(a, &info);
}

ErrCode ordDestroy(const Value& order, std::string_view bagName) {
  WorkArea* a = cur();
  if (!a) return kFailure;
  OrderInfoArgs args;
  args.order = order;
  if (!bagName.empty()) args.bagName = Value::string(std::string(bagName));
  return a->methods->orderDestroy(a, &args);
}

Value orderInfo(std::uint16_t code, const Value& order, std::string_view bagName, const Value& newValue) {
  WorkArea* a = cur();
  if (!a) return Value();
  OrderInfoArgs args;
  args.order = order;
  if (!bagName.empty()) args.bagName = Value::string(std::string(bagName));
  args.newValue = newValue;
  // The status is dropped: the caller sees only args.result, which keeps its initial value when
  // the driver writes nothing to it.
  a->methods->orderInfo(a, code, &args);
  return args.result;
}

Value dbInfo(std::uint16_t code) {
  WorkArea* a = cur();
  if (!a) return Value();
  Value v;
  a->methods->info(a, code, &v);
  return v;
}

}  // namespace orb::db
