/*
 * Makes the database commands callable by name from host expressions. The wrappers take their
 * arguments from a HostCall, use the API on the current area and hand back a neutral result when
 * no table is in use. registerDatabaseFunctions enters them at startup of the host's symbols, and
 * must run before an expression names one. One flag, shared by all areas, carries the outcome of
 * DBAPPEND to NETERR.
 */
#include "host/api/database_functions.h"

#include <algorithm>
#include <cstdlib>

#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "host/io/file_io.h"
#include "host/rdd/workarea.h"

namespace orb::db {
namespace {

// Rewritten by every DBAPPEND call, so a successful append, or one with no table in use, clears an
// earlier failure.
bool gNetErr = false;

// The header's last-update date: bytes 1 to 3 (year - 1900, month, day).
constexpr std::size_t kUpdateYear = 1, kUpdateMonth = 2, kUpdateDay = 3;

// Negative numbers become 0; cast directly, -1 would turn into record 4294967295.
std::uint32_t recordArg(HostCall& c, int n) {
  const std::int32_t v = c.getLong(n);
  return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

// The order a function names: a tag name, a number, or (absent) the current one.
Value orderArg(HostCall& c, int n) {
  // An argument of any other type is treated like a missing one and gives the current order.
  if (c.present(n) && (c.typeBits(n) & (kArgCharacter | kArgNumeric))) return c.arg(n);
  WorkArea* a = currentWorkArea();
  return Value::integer(a ? a->currentOrder : 0);
}

void fnRlock(HostCall& c) { c.retLogical(used() && rlock()); }
void fnFlock(HostCall& c) { c.retLogical(used() && flock()); }
void fnDbRlock(HostCall& c) { c.retLogical(used() && dbRLock(recordArg(c, 1))); }

void fnDbUnlock(HostCall& c) {
  if (used()) (void)dbUnlock(0);
  c.retNil();
}

void fnDbAppend(HostCall& c) {
  // Without an argument the append releases the locks held, the same default as in the API.
  gNetErr = used() && append(!c.present(1) || c.getLogical(1)) != 0;
  c.retNil();
}

// The operation is a template argument, so each instance is a plain function that fits the table
// below. Its status is dropped and the result is NIL either way.
template <ErrCode (*Op)()>
void simpleOp(HostCall& c) {
  if (used()) (void)Op();
  c.retNil();
}

// DBDELETE() and DBRECALL(): a mark the driver refuses (a shared record
// not locked, a read-only table) ends the evaluation with the driver's
// error, as FIELDPUT's refusal does.
template <ErrCode (*Op)()>
bool markOp(std::span<Value>, Value& out) {
  out = Value();
  // False stops the evaluation. Having no table in use is not a refusal, so it passes with NIL.
  return !used() || Op() == 0;
}

void fnDbSkip(HostCall& c) {
  if (used()) (void)skip(c.present(1) ? c.getLong(1) : 1);
  c.retNil();
}

void fnDbGoto(HostCall& c) {
  // An argument that is not numeric leaves the record pointer where it is.
  if (used() && (c.typeBits(1) & kArgNumeric)) (void)goTo(recordArg(c, 1));
  c.retNil();
}

void fnDbSeek(HostCall& c) {
  if (!used() || !c.present(1)) {
    c.retLogical(false);
    return;
  }
  c.retLogical(seek(c.arg(1), c.present(2) && c.getLogical(2), c.present(3) && c.getLogical(3)));
}

// ORDSETFOCUS([order]): the name of the order in focus before the call.
void fnOrdSetFocus(HostCall& c) {
  if (!used()) {
    c.retString("");
    return;
  }
  WorkArea* a = currentWorkArea();
  // Must be read before the focus changes, since afterwards currentOrder may name the new order.
  const std::string before =
      a->currentOrder ? orderInfo(5, Value::integer(a->currentOrder)).asString() : std::string();
  if (c.present(1)) (void)ordSetFocus(c.arg(1), c.getString(2));
  c.retString(before);
}

void fnIndexKey(HostCall& c) {
  if (!used()) {
    c.retString("");
    return;
  }
  const Value order = c.present(1) && c.getLong(1) > 0 ? Value::integer(c.getLong(1)) : orderArg(c, 0);
  // Order 0 means that no order is in focus; the driver is not asked and the result is "".
  const Value key = order.asInteger() == 0 ? Value() : orderInfo(2, order);
  c.retString(key.isString() ? key.asString() : std::string());
}

void fnIndexOrd(HostCall& c) {
  WorkArea* a = currentWorkArea();
  c.retLong(a ? a->currentOrder : 0);
}

void fnUsed(HostCall& c) { c.retLogical(used()); }

void fnNetErr(HostCall& c) {
  const bool before = gNetErr;
  // Only a logical argument sets the flag, and the value returned is the one from before the call.
  if (c.typeBits(1) & kArgLogical) gNetErr = c.getLogical(1);
  c.retLogical(before);
}

void fnDbf(HostCall& c) { c.retString(used() ? alias() : std::string()); }

void fnHeader(HostCall& c) {
  WorkArea* a = currentWorkArea();
  c.retLong(a ? a->headerLength : 0);
}

void fnRecSize(HostCall& c) {
  WorkArea* a = currentWorkArea();
  c.retLong(a ? a->recordLength : 0);
}

void fnLupdate(HostCall& c) {
  WorkArea* a = currentWorkArea();
  if (!a) {
    c.ret(Value::date(0));
    return;
  }
  // The year is stored as an offset in one byte: 124 gives 2024.
  c.ret(Value::date(julianFromYmd(a->header[kUpdateYear] + 1900, a->header[kUpdateMonth], a->header[kUpdateDay])));
}

void fnFile(HostCall& c) {
  const std::string name = c.getString(1);
  c.retLogical(!name.empty() && fileio::exists(name));
}

void fnGetEnv(HostCall& c) {
  const char* v = c.typeBits(1) & kArgCharacter ? std::getenv(c.getString(1).c_str()) : nullptr;
  c.retString(v ? v : "");
}

struct Entry {
  const char* name;
  void (*fn)(HostCall&);
  // Callable from an expression read from a file: the functions that only
  // read a work area's state.
  bool stored = false;
};

// Entries that leave out the third member are not stored, so a new function stays out of reach of
// expressions read from files until it is marked. FILE and GETENV are unmarked because they look
// outside the work area.
const Entry kFunctions[] = {
    {"RLOCK", fnRlock},
    {"FLOCK", fnFlock},
    {"DBRLOCK", fnDbRlock},
    {"DBUNLOCK", fnDbUnlock},
    {"DBAPPEND", fnDbAppend},
    {"DBSKIP", fnDbSkip},
    {"DBGOTO", fnDbGoto},
    {"DBGOTOP", simpleOp<goTop>},
    {"DBGOBOTTOM", simpleOp<goBottom>},
    {"DBSEEK", fnDbSeek},
    {"DBCOMMIT", simpleOp<commit>},
    {"ORDSETFOCUS", fnOrdSetFocus},
    {"INDEXKEY", fnIndexKey, true},
    {"INDEXORD", fnIndexOrd, true},
    {"USED", fnUsed, true},
    {"NETERR", fnNetErr, true},
    {"DBF", fnDbf, true},
    {"HEADER", fnHeader, true},
    {"RECSIZE", fnRecSize, true},
    {"LUPDATE", fnLupdate, true},
    {"FILE", fnFile},
    {"GETENV", fnGetEnv},
};

}  // namespace

void registerDatabaseFunctions() {
  for (const Entry& e : kFunctions) registerFunction(e.name, e.fn, e.stored ? kUseStored : 0);
  // These two need a function that can report failure, which the table's void functions cannot do,
  // so they are registered directly.
  registerDirectFunction("DBDELETE", markOp<deleteRecord>);
  registerDirectFunction("DBRECALL", markOp<recall>);
}

bool netErr() { return gNetErr; }

}  // namespace orb::db
