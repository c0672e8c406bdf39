// Date and key helpers: day numbers, expression and file-name normalising,
// and the state of the current work area (shared, locked, read-only,
// enciphered).
#include "driver/dbf_format.h"
#include "driver/errors.h"
#include "host/api/api.h"
#include "host/core/text.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_functions.h"

namespace orb::orbobx {
namespace {

// The current area when this driver family drives it, else nullptr.
WorkArea* ownArea() {
  WorkArea* a = db::currentWorkArea();
  // Accepts a second driver name that orderArgument turns away, and does not check indexState, so
  // callers may use the table's own fields but must not assume index state exists.
  if (!a || (a->driverName != kDriverName && a->driverName != "OBDBF")) return nullptr;
  return a;
}

bool obDateVal(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  const Value& v = argAt(args, 0);
  // An absent argument arrives as NIL from argAt and gives 0 like any other non-date, without
  // raising an error.
  out = Value::integer(v.isDate() ? v.asDate() : 0);
  return true;
}

bool obValDate(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  const Value& v = argAt(args, 0);
  out = Value::date(v.isNumeric() ? static_cast<std::int32_t>(v.asInteger()) : 0);
  return true;
}

bool obNormExpr(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  const Value& v = argAt(args, 0);
  out = Value::string(v.isString() ? normaliseExpression(v.asString()) : "");
  return true;
}

// OB_NORMFILE(name, [keepPath], [keepExtension])
bool obNormFile(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  const Value& v = argAt(args, 0);
  if (!v.isString()) {
    out = Value::string("");
    return true;
  }
  std::string s = v.asString();
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  // If the string was all blanks it is empty by now: find_last_not_of gives npos, npos + 1 wraps
  // to 0, and erase(0) is valid on an empty string.
  s.erase(s.find_last_not_of(' ') + 1);
  PathParts p = splitPath(upper(s));
  // Only the bare name is cut, so "customers" becomes "CUSTOMER"; path and extension keep their
  // full length.
  if (p.name.size() > 8) p.name.resize(8);
  const bool keepPath = argAt(args, 1).asLogical(), keepExt = argAt(args, 2).asLogical();
  out = Value::string((keepPath ? p.drive + p.dir : "") + p.name + (keepExt ? p.ext : ""));
  return true;
}

bool obIsShared(std::span<Value>, Value& out) {
  driver::setLastError(0);
  WorkArea* a = db::currentWorkArea();
  // Answers for the current area whatever its driver, unlike the functions that go through
  // ownArea; no area gives false.
  out = Value::logical(a && a->isShared);
  return true;
}

bool obIsLocked(std::span<Value>, Value& out) {
  driver::setLastError(0);
  WorkArea* a = db::currentWorkArea();
  out = Value::logical(a && a->fileLocked);
  return true;
}

bool obIsRdOnly(std::span<Value>, Value& out) {
  driver::setLastError(0);
  WorkArea* a = db::currentWorkArea();
  out = Value::logical(a && a->isReadOnly);
  return true;
}

// 2 when the current record is stored enciphered, 1 when not, 0 without an
// area of this driver.
bool obRecCrypt(std::span<Value>, Value& out) {
  driver::setLastError(0);
  WorkArea* a = ownArea();
  int r = 0;
  if (a) {
    // The record buffer may not be loaded yet. Reading field 0 makes the driver fill it, so the
    // value is thrown away; the read needs a positioned area with at least one field.
    if (!a->bufferValid && a->isPositioned && a->fieldCount) {
      Value ignored;
      (void)a->methods->getValue(a, 0, &ignored);
    }
    // Validity and size are tested before byte 0 is touched. Live and deleted enciphered records
    // carry different marks, so both count.
    const bool enciphered = a->bufferValid && !a->recordBuffer.empty() &&
                            (a->recordBuffer[0] == driver::kLiveEnciphered ||
                             a->recordBuffer[0] == driver::kDeletedEnciphered);
    // 1 also covers an area whose record could not be loaded, such as an unpositioned one.
    r = enciphered ? 2 : 1;
  }
  out = Value::integer(r);
  return true;
}

// 2 when the version byte marks an enciphered table (0x06, 0x86, 0xE6, 0xF6).
bool obDbfCrypt(std::span<Value>, Value& out) {
  driver::setLastError(0);
  WorkArea* a = ownArea();
  int r = 0;
  if (a) {
    // Needs no loaded record, only the header; a version byte of 0x03, for instance, gives 1.
    const std::uint8_t v = a->header[driver::kHdrVersion];
    r = (v == 0x06 || v == 0x86 || v == 0xE6 || v == 0xF6) ? 2 : 1;
  }
  out = Value::integer(r);
  return true;
}

// The two flags are pure, then stored. Folding stays off because the area functions depend on the
// area current at run time, and every call resets the last error.
constexpr FunctionEntry kEntries[] = {
    {"OB_DATEVAL", obDateVal, false, true},  {"OB_VALDATE", obValDate, false, true}, {"OB_NORMEXPR", obNormExpr, false, true},
    {"OB_NORMFILE", obNormFile, false, true}, {"OB_ISSHARED", obIsShared, false, true}, {"OB_ISLOCKED", obIsLocked, false, true},
    {"OB_ISRDONLY", obIsRdOnly, false, true}, {"OB_RECCRYPT", obRecCrypt, false, true}, {"OB_DBFCRYPT", obDbfCrypt, false, true},
};

}  // namespace

std::span<const FunctionEntry> helperFunctions() { return kEntries; }

}  // namespace orb::orbobx
