// Expressions typed on the command line: converted from UTF-8 to the
// table's code page, compiled in the current area, and reported in one line
// that names what the expression was for, the problem and its position.
#pragma once

#include <string>

#include "host/core/value.h"
#include "host/expr/expr.h"
#include "tools/text_io.h"

namespace orb::tool {

// "numeric", "character", "date", "logical", "NIL", "array" or "block".
const char* valueTypeWord(const Value& v);

// "<what> <source>: <problem> at position N"; a name that is not a field of
// the open table reads "no field NAME in table TABLE".
std::string compileProblem(const std::string& what, const std::string& source, const expr::CompileError& err);

// Converts and compiles `source` for the current area: 0, or kExitRuntime
// after printing the problem.
int compileExpression(const std::string& what, const std::string& source, const TextIo& text, Value& block);

// A FOR condition: empty (every record passes) or a logical expression.
class Condition {
 public:
  // 0, or kExitRuntime after printing the problem.
  int compile(const std::string& what, const std::string& source, const TextIo& text);
  // Evaluates it on the current record: false when it fails or is not
  // logical, with the message in problem().
  bool test(bool& take);
  const std::string& problem() const { return problem_; }
  // The compiled block (NIL when empty).
  const Value& block() const { return block_; }
  const std::string& source() const { return source_; }

 private:
  std::string what_, source_, problem_;
  Value block_;
};

}  // namespace orb::tool
