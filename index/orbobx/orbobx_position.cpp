// Key positions and the driver's state: OB_KEYNO, OB_KEYCOUN, OB_FINDREC,
// OB_INDEXNA, OB_TAGS, OB_ERROR, the index builder's progress (OB_ISREIND,
// OB_KEYSINC, OB_STEP, OB_I_INDEX, OB_I_TAGNA) and OB_SKIP0RE.
#include "driver/errors.h"
#include "host/api/api.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_functions.h"
#include "index/orbobx/orbobx_pending.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {
namespace {

constexpr std::uint16_t kErrNoOrder = 621, kErrArgType = 625;

// Keys before the first key inside the tag's top bound (0 without one).
// The tag's position is kept.
std::uint64_t keysBeforeTop(OrderTag& t) {
  ScopeBound* top = t.scope[kTopScope].get();
  if (!top) return 0;
  obx::IndexFile& file = t.tree->file();
  if (top->countedAt == file.generation() && top->countedCounter == file.changeCounter()) return top->keysBefore;
  const obx::TagTree::Position saved = t.tree->position();
  (void)t.tree->seek(top->image.data(), top->length, true);
  top->keysBefore = t.tree->valid() ? t.tree->keysBefore() : t.tree->keyCount();
  t.tree->restore(saved);
  top->countedAt = file.generation();
  top->countedCounter = file.changeCounter();
  return top->keysBefore;
}

}  // namespace

std::uint64_t keysInScope(OrderTag& t) {
  if (!t.scoped()) return t.tree->keyCount();
  const obx::TagTree::Position saved = t.tree->position();
  const std::uint64_t n = lastInScope(t) != 0 ? t.tree->keysBefore() + 1 - keysBeforeTop(t) : 0;
  t.tree->restore(saved);
  return n;
}

namespace {

// OB_KEYNO([order], [file]): the current record's 1-based position in the
// order within its scopes; 0 when it has no key there.
bool obKeyNo(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  WorkArea* a = nullptr;
  OrderTag* t = orderArgument(args, 0, &a);
  out = Value::integer(0);
  if (!t) {
    if (a) out = Value::integer(a->recordNumber);
    return true;
  }
  if (a->methods->goCold(a) != 0 || !a->isPositioned) return true;
  IndexLock lock(a, *t, false);
  if (!lock.ok) return true;
  obx::TagTree& tree = *t->tree;
  tree.clearFailed();
  if (!tree.valid() || tree.currentRecord() != a->recordNumber) (void)positionOnRecord(a, *t);
  if (!tree.valid() || tree.currentRecord() != a->recordNumber || belowTop(*t) || aboveBottom(*t)) return true;
  const std::uint64_t before = tree.keysBefore();
  const std::uint64_t top = keysBeforeTop(*t);
  if (tree.failed()) {
    tree.clearFailed();
    tree.invalidate();
    return true;
  }
  out = Value::integer(static_cast<std::int64_t>(before - top + 1));
  return true;
}

// The keys of tag t inside its scopes, under the index read lock; false
// when the lock or a page failed.
bool scopedKeys(WorkArea* a, OrderTag& t, std::uint64_t& n) {
  n = 0;
  if (a->methods->goCold(a) != 0) return false;
  IndexLock lock(a, t, false);
  if (!lock.ok) return false;
  obx::TagTree& tree = *t.tree;
  tree.setTableRecords(a->recordCount);
  tree.clearFailed();
  n = keysInScope(t);
  if (tree.failed()) {
    tree.clearFailed();
    tree.invalidate();
    n = 0;
    return false;
  }
  return true;
}

// OB_KEYCOUN([order], [file]): the keys of the order inside its scopes. The
// area's record pointer does not move.
bool obKeyCount(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  WorkArea* a = nullptr;
  OrderTag* t = orderArgument(args, 0, &a);
  out = Value::integer(0);
  if (!t) {
    if (a) out = Value::integer(a->recordCount);
    return true;
  }
  std::uint64_t n = 0;
  (void)scopedKeys(a, *t, n);
  out = Value::integer(static_cast<std::int64_t>(n));
  return true;
}

// OB_FINDREC(record, [continue]): moves to the record through the
// controlling order's entry for it (the next one with continue).
bool obFindRec(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  out = Value::logical(false);
  if (!argAt(args, 0).isNumeric()) {
    driver::setLastError(kErrArgType);
    return true;
  }
  WorkArea* a = db::currentWorkArea();
  OrderTag* t = a && a->driverName == kDriverName ? controlling(a) : nullptr;
  if (!t) {
    driver::setLastError(kErrNoOrder);
    return true;
  }
  const std::int64_t want = argAt(args, 0).asInteger();
  if (a->methods->goCold(a) != 0) return true;
  IndexLock lock(a, *t, false);
  if (!lock.ok) return true;
  t->tree->setTableRecords(a->recordCount);
  t->tree->clearFailed();
  std::uint32_t r = 0;
  if (want >= 1 && want <= 0xFFFFFFFF)
    r = findRecordByScan(*t, static_cast<std::uint32_t>(want), argAt(args, 1).asLogical());
  const obx::TagTree::Position found = t->tree->position();
  if (superTable().goTo(a, r) != 0) return true;
  if (r) t->tree->restore(found);
  out = Value::logical(r != 0);
  return true;
}

// OB_INDEXNA([order], [file]): the full name of the order's index file.
bool obIndexName(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  WorkArea* a = nullptr;
  OrderTag* t = orderArgument(args, 0, &a);
  out = Value::string(t ? t->file->fullPath : "");
  return true;
}

// OB_TAGS([order], [file]): the names of the tags of the order's file.
bool obTags(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  WorkArea* a = nullptr;
  OrderTag* t = orderArgument(args, 0, &a);
  ValueArray names;
  if (t)
    for (auto& tag : t->file->tags) names.push_back(Value::string(tag->name));
  out = Value::array(std::move(names));
  return true;
}

// The last error as a signed 16-bit number (the build stop leaves -999).
bool obError(std::span<Value>, Value& out) {
  out = Value::integer(static_cast<std::int16_t>(driver::lastError()));
  return true;
}

bool obIsReind(std::span<Value>, Value& out) {
  out = Value::logical(buildProgress().reindexing);
  return true;
}

bool obKeysInc(std::span<Value>, Value& out) {
  out = Value::integer(buildProgress().keys);
  return true;
}

bool obStep(std::span<Value>, Value& out) {
  out = Value::integer(buildProgress().step);
  return true;
}

bool obIIndex(std::span<Value>, Value& out) {
  out = Value::string(buildProgress().indexName);
  return true;
}

bool obITagName(std::span<Value>, Value& out) {
  out = Value::string(buildProgress().tagName);
  return true;
}

// OB_SKIP0RE([on]): the setting before the call; a logical sets it.
bool obSkip0Re(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  out = Value::logical(skipZeroResync());
  if (argAt(args, 0).isLogical()) skipZeroResync() = argAt(args, 0).asLogical();
  return true;
}

constexpr FunctionEntry kEntries[] = {
    {"OB_KEYNO", obKeyNo, false},     {"OB_KEYCOUN", obKeyCount, false}, {"OB_FINDREC", obFindRec, false},
    {"OB_INDEXNA", obIndexName, false}, {"OB_TAGS", obTags, false},
    {"OB_ERROR", obError, false},     {"OB_ISREIND", obIsReind, false}, {"OB_KEYSINC", obKeysInc, false},
    {"OB_STEP", obStep, false},       {"OB_I_INDEX", obIIndex, false},  {"OB_I_TAGNA", obITagName, false},
    {"OB_SKIP0RE", obSkip0Re, false},
};

}  // namespace

std::span<const FunctionEntry> positionFunctions() { return kEntries; }

bool summariseOrder(WorkArea* a, std::uint16_t order, OrderSummary& out) {
  if (!a || a->driverName != kDriverName || !a->indexState) return false;
  auto& s = stateOf(a);
  if (order == 0 || order >= s.slots.size()) return false;
  OrderTag& t = *s.slots[order];
  out.flags = t.creationFlags;
  out.unique = t.tree->unique();
  std::vector<Value> args{Value::integer(order)};
  Value n;
  std::span<Value> span(args);
  (void)obKeyCount(span, n);
  out.keys = static_cast<std::uint64_t>(n.asInteger());
  return true;
}

bool controllingKeyCount(WorkArea* area, std::uint64_t& count) {
  count = 0;
  OrderTag* t = area && area->driverName == kDriverName ? controlling(area) : nullptr;
  return t != nullptr && scopedKeys(area, *t, count);
}

}  // namespace orb::orbobx
