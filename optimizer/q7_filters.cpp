// Application (roll-your-own) filters by handle: created empty or from a
// condition, filled record by record, tested, inverted, joined, counted,
// described, and attached to a work area as its filter. Handles are those
// of the bitmap list (1..999).
#include <span>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/expr/args.h"
#include "host/core/symbols.h"
#include "optimizer/area_filter.h"
#include "optimizer/filter_analysis.h"
#include "optimizer/filter_build.h"
#include "optimizer/q7_filters.h"

namespace orb::optimizer {

namespace {

using expr::detail::argAt;

// The filter a handle argument names; nullptr with 2207.
RecordBitmap* handleArg(std::span<Value> args, std::size_t k) {
  const Value& h = argAt(args, k);
  // A value that is not numeric skips the lookup and ends in the same error as an unknown handle,
  // so callers need just the null test.
  RecordBitmap* b = h.isNumeric() ? bitmaps().find(static_cast<std::uint16_t>(h.asInteger())) : nullptr;
  if (!b) setLastError(kNoSuchFilter);
  return b;
}

bool logical(Value& out, bool v) {
  out = Value::logical(v);
  return true;
}

// _Q7EMPTYFI([nRecords])
bool emptyFilter(std::span<Value> args, Value& out) {
  setLastError(kOk);
  out = Value::integer(0);
  const Value& n = argAt(args, 0);
  std::uint32_t records = 0;
  if (n.isNumeric() && n.asInteger() >= 0) {
    records = static_cast<std::uint32_t>(n.asInteger());
  } else {
    WorkArea* a = db::currentWorkArea();
    if (Code c = areaCheck(a)) {
      setLastError(c);
      return true;
    }
    records = a->recordCount;
  }
  RecordBitmap* b = bitmaps().create(records);
  if (!b) return true;
  b->level = kLevelFull;
  b->owner = kOwnerApplication;
  // invertFilter uses this as the range to flip; a filter made for 0 records takes the area's
  // record count there instead.
  b->recordLimit = records;
  out = Value::integer(b->handle());
  return true;
}

// q7_FreeFilter(nHandle)
bool freeFilter(std::span<Value> args, Value& out) {
  setLastError(kOk);
  RecordBitmap* b = handleArg(args, 0);
  if (!b) return logical(out, false);
  // A filter owned by an area stays alive because the area still points at it; the call returns
  // true in that case too.
  if (b->owner == kOwnerApplication) (void)bitmaps().destroy(b);
  return logical(out, true);
}

// Q7_SETAREA(nHandle)
bool setAreaFilter(std::span<Value> args, Value& out) {
  WorkArea* a = servedArea();
  if (!a) return logical(out, false);
  RecordBitmap* b = handleArg(args, 0);
  if (!b) return logical(out, false);
  // An attached filter is refused, so a bitmap in use by one area is not handed to a second one
  // unless Q7_CHGOWNE has given it back.
  if (b->owner != kOwnerApplication) return logical(out, false);
  // The old filter has to be cleared before the new fields are written, or the clearing could take
  // the new bitmap's settings with it.
  if (!a->filter.block.isNil()) (void)a->methods->clearFilter(a);
  AreaFilter& f = areaFilter(a);
  b->owner = kOwnerArea;
  b->ownerArea = a;
  f.filterBitmap = b;
  f.filterCheckDeleted = b->checkDeleted;
  f.filterState = b->level;
  f.filterRest = b->restBlock;
  f.filterBypass = 0;
  // The host's own filter block is a constant true: the selection is left to the bitmap and its
  // rest condition, while a block that is not NIL still marks the area as filtered for the next
  // Q7_SETAREA.
  Value always;
  (void)expr::compile(".T.", a, always);
  a->filter.block = always;
  return logical(out, true);
}

// Q7_GETAREA(): the handle of the area's bitmap, 0 when none.
bool getAreaFilter(std::span<Value>, Value& out) {
  out = Value::integer(0);
  WorkArea* a = servedArea();
  if (!a) return true;
  if (RecordBitmap* b = areaFilter(a).filterBitmap) out = Value::integer(b->handle());
  return true;
}

// Q7_CHGOWNE(nHandle): the application owns the filter again.
bool changeOwner(std::span<Value> args, Value& out) {
  RecordBitmap* b = handleArg(args, 0);
  if (!b) return logical(out, false);
  b->owner = kOwnerApplication;
  return logical(out, true);
}

// The record argument of the add, drop and toggle functions: false without one.
bool recordArg(std::span<Value> args, std::uint32_t& r) {
  const Value& v = argAt(args, 1);
  if (!v.isNumeric()) return false;
  const std::int64_t n = v.asInteger();
  // Numbers that do not fit a record number become 0. Records count from 1, so the bitmap then
  // rejects the call: -5 and 4294967296 both end as kOutOfRange.
  r = n < 0 || n > 0xFFFFFFFFll ? 0 : static_cast<std::uint32_t>(n);
  return true;
}

enum class Change { kAdd, kDrop, kToggle };

// Shared body of the three record functions. A toggle asks the bitmap first and becomes an add or
// a drop: a record in the filter is dropped, one outside it is added.
bool changeRecord(std::span<Value> args, Value& out, Change how) {
  setLastError(kOk);
  RecordBitmap* b = handleArg(args, 0);
  std::uint32_t r = 0;
  if (!b || !recordArg(args, r)) return logical(out, false);
  const bool add = how == Change::kAdd || (how == Change::kToggle && b->test(r) != 1);
  // test may have left kOutOfRange behind; the error is cleared again so that the caller sees just
  // the outcome of set or clear, which repeat the range check.
  setLastError(kOk);
  return logical(out, (add ? b->set(r) : b->clear(r)) == 0);
}

bool addRecord(std::span<Value> args, Value& out) { return changeRecord(args, out, Change::kAdd); }
bool dropRecord(std::span<Value> args, Value& out) { return changeRecord(args, out, Change::kDrop); }
bool toggleRecord(std::span<Value> args, Value& out) { return changeRecord(args, out, Change::kToggle); }

// Q7_ISFILTR(nHandle, nRecord)
bool isInFilter(std::span<Value> args, Value& out) {
  setLastError(kOk);
  RecordBitmap* b = handleArg(args, 0);
  std::uint32_t r = 0;
  if (!b || !recordArg(args, r)) return logical(out, false);
  return logical(out, b->test(r) == 1);
}

// Q7_FILTINV(nHandle)
bool invertFilter(std::span<Value> args, Value& out) {
  RecordBitmap* b = handleArg(args, 0);
  if (!b) return logical(out, false);
  WorkArea* a = db::currentWorkArea();
  // Only a foreign area stops the inversion. Having no area is acceptable at this point, because a
  // filter with its own record limit does not need one.
  if (a && areaCheck(a) == kForeignArea) {
    setLastError(kForeignArea);
    return logical(out, false);
  }
  std::uint32_t n = b->recordLimit;
  if (n == 0) {
    if (!a) {
      setLastError(kNoArea);
      return logical(out, false);
    }
    n = a->recordCount;
  }
  return logical(out, b->invert(n) != kJoinFailed);
}

// Q7_FILTCOU(nHandle)
bool filterCount(std::span<Value> args, Value& out) {
  RecordBitmap* b = handleArg(args, 0);
  // An unknown handle gives 0, like an empty filter. handleArg sets the error then, but a good
  // handle does not clear an older one here.
  out = Value::integer(b ? b->count() : 0);
  return true;
}

// q7_FiltRecNo(nHandle)
bool filterRecno(std::span<Value> args, Value& out) {
  RecordBitmap* b = handleArg(args, 0);
  out = Value::integer(b ? b->position() : 0);
  return true;
}

// q7_FiltInfo([nHandle])
bool filterInfo(std::span<Value> args, Value& out) {
  out = Value();
  RecordBitmap* b = nullptr;
  if (!argAt(args, 0).isNil()) {
    b = handleArg(args, 0);
  } else {
    WorkArea* a = db::currentWorkArea();
    if (Code c = areaCheck(a)) {
      setLastError(c);
      return true;
    }
    b = areaFilter(a).filterBitmap;
    if (!b) setLastError(kNoSuchFilter);
  }
  if (!b) return true;
  // Scripts read these seven values by position, so their order is part of the interface. The
  // third uses the same 2, 1, 0 scale as Q7_ISOPTIM.
  ValueArray info{Value::string(b->exprText),
                  Value::string(b->restText),
                  Value::integer(b->level == kLevelPartial ? 1 : b->level == kLevelFull ? 2 : 0),
                  Value::integer(b->count()),
                  Value::integer(b->recordCountAtCreation()),
                  Value::integer(b->owner),
                  Value::integer(b->position())};
  out = Value::array(std::move(info));
  return true;
}

// q7_FiltJoin(nHandle1, nHandle2, nOperation)
bool joinFilters(std::span<Value> args, Value& out) {
  const Value& op = argAt(args, 2);
  if (!op.isNumeric()) {
    setLastError(kBadJoin);
    return logical(out, false);
  }
  RecordBitmap* a = handleArg(args, 0);
  RecordBitmap* b = a ? handleArg(args, 1) : nullptr;
  if (!a || !b) return logical(out, false);
  // A filter cannot be joined with itself: the source is destroyed after the join, which would
  // take the result with it.
  if (a == b) {
    setLastError(kBadJoin);
    return logical(out, false);
  }
  int rc;
  // The result replaces the first filter. An unknown operation returns from the switch before the
  // second filter is destroyed, so both survive a bad number.
  switch (op.asInteger()) {
    case 1: rc = a->orWith(*b); break;
    case 2: rc = a->andWith(*b); break;
    case 3: rc = a->xorWith(*b); break;
    default: setLastError(kBadJoin); return logical(out, false);
  }
  // The second filter is used up by the join, even by a failed one: an OR or XOR may have moved
  // blocks out of it, so its contents can no longer be relied on.
  if (b->owner == kOwnerApplication) (void)bitmaps().destroy(b);
  return logical(out, rc != kJoinFailed);
}

// q7_Refilter(): the area's filter analysed again.
bool refilter(std::span<Value>, Value& out) {
  setLastError(kOk);
  WorkArea* a = servedArea();
  if (!a) return logical(out, false);
  if (a->filter.block.isNil() || a->filter.text.empty()) {
    setLastError(kNoFilter);
    return logical(out, false);
  }
  AreaFilter& f = areaFilter(a);
  if (f.filterBitmap) (void)bitmaps().destroy(f.filterBitmap);
  // The pointer is dropped before the new analysis starts, so that it does not meet the destroyed
  // bitmap.
  f.filterBitmap = nullptr;
  f.filterRest = Value();
  return logical(out, analyseAreaFilter(a) == 0);
}

// Q7_NEWFILT([nRecords or cCondition])
bool newFilter(std::span<Value> args, Value& out) {
  const Value& x = argAt(args, 0);
  if (!x.isString()) return emptyFilter(args, out);
  out = Value::integer(0);
  WorkArea* a = db::currentWorkArea();
  if (setCommandFilter(a, x.asString(), true, true) > 0) {
    if (RecordBitmap* b = areaFilter(a).filterBitmap) {
      // Ownership changes before restoreCommandFilter puts the area back, because the handle must
      // outlive the command filter.
      b->owner = kOwnerApplication;
      out = Value::integer(b->handle());
    }
  }
  if (a) restoreCommandFilter(a);
  return true;
}

// _Q7ISCLIPV(cText)
bool isIdentifier(std::span<Value> args, Value& out) {
  const Value& v = argAt(args, 0);
  return logical(out, plainIdentifier(v.isString() ? v.asString() : std::string()));
}

// _Q7ADDSCOP(nType, nHandle, xLow, xHigh): keys of the controlling order
// added to a filter; its record count afterwards.
bool addScope(std::span<Value> args, Value& out) {
  setLastError(kOk);
  out = Value::integer(0);
  WorkArea* a = servedArea();
  if (!a) return true;
  RecordBitmap* b = handleArg(args, 1);
  if (!b) return true;
  const Value& type = argAt(args, 0);
  const std::int64_t kind = type.isNumeric() ? type.asInteger() : 0;
  // Kind 1 is a range, 2 has a low bound alone, 3 a high bound alone, 4 is a single key and 5
  // every key of the order.
  if (kind < 1 || kind > 5) {
    setLastError(kMixedOr);
    return true;
  }
  const AnalysisContext ctx = contextFor(a, *a->scanInterface);
  OrderInfo info;
  if (a->currentOrder == 0 || ctx.scan->orderInfo(a, 0, 0, info) != 0) {
    out = Value::integer(b->count());
    return true;
  }
  FilterTerm term;
  term.order = a->currentOrder;
  term.tag = 1;
  term.keyType = info.keyType;
  const Value& low = argAt(args, 2);
  const Value& high = argAt(args, 3);
  auto key = [&](const Value& v) { return ctx.scan->itemToKey(v, 0xFFFF); };
  switch (kind) {
    case 1:
      term.op = kCmpGreaterEq;
      term.lowKey = key(low);
      // The range carries its upper end as the incremented key, whereas case 3 uses an inclusive
      // operator and takes xHigh as it is.
      term.highKey = incrementKey(key(high));
      break;
    case 2: term.op = kCmpGreaterEq; term.lowKey = key(low); break;
    case 3: term.op = kCmpLessEq; term.lowKey = key(high); break;
    case 4: term.op = kCmpEqual; term.lowKey = key(low); break;
    default: {
      // An order with a FOR condition, unique keys, options or a scope may lack keys for some
      // records, so its keys must be read to find the members.
      if (!info.forText.empty() || info.unique || info.optionFlags || info.scoped) {
        term.op = kCmpEveryKey;
        break;
      }
      // Here every record is taken to have a key, so records 1 to recordCount are set without
      // reading the index. A failed set ends the loop, and the count covers what was added.
      for (std::uint32_t r = 1; r <= a->recordCount; ++r)
        if (b->set(r) != 0) break;
      out = Value::integer(b->count());
      return true;
    }
  }
  if (scanTerm(ctx, term, *b) == 0) out = Value::integer(b->count());
  return true;
}

// Q7_ADDSCOP(nHandle, [xLow], [xHigh], [nOrder])
bool addScopeOf(std::span<Value> args, Value& out) {
  out = Value::integer(0);
  WorkArea* a = db::currentWorkArea();
  if (!a) {
    setLastError(kNoArea);
    return true;
  }
  const Value& order = argAt(args, 3);
  if (!order.isNil() && !order.isNumeric()) return true;
  const std::uint16_t previous = a->currentOrder;
  auto restore = [&] { (void)db::ordSetFocus(Value::integer(previous)); };
  if (order.isNumeric()) {
    (void)db::ordSetFocus(order);
    // A focus request that did not take effect shows up as a different current order, so it is
    // checked by comparing afterwards.
    if (a->currentOrder != order.asInteger()) {
      restore();
      return true;
    }
  }
  const Value& low = argAt(args, 1);
  const Value& high = argAt(args, 2);
  // The bounds choose the kind: 10 and 20 give 1, 10 and 10 give 4, 10 alone gives 2 as the low
  // bound and 3 as the high one, and no bounds give 5.
  int kind = 5;
  if (!low.isNil() && !high.isNil()) {
    if (keyTypeOf(low) != keyTypeOf(high)) {
      setLastError(kTypeMismatch);
      restore();
      return true;
    }
    kind = 1;
    if (low.isString() ? low.asString() == high.asString()
                       : low.isLogical() ? low.asLogical() == high.asLogical()
                                         : low.isDate() ? low.asDate() == high.asDate() : low.asDouble() == high.asDouble())
      kind = 4;
  } else if (!low.isNil()) {
    kind = 2;
  } else if (!high.isNil()) {
    kind = 3;
  }
  if (kind != 5) {
    OrderInfo info;
    Value keyValue;
    const Value& bound = low.isNil() ? high : low;
    // The key expression is evaluated to learn its type, because a bound of another type could not
    // be compared with the keys. Either bound will do, since two bounds have already been found to
    // match.
    if (!a->scanInterface || a->scanInterface->orderInfo(a, 0, 0, info) != 0 ||
        !a->scanInterface->evaluate(a, info.keyBlock, keyValue) || keyTypeOf(keyValue) != keyTypeOf(bound)) {
      setLastError(kTypeMismatch);
      restore();
      return true;
    }
  }
  std::vector<Value> inner{Value::integer(kind), argAt(args, 0), low, high};
  (void)addScope(inner, out);
  if (order.isNumeric()) restore();
  return true;
}

struct Entry {
  const char* name;
  DirectFunction fn;
};

}  // namespace

bool plainIdentifier(std::string_view text) {
  const std::string t = normalise(text);
  if (t.size() <= 1) return true;
  // The loop stops before the last character. CVAR) passes because its parenthesis is not looked
  // at, while A-> fails: the arrow has nothing after it. Only capitals are accepted, so normalise
  // has to deliver upper case.
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    const char c = t[i];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') continue;
    if (c == '-' && t[i + 1] == '>' && i + 2 < t.size()) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

void registerFilterFunctions() {
  static const Entry functions[] = {
      {"_Q7EMPTYFI", emptyFilter},     {"q7_FreeFilter", freeFilter},   {"Q7_SETAREA", setAreaFilter},
      {"Q7_GETAREA", getAreaFilter},   {"Q7_CHGOWNE", changeOwner},     {"q7_FiltAddRec", addRecord},
      {"q7_FiltDropRec", dropRecord},  {"Q7_FILTCHG", toggleRecord},    {"Q7_ISFILTR", isInFilter},
      {"Q7_FILTINV", invertFilter},    {"Q7_FILTCOU", filterCount},     {"q7_FiltRecNo", filterRecno},
      {"q7_FiltInfo", filterInfo},     {"q7_FiltJoin", joinFilters},    {"q7_Refilter", refilter},
      {"Q7_NEWFILT", newFilter},       {"_Q7ISCLIPV", isIdentifier},    {"_Q7ADDSCOP", addScope},
      {"Q7_ADDSCOP", addScopeOf},
  };
  for (const Entry& e : functions) registerDirectFunction(e.name, e.fn);
}

}  // namespace orb::optimizer
