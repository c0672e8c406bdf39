// The public face of the engine (host/expr/expr.h).
#include <algorithm>

#include "host/expr/engine.h"
#include "host/core/settings.h"
#include "host/rdd/compile_service.h"

namespace orb::expr {

using detail::CompiledBlock;
using detail::Program;

namespace {
// Both counters are per thread, so file text compiled on one thread does not restrict another.
// They are counts and not flags because scopes can nest: the restriction lasts until the outermost
// one ends.
thread_local int gStoredTexts = 0;  // StoredTexts scopes alive
thread_local int gStoredRuns = 0;   // stored programs being evaluated
}  // namespace

namespace detail {
// Settings are read at each call, so a change of trustStoredExpressions takes effect with the next
// compilation.
bool compilingStored() { return (gStoredTexts > 0 || gStoredRuns > 0) && !settings().trustStoredExpressions; }
// Remembers whether it counted, so that the destructor takes back exactly what was added; a run of
// an unstored program leaves the count alone.
StoredRun::StoredRun(bool stored) : active(stored) {
  if (active) ++gStoredRuns;
}
StoredRun::~StoredRun() {
  if (active) --gStoredRuns;
}
}  // namespace detail

StoredTexts::StoredTexts() { ++gStoredTexts; }
StoredTexts::~StoredTexts() { --gStoredTexts; }

// Lifts the restriction while alive by saving both counts and zeroing them: 2 outside reads as 0
// inside and is 2 again afterwards. The destructor overwrites the counts, so scopes opened inside
// must also end inside.
ProgramCode::ProgramCode() : texts_(gStoredTexts), runs_(gStoredRuns) { gStoredTexts = gStoredRuns = 0; }
ProgramCode::~ProgramCode() {
  gStoredTexts = texts_;
  gStoredRuns = runs_;
}

ErrCode compileStored(std::string_view text, WorkArea* area, Value& block, CompileError* err) {
  // Lives until compile returns, which covers this compilation and no later one.
  const StoredTexts stored;
  return compile(text, area, block, err);
}

ErrCode compile(std::string_view text, WorkArea* area, Value& block, CompileError* err) {
  // Library calls are bound at compile time, so the functions must be registered before the text
  // is parsed.
  registerStandardLibrary();
  std::shared_ptr<Program> p;
  const ErrCode rc = detail::compileProgram(text, area, p, err, detail::compilingStored());
  if (rc) {
    // Replaces whatever the caller's block held, so a failed compilation cannot leave an old block
    // to be evaluated.
    block = Value();
    return rc;
  }
  // A text that is one block literal is that block (with no captures).
  if (p->blocks.size() == 1 && p->root >= 0 && p->nodes[static_cast<std::size_t>(p->root)].op == detail::Op::kBlock &&
      p->paramCount == 0 && p->blocks[0]->captures.empty()) {
    // Without this unwrapping, evaluating the text {|x| x + 1} would yield a block instead of
    // running its body. The inner program must have no captures, because it is given an empty
    // capture list here.
    std::shared_ptr<Program> inner = p->blocks[0];
    inner->text = p->text;
    block = Value::block(std::make_shared<CompiledBlock>(inner, std::vector<Value>{}));
    return 0;
  }
  block = Value::block(std::make_shared<CompiledBlock>(std::move(p), std::vector<Value>{}));
  return 0;
}

// Quotes at most 80 characters around the error. For 200 characters and position 100 the window
// starts at 60 and has dots on both sides; for position 195 it is held back to 120, so that it
// still shows 80 characters. The early return also keeps the unsigned subtraction from wrapping.
std::string quotedText(std::string_view text, std::size_t position) {
  constexpr std::size_t kRoom = 80, kBefore = 40;
  if (text.size() <= kRoom) return std::string(text);
  const std::size_t from = std::min(position > kBefore ? position - kBefore : 0, text.size() - kRoom);
  std::string out = from > 0 ? "..." : "";
  out += text.substr(from, kRoom);
  if (from + kRoom < text.size()) out += "...";
  return out + " (" + std::to_string(text.size()) + " characters)";
}

ErrorInfo compileErrorInfo(std::string_view text, const CompileError& err) {
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = gen::kSyntax;
  e.description = err.message.empty() ? "Syntax error" : err.message;
  e.operation = quotedText(text, err.position);
  return e;
}

ErrCode compileOrRaise(std::string_view text, WorkArea* area, Value& block) {
  CompileError err;
  const ErrCode rc = compile(text, area, block, &err);
  if (rc) {
    ErrorInfo e = compileErrorInfo(text, err);
    e.subsystem = "BASE";
    // The error is launched for its effect: the caller gets the compile status whatever the
    // handler does, and block is already NIL.
    launchError(e);
  }
  return rc;
}

namespace {
// The default compile method of work areas compiles through this engine.
ErrCode compileForArea(std::string_view text, WorkArea* area, Value& block, ErrorInfo* failure) {
  CompileError err;
  const ErrCode rc = compile(text, area, block, &err);
  if (rc && failure) *failure = compileErrorInfo(text, err);
  return rc;
}
// Initialising this constant installs the compile method during static initialisation; the comma
// expression merely supplies the value true.
[[maybe_unused]] const bool kCompileServiceInstalled = (rdd::setCompileService(compileForArea), true);
}  // namespace

ErrCode evaluate(const Value& block, Value& out) {
  if (!block.isBlock() || !block.asBlock()) {
    // Unlike evalBlockValue, a non-block is handed back as the result, together with kFailure.
    out = block;
    return kFailure;
  }
  return block.asBlock()->eval({}, out);
}

bool conditionValue(const Value& v, bool& result) {
  if (v.isLogical()) {
    result = v.asLogical();
    return true;
  }
  Value sub;
  // A non-logical condition raises a BASE error, and the handler's substitute counts only if it is
  // logical. On false, result is left untouched.
  if (!detail::argError(1066, "conditional", sub, std::span<const Value>(&v, 1)) || !sub.isLogical()) return false;
  result = sub.asLogical();
  return true;
}

ErrCode evaluateText(std::string_view text, WorkArea* area, Value& out, CompileError* err) {
  Value block;
  if (const ErrCode rc = compile(text, area, block, err)) {
    out = Value();
    return rc;
  }
  return evaluate(block, out);
}

namespace {
// Gathers distinct field indexes in order of first appearance, then descends into nested blocks.
// References to another area number are skipped, since their indexes would mean fields of a
// different table.
void collectFields(const Program& p, std::vector<std::uint16_t>& out) {
  for (const auto& n : p.nodes) {
    if (n.op != detail::Op::kField) continue;
    const auto& f = p.fields[static_cast<std::size_t>(n.a)];
    if (f.areaNumber != p.areaNumber) continue;
    if (std::find(out.begin(), out.end(), f.field) == out.end()) out.push_back(f.field);
  }
  for (const auto& b : p.blocks) collectFields(*b, out);
}
}  // namespace

namespace {
// Looks at the compiled nodes without running them, so an assignment in a branch or nested block
// counts even if it is never reached. A null fieldput switches the call test off.
bool programChangesData(const Program& p, detail::LibFn fieldput) {
  for (const auto& n : p.nodes) {
    if (n.op == detail::Op::kAssign) return true;
    if (n.op == detail::Op::kCallLib && fieldput && p.libs[static_cast<std::size_t>(n.a)] == fieldput) return true;
  }
  for (const auto& b : p.blocks)
    if (programChangesData(*b, fieldput)) return true;
  return false;
}
}  // namespace

bool changesData(const Value& block) {
  const auto* cb = block.isBlock() ? dynamic_cast<const CompiledBlock*>(block.asBlock().get()) : nullptr;
  if (!cb) return false;
  registerStandardLibrary();
  // Calls are recognised by function pointer, so the library must be registered before FIELDPUT is
  // looked up.
  return programChangesData(cb->program(), detail::libraryFunction(findFunction("FIELDPUT")));
}

std::vector<std::uint16_t> fieldDependencies(const Value& block) {
  std::vector<std::uint16_t> out;
  const auto* cb = block.isBlock() ? dynamic_cast<const CompiledBlock*>(block.asBlock().get()) : nullptr;
  if (cb) collectFields(cb->program(), out);
  return out;
}

bool isFieldReference(const Value& block, std::uint16_t& field) {
  const auto* cb = block.isBlock() ? dynamic_cast<const CompiledBlock*>(block.asBlock().get()) : nullptr;
  if (!cb) return false;
  const Program& p = cb->program();
  if (p.root < 0) return false;
  // Just the root node is examined: NAME qualifies, while NAME + "x" has an operator at its root
  // and does not. On false, field is not written.
  const auto& n = p.nodes[static_cast<std::size_t>(p.root)];
  if (n.op != detail::Op::kField) return false;
  field = p.fields[static_cast<std::size_t>(n.a)].field;
  return true;
}

}  // namespace orb::expr
