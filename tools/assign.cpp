/*
 * Turns NAME=EXPR arguments into values ready to store, without writing to the table.
 * compileAssignments first resolves each name to a field position and compiles its expression;
 * evaluateAssignments then runs the compiled blocks in the current area and passes each result
 * through fitToField, which may adjust the value as well as refuse it. A failed compile closes the
 * open area, while a failed evaluation or fit only reports and leaves the area to the caller.
 */
#include "tools/assign.h"

#include "driver/dbf_format.h"
#include "driver/vfp_format.h"
#include "host/api/api.h"
#include "host/core/number_format.h"
#include "host/core/text.h"
#include "host/expr/expr.h"
#include "memo/memo.h"
#include "tools/condition.h"
#include "tools/drivers.h"

namespace orb::tool {

std::string fitToField(const FieldInfo& f, Value& v, bool truncate, bool typedMemo) {
  const char plain = driver::typeLetter(f);
  const char letter = plain == 'U' || (f.type == kFieldMemo && f.subType) ? driver::vfp::letterOf(f) : plain;
  const std::string where = "field " + f.name + " (" + std::string(1, letter) + ":" + std::to_string(f.width) +
                            (f.decimals && letter != 'C' ? ":" + std::to_string(f.decimals) : "") + ")";
  const bool number = letter == 'N' || letter == 'F';
  const bool memo = letter == 'M' || letter == 'G' || letter == 'P' || letter == 'W';
  const bool typeOk = (v.isNumeric() && (number || letter == 'I' || letter == 'B' || letter == 'Y')) ||
                      ((v.isDate() || v.isDateTime()) && (letter == 'D' || letter == 'T')) ||
                      (v.isLogical() && letter == 'L') ||
                      (v.isString() && (letter == 'C' || letter == 'V' || letter == 'Q' || memo)) ||
                      (memo && typedMemo) || (v.isNil() && (f.flags & kFieldFlagNullable));
  if (!typeOk) return where + " takes no " + valueTypeWord(v) + " value";
  if (v.isNil()) return {};
  if (v.isDateTime() && letter == 'D') v = Value::date(v.asDate());
  if (v.isDate() && letter == 'T') v = Value::dateTime(v.asDate(), 0);
  // The range test is negated so that a NaN, for which both comparisons are false, is refused as
  // well.
  if (v.isNumeric() && letter == 'I' && !(v.asDouble() >= -2147483648.0 && v.asDouble() <= 2147483647.0))
    return where + " cannot hold " + numberText(v);
  if (v.isNumeric() && letter == 'F' && v.isInteger()) v = Value::number(v.asDouble(), f.width, f.decimals);
  if (v.isNumeric() && number) {
    // A leading star in the formatted text means that the digits do not fit: 1000 for a field N:3
    // is refused here.
    const std::string s = formatNumber(v.asDouble(), f.width, f.decimals);
    if (!s.empty() && s[0] == '*') return where + " cannot hold " + numberText(v);
  }
  if (v.isString() && (letter == 'C' || letter == 'V' || letter == 'Q') && v.asString().size() > f.width) {
    if (!truncate)
      return where + " cannot hold " + std::to_string(v.asString().size()) +
             " characters (--truncate cuts them)";
    v = Value::string(v.asString().substr(0, f.width));
  }
  return {};
}

int compileAssignments(const Command& command, const std::vector<std::string>& arguments, const std::string& table,
                       const TextIo& text, std::vector<Assignment>& out) {
  for (const std::string& a : arguments) {
    const std::size_t eq = a.find('=');
    // The first = splits the argument, so OK=AGE=30 gives field OK the expression AGE=30. An
    // argument that starts with = names no field and is refused.
    if (eq == std::string::npos || eq == 0) {
      (void)db::closeArea();
      return usageError(command, "expected NAME=EXPR, got " + a);
    }
    const std::string name = a.substr(0, eq);
    const std::uint16_t pos = db::fieldPos(name);
    if (pos == 0) {
      (void)db::closeArea();
      return notFound("no field " + name + " in table " + table);
    }
    // Duplicates are found by field position, not by spelling, and against whatever out already
    // holds, so out has to be empty on entry.
    for (const Assignment& earlier : out)
      if (earlier.field == pos) {
        (void)db::closeArea();
        return usageError(command, "field " + upper(name) + " is given twice");
      }
    Value block;
    if (int rc = compileExpression("value of " + name, a.substr(eq + 1), text, block)) {
      (void)db::closeArea();
      return rc;
    }
    out.push_back({a, pos, block});
  }
  return 0;
}

bool evaluateAssignments(const std::vector<Assignment>& assignments, bool truncate, std::vector<Value>& values,
                         std::string* problem) {
  WorkArea* area = db::currentWorkArea();
  values.clear();
  const bool typedMemo = memo::takesTypedValues(area);
  for (const Assignment& as : assignments) {
    Value v;
    // Each assignment has its own capture, so the suffix in the message tells of this expression's
    // error and not of an earlier one.
    ErrorCapture errors;
    if (expr::evaluate(as.block, v) != 0) {
      *problem = "value of " + as.argument + " fails" + errors.suffix();
      return false;
    }
    const std::string why = fitToField(area->fields[as.field - 1u], v, truncate, typedMemo);
    if (!why.empty()) {
      *problem = why;
      return false;
    }
    // After a failure values holds just the results before it; use the list only when true is
    // returned.
    values.push_back(std::move(v));
  }
  return true;
}

}  // namespace orb::tool
