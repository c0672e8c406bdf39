// Internals shared by the driver's host-callable functions: the registration
// entries of each family, argument access, and the order parameters that
// most of them take.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/core/symbols.h"
#include "host/core/value.h"
#include "host/rdd/workarea.h"

namespace orb::orbobx {

struct OrderTag;

struct FunctionEntry {
  const char* name;
  DirectFunction fn;
  bool pure;  // folded at compile time with constant arguments
  // Callable from a key or condition read from a file (kUseStored): the
  // key-type and date helpers, and the functions that only read the
  // area's state.
  bool stored = false;
};

// One entry list per family (one file each).
std::span<const FunctionEntry> conversionFunctions();  // OBCHAR, OBNUM, OBDATE, OBLOG
std::span<const FunctionEntry> helperFunctions();      // dates, names, area state
std::span<const FunctionEntry> conditionFunctions();   // _OBCONDSET
std::span<const FunctionEntry> scopeFunctions();       // OB_SETSCOP, OB_CLRSCOP
std::span<const FunctionEntry> positionFunctions();    // OB_KEYNO ... OB_SKIP0RE
std::span<const FunctionEntry> ownKeyFunctions();      // OB_KEYADD, OB_KEYDROP, OB_KEYDATA

// The order that a function's optional (order, index file) arguments at
// positions k, k + 1 name: a tag name (with an optional file name) or an
// order number; no order but a file name: that file's first tag; neither:
// the controlling order. nullptr for natural order, an unknown order, or
// when the current area is not driven by ORBOBX; *area receives the current
// area (nullptr when none).
OrderTag* orderArgument(std::span<Value> args, std::size_t k, WorkArea** area);

// Holds an index file's lock (read or write) while it lives; ok false when
// it could not be had (the error was reported).
class IndexLock {
 public:
  IndexLock(WorkArea* a, OrderTag& t, bool write);
  ~IndexLock();
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  void changed() { changed_ = true; }
  bool ok = false;

 private:
  WorkArea* a_;
  OrderTag& t_;
  bool changed_ = false;
};

// Whether a value's type is a tag's key type (numbers fit integer and
// floating keys alike). Values of other types fit nothing.
inline bool valueFitsKeyType(const Value& v, std::uint16_t keyType) {
  if (v.isString()) return keyType == 0x0400 || keyType == 0x0C00;
  if (v.isNumeric()) return keyType == 0x0002 || keyType == 0x0008;
  if (v.isDate() || v.isDateTime()) return keyType == 0x0020;
  if (v.isLogical()) return keyType == 0x0080;
  return false;
}

// Argument k (0-based); NIL when absent.
inline const Value& argAt(std::span<Value> args, std::size_t k) {
  static const Value kNil;
  return k < args.size() ? args[k] : kNil;
}

}  // namespace orb::orbobx
