/*
 * Turns expressions typed by the user into compiled blocks and tests a condition against the
 * current record. compileExpression converts the text to the table's bytes and compiles it, with
 * compileProblem wording a failure; Condition keeps the block for repeated tests, and a NIL block
 * stands for no condition.
 */
#include "tools/condition.h"

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
const char* valueTypeWord(const Value& v) {
  if (v.isNumeric()) return "numeric";
  if (v.isDate()) return "date";
  if (v.isLogical()) return "logical";
  if (v.isString()) return "character";
  if (v.isNil()) return "NIL";
  if (v.isArray()) return "array";
  return "block";
}

std::string compileProblem(const std::string& what, const std::string& source, const expr::CompileError& err) {
  std::string problem = err.message;
  const std::string prefix = "Variable does not exist: ";
  // The message is reworded only if it starts with the known prefix and a table is in use, since
  // the new wording names that table.
  if (err.code == expr::kCompileNoVariable && problem.rfind(prefix, 0) == 0 && db::used())
    problem = "no field " + problem.substr(prefix.size()) + " in table " + (tableAsGiven().empty() ? db::alias() : tableAsGiven());
  return what + " " + expr::quotedText(source, err.position) + ": " + problem + " at position " +
         std::to_string(err.position + 1);
}

int compileExpression(const std::string& what, const std::string& source, const TextIo& text, Value& block) {
  std::string bytes, problem;
  if (!text.in(source, bytes, what, &problem)) return failure(problem);
  expr::CompileError err;
  if (expr::compile(bytes, db::currentWorkArea(), block, &err) != 0) return failure(compileProblem(what, source, err));
  return 0;
}

// An empty source returns before the block is set, so a fresh Condition keeps its NIL block and
// test passes each record.
int Condition::compile(const std::string& what, const std::string& source, const TextIo& text) {
  what_ = what;
  source_ = source;
  if (source.empty()) return 0;
  return compileExpression(what, source, text, block_);
}

bool Condition::test(bool& take) {
  // Set before evaluation and left true on failure, so the caller must check the return value
  // before using take.
  take = true;
  if (block_.isNil()) return true;
  Value v;
  ErrorCapture errors;
  if (expr::evaluate(block_, v) != 0) {
    problem_ = what_ + " " + expr::quotedText(source_) + " fails on record " + std::to_string(db::recno()) + errors.suffix();
    return false;
  }
  if (!v.isLogical()) {
    problem_ = what_ + " must be logical, got " + valueTypeWord(v);
    return false;
  }
  take = v.asLogical();
  return true;
}

}  // namespace orb::tool
