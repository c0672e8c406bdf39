// Roll-your-own and multi-key keys: OB_KEYADD and OB_KEYDROP put keys into
// a tag and take them out on request, OB_KEYDATA reads the current record's
// key back as a value.
//
// In an ordinary tag (custom tags without the free-format flag included)
// the key is the record's own, from the key expression: dropping it hides
// the record from the order, adding it brings it back. In a free-format
// custom tag the application supplies every key, and one record may own any
// number of them (one per key word of a text, say); record changes never
// touch such a tag.
#include <cmath>
#include <cstring>

#include "driver/errors.h"
#include "host/expr/expr.h"
#include "index/key_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_functions.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {
namespace {

constexpr std::uint16_t kErrBadKey = 610, kErrNoKeyValue = 613, kErrNotOnRecord = 624, kErrKeyValueType = 625,
                        kErrKeyTypeDiffers = 626, kErrKeyThere = 640, kErrForFails = 641, kErrKeyAbsent = 642;

// The current record's own key; false (610) when it cannot be made. Unlike
// maintenance, a failure here is the caller's to report, not fatal.
bool ownKey(OrderTag& t, std::vector<std::uint8_t>& key) {
  key.assign(t.L(), t.tree->fill());
  Value v;
  if (expr::evaluate(t.keyBlock, v) != 0 || (!v.isNil() && obx::encodeKey(v, key) == 0)) {
    driver::setLastError(kErrBadKey);
    return false;
  }
  return true;  // a null keys as the fill (see makeKey)
}

// What OB_KEYADD and OB_KEYDROP share: the tag, the record, the key value.
struct KeyRequest {
  WorkArea* a = nullptr;
  OrderTag* t = nullptr;
  Value value;                     // the key value argument (NIL = none)
  std::vector<std::uint8_t> key;   // its key bytes when given
};

bool startRequest(std::span<Value> args, KeyRequest& q) {
  driver::setLastError(0);
  q.t = orderArgument(args, 0, &q.a);
  if (!q.t) return false;
  // A tag of a table opened read-only is not written, now or at close.
  if (q.a->isReadOnly) {
    driver::setLastError(driver::kErrReadOnly);
    return false;
  }
  if (q.a->methods->goCold(q.a) != 0) return false;
  if (!q.a->isPositioned || q.a->recordNumber == 0 || q.a->recordNumber > q.a->recordCount) {
    driver::setLastError(kErrNotOnRecord);
    return false;
  }
  q.value = argAt(args, 2);
  if (q.value.isNil()) return true;
  if (!(q.value.isString() || q.value.isNumeric() || q.value.isDate() || q.value.isLogical())) {
    driver::setLastError(kErrKeyValueType);
    return false;
  }
  q.key.assign(q.t->L(), q.t->tree->fill());
  (void)obx::encodeKey(q.value, q.key);
  return true;
}

// OB_KEYADD([order], [file], [key value])
bool obKeyAdd(std::span<Value> args, Value& out) {
  out = Value::logical(false);
  KeyRequest q;
  if (!startRequest(args, q)) return true;
  OrderTag& t = *q.t;
  obx::TagTree& tree = *t.tree;
  std::vector<std::uint8_t> key;
  if (t.freeFormat()) {
    if (q.value.isNil()) {
      driver::setLastError(kErrNoKeyValue);
      return true;
    }
    // An integer key holds whole numbers only: 5.5 would be stored as 6.
    const std::uint16_t keyType = tree.header().keyType;
    if (!valueFitsKeyType(q.value, keyType) ||
        (keyType == 0x0002 && q.value.asDouble() != std::floor(q.value.asDouble()))) {
      driver::setLastError(kErrKeyTypeDiffers);
      return true;
    }
    key = q.key;
  } else if (!ownKey(t, key)) {
    return true;
  }
  IndexLock lock(q.a, t, true);
  if (!lock.ok) return true;
  tree.setTableRecords(q.a->recordCount);
  tree.clearFailed();
  const std::uint32_t rec = q.a->recordNumber;
  const bool there = tree.findKeyRecord(key.data(), rec) == rec ||
                     (tree.unique() && tree.seek(key.data(), t.L(), false) == 0);
  if (tree.failed()) {
    tree.clearFailed();
    tree.invalidate();
    return true;
  }
  if (there) {
    driver::setLastError(kErrKeyThere);
    return true;
  }
  if (!forHolds(q.a, t)) {
    driver::setLastError(kErrForFails);
    return true;
  }
  if (tree.insert(key.data(), rec) != kSuccess) {
    tree.invalidate();
    return true;
  }
  lock.changed();
  (void)tree.findKeyRecord(key.data(), rec);
  out = Value::logical(true);
  return true;
}

// OB_KEYDROP([order], [file], [key value])
bool obKeyDrop(std::span<Value> args, Value& out) {
  out = Value::logical(false);
  KeyRequest q;
  if (!startRequest(args, q)) return true;
  OrderTag& t = *q.t;
  obx::TagTree& tree = *t.tree;
  std::vector<std::uint8_t> key;
  if (!t.freeFormat() && !ownKey(t, key)) return true;
  IndexLock lock(q.a, t, true);
  if (!lock.ok) return true;
  tree.setTableRecords(q.a->recordCount);
  tree.clearFailed();
  const std::uint32_t rec = q.a->recordNumber;
  // A free-format tag drops its current entry, which must be this record's
  // (positioned by a seek, OB_FINDREC or OB_KEYDATA); an ordinary tag the
  // record's own key.
  const bool there = t.freeFormat() ? tree.valid() && tree.currentRecord() == rec
                                    : tree.findKeyRecord(key.data(), rec) == rec;
  if (!there || tree.failed()) {
    tree.clearFailed();
    driver::setLastError(kErrKeyAbsent);
    return true;
  }
  const ErrCode rc = tree.removeCurrent();
  tree.invalidate();
  lock.changed();
  out = Value::logical(rc == kSuccess);
  return true;
}

// The key bytes of a tag as a value of its key type.
Value keyValue(const std::uint8_t* key, std::uint32_t L, std::uint16_t keyType) {
  switch (keyType) {
    case 0x0002: return Value::integer(std::llround(obx::decodeNumber(key)));
    case 0x0008: return Value::number(obx::decodeNumber(key));
    case 0x0020: return Value::date(static_cast<std::int32_t>(std::llround(obx::decodeNumber(key))));
    case 0x0080: return Value::logical(key[0] == 'T');
    case 0x0400:
    case 0x0C00: return Value::string(std::string(reinterpret_cast<const char*>(key), L));
    default: return Value();
  }
}

// What OB_KEYDATA answers off the tag: the empty value of the key type.
Value emptyKeyValue(std::uint32_t L, std::uint16_t keyType) {
  switch (keyType) {
    case 0x0002: return Value::integer(0);
    case 0x0008: return Value::number(0.0);
    case 0x0020: return Value::date(0);
    case 0x0080: return Value::logical(false);
    case 0x0400:
    case 0x0C00: return Value::string(std::string(L, ' '));
    default: return Value();
  }
}

// OB_KEYDATA([order], [file]): the current record's key in that tag.
bool obKeyData(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  WorkArea* a = nullptr;
  OrderTag* t = orderArgument(args, 0, &a);
  out = Value();
  if (!t) return true;
  obx::TagTree& tree = *t->tree;
  const std::uint16_t keyType = tree.header().keyType;
  out = emptyKeyValue(t->L(), keyType);
  if (a->methods->goCold(a) != 0 || !a->isPositioned) return true;
  IndexLock lock(a, *t, false);
  if (!lock.ok) return true;
  tree.clearFailed();
  if (!tree.valid() || t != controlling(a)) (void)positionOnRecord(a, *t);
  if (tree.failed()) {
    tree.clearFailed();
    tree.invalidate();
    return true;
  }
  if (tree.valid() && tree.currentRecord() == a->recordNumber)
    out = keyValue(tree.currentKey(), t->L(), keyType);
  return true;
}

constexpr FunctionEntry kEntries[] = {
    {"OB_KEYADD", obKeyAdd, false},
    {"OB_KEYDROP", obKeyDrop, false},
    {"OB_KEYDATA", obKeyData, false},
};

}  // namespace

std::span<const FunctionEntry> ownKeyFunctions() { return kEntries; }

}  // namespace orb::orbobx
