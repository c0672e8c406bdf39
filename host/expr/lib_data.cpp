// Work-area, array and general functions of the library: EMPTY, VALTYPE,
// TYPE, EVAL, record and field access of the current area, arrays.
#include <algorithm>

#include "host/rdd/areas.h"
#include "host/core/error.h"
#include "host/expr/args.h"
#include "host/expr/engine.h"
#include "host/rdd/workarea.h"

namespace orb::expr::detail {
namespace {

// Each type has its own idea of empty: zero for numbers and dates, .F. for logicals, no elements
// for arrays. A block never is.
bool fnEmpty(std::span<Value> a, Value& out) {
  const Value& v = argAt(a, 0);
  bool empty = false;
  switch (v.type()) {
    case ItemType::kNil: empty = true; break;
    case ItemType::kInteger:
    case ItemType::kDouble: empty = v.asDouble() == 0.0; break;
    case ItemType::kCurrency: empty = v.asCurrency() == 0; break;
    case ItemType::kDate: empty = v.asDate() == 0; break;
    case ItemType::kDateTime: empty = v.asDateTimeMs() == 0; break;
    case ItemType::kLogical: empty = !v.asLogical(); break;
    case ItemType::kCharacter:
    case ItemType::kMemo:
      // Blanks, tabs and line ends alone count as empty, and so does a string of length zero; " 0"
      // does not.
      empty = v.asString().find_first_not_of(" \t\r\n") == std::string::npos;
      break;
    // Only the length counts, so an array of one NIL is not empty.
    case ItemType::kArray: empty = v.asArray()->empty(); break;
    case ItemType::kBlock: empty = false; break;
  }
  out = Value::logical(empty);
  return true;
}

// ISNULL(x): whether x is NIL (a null field of a Visual FoxPro table reads
// as NIL). NVL(x, y): x, or y when x is NIL.
bool fnIsnull(std::span<Value> a, Value& out) {
  out = Value::logical(argAt(a, 0).isNil());
  return true;
}

// The evaluator computes both arguments before the call, so y is evaluated even when x is chosen.
bool fnNvl(std::span<Value> a, Value& out) {
  out = argAt(a, 0).isNil() ? argAt(a, 1) : argAt(a, 0);
  return true;
}

bool fnValtype(std::span<Value> a, Value& out) {
  setString(out, std::string(1, argAt(a, 0).typeLetter()));
  return true;
}

// TYPE(text): the type letter of the text's value, "U" when a name is
// unknown or evaluation fails, "UE" for a syntax error.
bool fnType(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString()) return argError(1121, "TYPE", out, a);
  Value block;
  CompileError err;
  // No area is passed, so field names resolve against the area current at the time of the call.
  if (compile(a[0].asString(), nullptr, block, &err) != 0) {
    // Text nested too deeply or too long counts as a syntax error here; an unknown function or
    // variable, or a name that is not allowed, gives "U".
    setString(out, err.code == kCompileSyntax || err.code == kCompileTooComplex ? "UE" : "U");
    return true;
  }
  Value v;
  ErrCode rc;
  {
    // Silences errors only while the text is evaluated, so a failure turns into "U" instead of
    // reaching the error handler.
    SilentErrors silent;
    rc = evaluate(block, v);
  }
  setString(out, rc ? "U" : std::string(1, v.typeLetter()));
  return true;
}

bool fnEval(std::span<Value> a, Value& out) {
  const Value& b = argAt(a, 0);
  if (!b.isBlock() || !b.asBlock()) return raise(gen::kNoMethod, 1004, "EVAL", out, a);
  // The first argument is the block itself and is cut off: EVAL(b, 1, 2) calls b with 1 and 2. A
  // block that fails makes the calling expression fail too.
  return b.asBlock()->eval(a.subspan(1), out) == 0;
}

WorkArea* currentArea() { return areas::current(); }

// One body for four state functions, chosen by Which: 0 is BOF, 1 EOF, 2 FOUND and 3 DELETED. The
// driver's method is asked first, and the area's own flag is used only when there is none. Without
// an open area the answer is .F.
template <int Which>
bool flagFn(std::span<Value>, Value& out) {
  WorkArea* w = currentArea();
  std::uint16_t flag = 0;
  if (w) {
    const MethodTable* m = w->methods;
    Method_bof fn = !m ? nullptr : Which == 0 ? m->bof : Which == 1 ? m->eof : Which == 2 ? m->found : m->deleted;
    if (fn) {
      if (fn(w, &flag) != 0) return false;
    } else {
      flag = Which == 0 ? w->isBof : Which == 1 ? w->isEof : Which == 2 ? w->isFound : w->isDeleted;
    }
  }
  out = Value::logical(flag != 0);
  return true;
}

bool fnRecno(std::span<Value>, Value& out) {
  WorkArea* w = currentArea();
  if (!w) {
    setInteger(out, 0);
    return true;
  }
  if (w->methods && w->methods->recordNumber) {
    Value item;
    // A driver failure fails the whole expression; it does not fall back to the number kept in the
    // area.
    if (w->methods->recordNumber(w, &item) != 0) return false;
    setInteger(out, item.asInteger());
    return true;
  }
  setInteger(out, w->recordNumber);
  return true;
}

bool fnReccount(std::span<Value>, Value& out) {
  WorkArea* w = currentArea();
  std::uint32_t n = 0;
  if (w) {
    if (w->methods && w->methods->recordCount) {
      if (w->methods->recordCount(w, &n) != 0) return false;
    } else {
      // Used only when the driver offers no count of its own.
      n = w->recordCount;
    }
  }
  setInteger(out, n);
  return true;
}

bool fnAlias(std::span<Value> a, Value& out) {
  // Clamping comes before the narrowing to 16 bits: 65537 would otherwise wrap round to area 1. An
  // argument that is not numeric, or none, means the current area.
  WorkArea* w = argAt(a, 0).isNumeric()
                    ? areas::get(static_cast<std::uint16_t>(std::clamp<std::int64_t>(a[0].asInteger(), 0, 65535)))
                    : currentArea();
  setString(out, w ? w->aliasName : std::string());
  return true;
}

bool fnSelect(std::span<Value> a, Value& out) {
  // With a string this looks up that alias's area number; with anything else it gives the current
  // number. It does not change the selection.
  const Value& v = argAt(a, 0);
  if (v.isString()) setInteger(out, areas::findAlias(v.asString()));
  else setInteger(out, areas::currentNumber());
  return true;
}

// The 0-based field of the current area named by a 1-based number, or -1.
int fieldArg(std::span<Value> a, WorkArea*& w) {
  // w is set even when the result is -1 and may then be null; a result of 0 or more guarantees an
  // area. The number must fit both fieldCount and the vector, so callers can index fields
  // directly.
  w = currentArea();
  if (!w || !argAt(a, 0).isNumeric()) return -1;
  const std::int64_t n = a[0].asInteger();
  if (n < 1 || n > w->fieldCount || static_cast<std::size_t>(n) > w->fields.size()) return -1;
  return static_cast<int>(n - 1);
}

bool fnFieldget(std::span<Value> a, Value& out) {
  WorkArea* w;
  const int f = fieldArg(a, w);
  // With no area, or a number out of range, the result is NIL and no error is raised.
  if (f < 0) {
    out = Value();
    return true;
  }
  return readField(w, static_cast<std::uint16_t>(f), out);
}

bool fnFieldput(std::span<Value> a, Value& out) {
  WorkArea* w;
  const int f = fieldArg(a, w);
  if (f < 0 || !w->methods || !w->methods->putValue) {
    out = Value();
    return true;
  }
  // The driver gets a copy, so the value returned below is the one the caller passed, whatever
  // putValue does to its item.
  Value item = argAt(a, 1);
  if (w->methods->putValue(w, static_cast<std::uint16_t>(f), &item) != 0) return false;
  out = argAt(a, 1);
  return true;
}

bool fnFieldname(std::span<Value> a, Value& out) {
  WorkArea* w;
  const int f = fieldArg(a, w);
  // The test of f comes first because w may be null when f is -1.
  setString(out, f < 0 ? std::string() : w->fields[static_cast<std::size_t>(f)].name);
  return true;
}

bool fnFcount(std::span<Value>, Value& out) {
  WorkArea* w = currentArea();
  setInteger(out, w ? w->fieldCount : 0);
  return true;
}

bool fnArray(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isNumeric()) return argError(1500, "ARRAY", out, a);
  const std::int64_t n = a[0].asInteger();
  // Checked before anything is allocated. Zero is allowed and gives an empty array, and
  // kMaxArrayLength itself is still accepted.
  if (n < 0 || n > static_cast<std::int64_t>(kMaxArrayLength)) return raise(gen::kBound, 1131, "ARRAY", out, a);
  out = Value::array(static_cast<std::size_t>(n));
  return true;
}

bool fnAadd(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isArray()) return argError(1123, "AADD", out, a);
  auto& elems = *a[0].asArray();
  // Tested before the push, so an array already at the limit is refused and stays unchanged.
  if (elems.size() >= kMaxArrayLength) return raise(gen::kBound, 1131, "AADD", out, a);
  elems.push_back(argAt(a, 1));
  // The result is the added value, not the array.
  out = argAt(a, 1);
  return true;
}

bool fnAsize(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isArray() || !argAt(a, 1).isNumeric()) return argError(2023, "ASIZE", out, a);
  // A negative length is taken as 0 and empties the array.
  const std::int64_t n = std::max<std::int64_t>(a[1].asInteger(), 0);
  if (n > static_cast<std::int64_t>(kMaxArrayLength)) return raise(gen::kBound, 1131, "ASIZE", out, a);
  // Shrinking drops elements from the end, growing appends default values. The result is the
  // array, unlike AADD.
  a[0].asArray()->resize(static_cast<std::size_t>(n));
  out = a[0];
  return true;
}

Value cloneArray(const Value& v, int depth) {
  // Nested arrays are copied too. The depth limit ends the recursion for an array that contains
  // itself; anything deeper than 64 levels is put into the copy as it is.
  if (!v.isArray() || depth > 64) return v;
  ValueArray copy;
  copy.reserve(v.asArray()->size());
  for (const Value& e : *v.asArray()) copy.push_back(cloneArray(e, depth + 1));
  return Value::array(std::move(copy));
}

bool fnAclone(std::span<Value> a, Value& out) {
  out = argAt(a, 0).isArray() ? cloneArray(a[0], 0) : Value();
  return true;
}

bool fnAscan(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isArray()) {
    setInteger(out, 0);
    return true;
  }
  const ValueArray elems = *a[0].asArray();  // a block may change the array
  const auto len = static_cast<std::int64_t>(elems.size());
  // A start of len + 1 is allowed and leaves nothing to scan. With 5 elements and a start of 2,
  // the count's bound is 5 - 2 + 1 = 4, so the loop runs over indexes 1 to 4 and cannot leave the
  // array.
  const std::int64_t start = countArg(a, 2, 1, 1, len + 1);
  const std::int64_t count = countArg(a, 3, len - start + 1, 0, len - start + 1);
  const Value& target = argAt(a, 1);
  for (std::int64_t i = start - 1; i < start - 1 + count; ++i) {
    bool hit = false;
    if (target.isBlock() && target.asBlock()) {
      Value r;
      // The block receives the element alone, without its position. If it fails, the scan stops
      // and the expression fails with it.
      if (target.asBlock()->eval(std::span<const Value>(&elems[static_cast<std::size_t>(i)], 1), r) != 0) return false;
      hit = r.asLogical();
    } else {
      bool ok;
      // A comparison that reports not ok counts as no match, so the scan moves on to the next
      // element.
      hit = looseEquals(elems[static_cast<std::size_t>(i)], target, ok) && ok;
    }
    if (hit) {
      // Positions count from 1, which leaves 0 free to mean not found.
      setInteger(out, i + 1);
      return true;
    }
  }
  setInteger(out, 0);
  return true;
}

// The entries marked true, EMPTY, VALTYPE, ISNULL and NVL, depend on nothing but their arguments.
// Those that read the current area are marked false, since their result can change between two
// evaluations. FIELDPUT, which writes to the table, is the only one to set a fourth member.
const LibEntry kEntries[] = {
    {"EMPTY", fnEmpty, true},         {"VALTYPE", fnValtype, true},      {"TYPE", fnType, false},
    {"EVAL", fnEval, false},          {"DELETED", flagFn<3>, false},
    {"BOF", flagFn<0>, false}, {"EOF", flagFn<1>, false},
    {"FOUND", flagFn<2>, false}, {"RECNO", fnRecno, false},    {"RECCOUNT", fnReccount, false},
    {"LASTREC", fnReccount, false},   {"ALIAS", fnAlias, false},         {"SELECT", fnSelect, false},
    {"FIELDGET", fnFieldget, false},  {"FIELDPUT", fnFieldput, false, false},   {"FIELDNAME", fnFieldname, false},
    {"FIELD", fnFieldname, false},    {"FCOUNT", fnFcount, false},       {"ARRAY", fnArray, false},
    {"AADD", fnAadd, false},          {"ASIZE", fnAsize, false},         {"ACLONE", fnAclone, false},
    {"ASCAN", fnAscan, false},
    {"ISNULL", fnIsnull, true},       {"NVL", fnNvl, true},
};

}  // namespace

// The span points at a static table, so it stays valid after the call.
std::span<const LibEntry> dataLibrary() { return kEntries; }

}  // namespace orb::expr::detail
