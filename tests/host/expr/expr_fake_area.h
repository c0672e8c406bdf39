// A work area without a table for expression tests and benchmarks: its
// fields live in a vector of records held by the area, read and written
// through getValue/putValue of a small method table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/rdd/areas.h"
#include "host/rdd/workarea.h"

namespace orb::test {

struct FakeRecords : AreaExtension {
  std::vector<std::vector<Value>> rows;  // rows[record - 1][field]
  std::vector<bool> deleted;
};

inline FakeRecords& fakeRecords(WorkArea* a) { return *static_cast<FakeRecords*>(a->servicesState.get()); }

inline ErrCode fakeGetValue(WorkArea* a, std::uint16_t field, Value* item) {
  auto& r = fakeRecords(a);
  if (a->recordNumber < 1 || a->recordNumber > r.rows.size()) return 0;  // phantom: the blank item stays
  const Value& v = r.rows[a->recordNumber - 1][field];
  if (v.isString() && item->isString()) {
    item->mutableString().assign(v.asString());  // keeps the item's capacity, as a driver would
    item->setMemoFlag(v.isMemo());
  } else {
    *item = v;
  }
  return 0;
}

inline ErrCode fakePutValue(WorkArea* a, std::uint16_t field, Value* item) {
  auto& r = fakeRecords(a);
  if (a->recordNumber < 1 || a->recordNumber > r.rows.size()) return 0;
  Value& v = r.rows[a->recordNumber - 1][field];
  v = *item;
  if (v.isNumeric()) v.setWidth(a->fields[field].width, a->fields[field].decimals);  // the field's format
  return 0;
}

inline ErrCode fakeRecordNumber(WorkArea* a, Value* item) {
  *item = Value::integer(a->recordNumber, 7);
  return 0;
}

inline ErrCode fakeRecordCount(WorkArea* a, std::uint32_t* n) {
  *n = static_cast<std::uint32_t>(fakeRecords(a).rows.size());
  return 0;
}

inline ErrCode fakeDeleted(WorkArea* a, std::uint16_t* flag) {
  auto& r = fakeRecords(a);
  *flag = a->recordNumber >= 1 && a->recordNumber <= r.deleted.size() && r.deleted[a->recordNumber - 1];
  return 0;
}

inline const MethodTable& fakeMethods() {
  static const MethodTable t = [] {
    MethodTable m{};
    m.getValue = fakeGetValue;
    m.putValue = fakePutValue;
    m.recordNumber = fakeRecordNumber;
    m.recordCount = fakeRecordCount;
    m.deleted = fakeDeleted;
    return m;
  }();
  return t;
}

// Installs an area under number n with the given fields and rows, positioned
// on record 1; returns it (owned by the area table).
inline WorkArea* installFakeArea(std::uint16_t n, const std::string& alias, std::vector<FieldInfo> fields,
                                 std::vector<std::vector<Value>> rows) {
  auto area = std::make_unique<WorkArea>();
  area->methods = &fakeMethods();
  area->aliasName = alias;
  area->fieldCount = static_cast<std::uint16_t>(fields.size());
  area->fields = std::move(fields);
  auto recs = std::make_unique<FakeRecords>();
  recs->rows = std::move(rows);
  recs->deleted.assign(recs->rows.size(), false);
  area->recordCount = static_cast<std::uint32_t>(recs->rows.size());
  area->servicesState = std::move(recs);
  area->recordNumber = 1;
  return areas::install(n, std::move(area));
}

inline FieldInfo fakeField(const std::string& name, std::uint16_t type, std::uint16_t width, std::uint16_t dec = 0) {
  FieldInfo f;
  f.name = name;
  f.type = type;
  f.width = width;
  f.decimals = dec;
  return f;
}

// Removes the area again at the end of a scope.
class ScopedFakeArea {
 public:
  ScopedFakeArea(std::uint16_t n, const std::string& alias, std::vector<FieldInfo> fields,
                 std::vector<std::vector<Value>> rows)
      : n_(n), area_(installFakeArea(n, alias, std::move(fields), std::move(rows))) {}
  ~ScopedFakeArea() { areas::remove(n_); }
  WorkArea* get() const { return area_; }

 private:
  std::uint16_t n_;
  WorkArea* area_;
};

}  // namespace orb::test
