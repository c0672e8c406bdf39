// Scopes: the top and bottom bounds a tag may carry, the checks navigation
// runs against them, and OB_SETSCOP / OB_CLRSCOP.
//
// A key is below the top bound when its first `length` bytes compare less
// (as unsigned bytes) than the bound's image, above the bottom bound when
// they compare greater. So a character bound "SM" admits every key starting
// with "SM" at either end.
#include <cstring>

#include "driver/errors.h"
#include "host/api/api.h"
#include "host/core/number_format.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "index/key_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_functions.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

namespace {

int compareBound(const OrderTag& t, const ScopeBound& b) {
  return std::memcmp(t.tree->currentKey(), b.image.data(), b.length);
}

}  // namespace

bool belowTop(const OrderTag& t) { return t.scope[kTopScope] && compareBound(t, *t.scope[kTopScope]) < 0; }
bool aboveBottom(const OrderTag& t) {
  return t.scope[kBottomScope] && compareBound(t, *t.scope[kBottomScope]) > 0;
}

std::uint32_t scopeCheck(const OrderTag& t, std::uint32_t r) {
  if (r == 0 || belowTop(t) || aboveBottom(t)) return 0;
  return r;
}

std::uint32_t firstInScope(OrderTag& t) {
  std::uint32_t r;
  if (const ScopeBound* top = t.scope[kTopScope].get()) {
    (void)t.tree->seek(top->image.data(), top->length, true);
    r = t.tree->valid() ? t.tree->currentRecord() : 0;
  } else {
    r = t.tree->first();
  }
  return scopeCheck(t, r);
}

std::uint32_t lastInScope(OrderTag& t) {
  std::uint32_t r = 0;
  if (const ScopeBound* bottom = t.scope[kBottomScope].get()) {
    // Soft-seek the smallest key above the bound: the bound's bytes plus one
    // in the last place (carried; a bound of all 0xFF bytes has nothing above).
    // (The search key is a whole key's bytes; only the first i compare.)
    std::vector<std::uint8_t> above(bottom->image);
    std::size_t i = bottom->length;
    while (i > 0 && above[i - 1] == 0xFF) --i;
    if (i == 0) {
      r = t.tree->last();
    } else {
      ++above[i - 1];
      (void)t.tree->seek(above.data(), i, true);
      r = t.tree->valid() ? t.tree->currentRecord() : 0;
      if (r == 0) r = t.tree->last();
      else if (aboveBottom(t)) r = t.tree->skip(-1);
    }
  } else {
    r = t.tree->last();
  }
  return scopeCheck(t, r);
}

std::uint32_t findRecordByScan(OrderTag& t, std::uint32_t record, bool resume) {
  obx::TagTree& tree = *t.tree;
  std::uint32_t r = resume && tree.valid() ? tree.skip(1) : tree.first();
  for (std::uint64_t left = keyWalkLimit(t); r != 0 && r != record && !tree.failed(); r = tree.skip(1))
    if (--left == 0) {
      tree.invalidate();
      return 0;
    }
  if (r != record) {
    tree.invalidate();
    return 0;
  }
  return r;
}

namespace {

constexpr std::uint16_t kErrNoOrder = 621, kErrScopeType = 626;

// The value a bound was set with.
Value boundValue(const ScopeBound* b) { return b ? b->value : Value(); }

// OB_SETSCOP([which], [value]): the bound's previous value; with a value
// the bound is replaced.
bool obSetScope(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  WorkArea* a = db::currentWorkArea();
  OrderTag* t = a && a->driverName == kDriverName ? controlling(a) : nullptr;
  if (!t) {
    driver::setLastError(kErrNoOrder);
    out = Value();
    return true;
  }
  const Value& w = argAt(args, 0);
  const int which = w.isNumeric() && w.asInteger() != 0 ? kBottomScope : kTopScope;
  auto& slot = t->scope[which];
  out = boundValue(slot.get());
  if (args.size() < 2 || args[1].isNil()) return true;
  const Value& v = args[1];
  const std::uint16_t keyType = t->tree->header().keyType;
  const bool keyable = v.isString() || v.isNumeric() || v.isDate() || v.isLogical();
  if (keyable && !valueFitsKeyType(v, keyType)) return true;
  slot.reset();
  t->tree->invalidate();
  if (!keyable) {
    driver::setLastError(kErrScopeType);
    return true;
  }
  if (v.isString() && v.asString().empty()) return true;
  auto b = std::make_unique<ScopeBound>();
  b->image.assign(t->L(), ' ');
  b->keyType = keyType;
  b->value = v;
  if (v.isString()) {
    const std::string& s = v.asString();
    b->length = static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), t->L()));
    std::memcpy(b->image.data(), s.data(), b->length);
  } else if (v.isLogical()) {
    b->image[0] = v.asLogical() ? 'T' : 'F';
    b->length = t->L();
  } else {
    // Numbers, and dates by their day number, in the numeric key form.
    if (t->L() < 8) {
      driver::setLastError(kErrScopeType);
      return true;
    }
    obx::encodeNumber(v.isDate() ? static_cast<double>(v.asDate()) : v.asDouble(), b->image.data());
    b->length = t->L();
  }
  slot = std::move(b);
  return true;
}

// OB_CLRSCOP([which]): 0 empties the top bound, 2 (or none) both, any other
// number the bottom bound.
bool obClearScope(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  out = Value();
  WorkArea* a = db::currentWorkArea();
  OrderTag* t = a && a->driverName == kDriverName ? controlling(a) : nullptr;
  if (!t) {
    driver::setLastError(kErrNoOrder);
    return true;
  }
  const Value& w = argAt(args, 0);
  const std::int64_t which = w.isNumeric() ? w.asInteger() : 2;
  if (which == 0 || which == 2) t->scope[kTopScope].reset();
  if (which != 0) t->scope[kBottomScope].reset();
  t->tree->invalidate();
  return true;
}

}  // namespace

std::span<const FunctionEntry> scopeFunctions() {
  static constexpr FunctionEntry kEntries[] = {{"OB_SETSCOP", obSetScope, false}, {"OB_CLRSCOP", obClearScope, false}};
  return kEntries;
}

}  // namespace orb::orbobx

namespace orb::orbobx {

bool setScopeFromText(WorkArea* a, int which, std::string_view text) {
  OrderTag* t = a && a->driverName == kDriverName ? controlling(a) : nullptr;
  if (!t) return false;
  Value v;
  switch (t->tree->header().keyType) {
    case 0x0002:
    case 0x0008: {
      int decimals = 0;
      v = Value::number(parseNumber(text, &decimals), 20, static_cast<std::uint16_t>(decimals));
      break;
    }
    case 0x0020: {
      const std::int32_t d = julianFromDigits(text);
      if (text.size() != 8 || d == 0) return false;
      v = Value::date(d);
      break;
    }
    case 0x0080: v = Value::logical(upper(text) == "T"); break;
    default: v = Value::string(std::string(text)); break;
  }
  std::vector<Value> args{Value::integer(which), v};
  Value previous;
  return callFunction("OB_SETSCOP", args, previous) && driver::lastError() == 0;
}

}  // namespace orb::orbobx
