// Placeholder definitions used only until the expression engine is linked;
// weak, so the engine's definitions take precedence.
#include "host/expr.h"

namespace orb::expr {
__attribute__((weak)) ErrCode compile(std::string_view, WorkArea*, Value&, CompileError* err) {
  if (err) err->code = kCompileSyntax;
  return kCompileSyntax;
}
__attribute__((weak)) ErrCode evaluate(const Value& block, Value& out) { return evalBlockValue(block, {}, out); }
}  // namespace orb::expr
