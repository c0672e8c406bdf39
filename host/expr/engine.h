// Internals of the expression engine: the compiled form, the evaluator's
// entry points and the helpers the operator and function files share.
//
// A text compiles into a Program: a flat array of nodes (a tree through child
// index lists), its constants, the functions it calls (bound at compile time)
// and one scratch value per node. Evaluation writes each node's result into
// the node's scratch slot, so a program evaluated again reuses the string
// capacity of the previous run and allocates nothing for results that fit.
// A nested block literal {|x| ...} is a Program of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/expr/expr.h"
#include "host/core/symbols.h"
#include "host/core/value.h"

namespace orb::expr::detail {

// Limits that keep hostile texts from exhausting the stack or memory.
inline constexpr std::size_t kMaxTextLength = 65535;
inline constexpr int kMaxNesting = 256;             // parser recursion
inline constexpr int kMaxEvalDepth = 128;           // nested block evaluations
inline constexpr std::size_t kMaxStringLength = 16u << 20;
inline constexpr std::size_t kMaxArrayLength = 65535;

// A library function: reads args (which it may change), writes out. False
// when evaluation must be abandoned (the error has been raised already).
using LibFn = bool (*)(std::span<Value> args, Value& out);

enum class Op : std::uint8_t {
  kConst, kField, kAliasField, kMemVar, kParam, kCapture,
  kCallLib, kCallHost, kIif, kAnd, kOr, kNot, kNeg, kPlus,
  kAdd, kSub, kMul, kDiv, kMod, kPow,
  kEq, kExactEq, kNe, kLt, kLe, kGt, kGe, kContains,
  kList, kArray, kIndex, kAssign, kBlock,
  kRef,  // @var as a call argument: the variable's value, written back after the call
};

// Node flags.
inline constexpr std::uint8_t kHasRefArgs = 1;  // a call with @var arguments

struct Node {
  Op op = Op::kConst;
  std::uint8_t flags = 0;
  std::uint16_t count = 0;  // children
  std::uint32_t first = 0;  // index of the first child in Program::kids
  std::int32_t a = 0;       // constant, field, parameter, function, name or block index
  std::int32_t slot = 0;    // scratch slot of the node's result
  std::uint32_t pos = 0;    // text position (diagnostics)
};

// A field reference resolved at compile time: area number, field index and a
// cached pointer that is checked against the area table at every use.
struct FieldRef {
  std::uint16_t areaNumber = 0;  // 0 = the current area when evaluated
  std::uint16_t field = 0;       // 0-based
  WorkArea* area = nullptr;      // as seen when last resolved
  std::string alias;             // ALIAS->FIELD: resolved when evaluated
  std::string name;              // upper case
};

// Where a captured outer parameter comes from (nested blocks).
struct Capture {
  bool fromCapture = false;  // the outer value is itself a capture
  int index = 0;
};

struct Program {
  std::vector<Node> nodes;
  std::vector<std::uint32_t> kids;
  std::vector<Value> consts;
  std::vector<FieldRef> fields;
  std::vector<std::string> names;           // memory variable and function names
  std::vector<LibFn> libs;
  std::vector<HostFunction> hosts;
  std::vector<std::shared_ptr<Program>> blocks;
  std::vector<Capture> captures;
  int root = -1;
  int paramCount = 0;
  int slotCount = 0;
  std::string text;
  std::uint16_t areaNumber = 0;  // the area the program was compiled for (0 = none)
  WorkArea* area = nullptr;
  bool stored = false;  // compiled from a file's text: runs under the stored-expression restriction
  // Reused frame storage (params then node slots); busy while evaluating.
  std::vector<Value> frame;
  int busy = 0;
};

// The value of a compiled block: a program plus captured outer parameters.
class CompiledBlock final : public CodeBlock {
 public:
  CompiledBlock(std::shared_ptr<Program> p, std::vector<Value> captured)
      : program_(std::move(p)), captured_(std::move(captured)) {}
  ErrCode eval(std::span<const Value> args, Value& out) override;
  std::string_view text() const override { return program_->text; }
  const Program& program() const { return *program_; }

 private:
  std::shared_ptr<Program> program_;
  std::vector<Value> captured_;
};

// ---- compiler (parser.cpp) ----
// `stored`: the text came from a file; only functions registered with
// kUseStored, no assignment, no @ arguments.
ErrCode compileProgram(std::string_view text, WorkArea* area, std::shared_ptr<Program>& out,
                       CompileError* err, bool stored);
// Whether compilations on this thread are restricted now: a StoredTexts
// scope is alive, or a stored program is being evaluated (its TYPE() and
// the like compile under its restriction), and the program does not trust
// its files.
bool compilingStored();
// While alive: a stored program is being evaluated.
struct StoredRun {
  explicit StoredRun(bool stored);
  ~StoredRun();
  StoredRun(const StoredRun&) = delete;
  StoredRun& operator=(const StoredRun&) = delete;
  bool active;
};

// ---- evaluator (eval.cpp) ----
// Runs a program; false when evaluation was abandoned.
bool run(Program& p, std::span<const Value> args, const Value* captured, Value& out);
// Evaluates a node of a program outside a run (constant folding): node
// children must all be constants. Errors are not launched.
bool foldNode(Program& p, int node, Value& out);

// ---- operators (operators.cpp) ----
bool unaryOp(Op op, const Value& a, Value& out, std::uint32_t pos);
bool binaryOp(Op op, const Value& a, const Value& b, Value& out);
// Comparison result of two values of comparable types: -1, 0, 1; ok false on mismatch.
int compareValues(const Value& a, const Value& b, bool exactEq, bool& ok);
// The = of the host: strings under SET EXACT, others by value.
bool looseEquals(const Value& a, const Value& b, bool& ok);
const char* opText(Op op);

// ---- runtime support (runtime.cpp) ----
// Raises a BASE error; true when the handler supplied a substitute (put in
// out). While folding constants errors are silent and answer false.
bool raise(std::uint16_t genCode, std::uint16_t subCode, std::string_view operation, Value& out,
           std::span<const Value> args = {});
bool argError(std::uint16_t subCode, std::string_view operation, Value& out,
              std::span<const Value> args = {});
struct SilentErrors {  // suppresses error launching while alive
  SilentErrors();
  ~SilentErrors();
};
bool errorsSilent();

// Result setters that reuse the capacity of out.
void setString(Value& out, std::string_view s);
std::string& beginString(Value& out);  // out becomes "" (character), returns its text
void setInteger(Value& out, std::int64_t v);
// A computed number: integer when integral and dec == 0 and in range, else
// double; width from the value's digits (at least 10) plus the decimals.
void setNumber(Value& out, double v, int decimals);
int integerDigits(double v);
std::uint16_t defaultWidth(double v, int decimals);

// Dates under the current SET DATE / CENTURY / EPOCH.
std::string dateToText(std::int32_t julian);
std::int32_t textToDate(std::string_view text);

// Library registration (library.cpp): the LibFn behind a symbol-table
// function registered by the standard library, or nullptr.
LibFn libraryFunction(const HostFunction* fn);
// Functions without side effects and independent of settings: calls of
// these with constant arguments are folded at compile time.
bool isPureLibrary(LibFn fn);

// Per-family registration.
struct LibEntry {
  const char* name;
  LibFn fn;
  bool pure;
  // Callable from an expression read from a file: every function of the
  // library but those that change a table (FIELDPUT).
  bool stored = true;
};
std::span<const LibEntry> stringLibrary();
std::span<const LibEntry> numberLibrary();
std::span<const LibEntry> dateLibrary();
std::span<const LibEntry> dataLibrary();
std::span<const LibEntry> transformLibrary();
std::span<const LibEntry> memoTextLibrary();

// Reads field `field` of `area` into out (fast path from the record buffer).
bool readField(WorkArea* area, std::uint16_t field, Value& out);

}  // namespace orb::expr::detail
