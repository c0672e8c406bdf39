// The expression service: compile a text in a work area's context into a
// code block, evaluate it, keep it, copy it (copies share the compiled form).
//
// Field names resolve against the work area given at compile time (and
// ALIAS->FIELD against the area of that alias when evaluated); functions
// against the symbol table; other names are memory variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "host/core/error.h"
#include "host/core/status.h"
#include "host/core/value.h"

namespace orb {
struct WorkArea;
}

namespace orb::expr {

// Failure codes of compilation.
inline constexpr ErrCode kCompileSyntax = 7;         // syntax error (generic class 7)
inline constexpr ErrCode kCompileNoFunction = 12;    // unknown function
inline constexpr ErrCode kCompileTooComplex = 8;     // nesting or size limits
inline constexpr ErrCode kCompileNoVariable = 14;    // a name that is no field, parameter or variable
inline constexpr ErrCode kCompileNotAllowed = 15;    // a stored expression names what it may not

struct CompileError {
  ErrCode code = 0;
  std::size_t position = 0;  // offset in the text where it was found
  std::string message;
};

// Compiles `text` (an expression, or a block literal "{|a,b| e1, e2}") into a
// block value. With area == nullptr fields resolve against the current area
// at compile time. Returns 0 or a failure code (and fills err).
[[nodiscard]] ErrCode compile(std::string_view text, WorkArea* area, Value& block,
                              CompileError* err = nullptr);

// Compiles a text read from a file (an index key or FOR condition, a
// dictionary entry) as data: unless the program trusts its files
// (settings().trustStoredExpressions) it may call only the functions
// registered with kUseStored, may not assign or pass @ arguments, and the
// blocks it makes run under the same restriction (a TYPE() or EVAL() in it
// included). A refused text fails with kCompileNotAllowed and a message
// "NAME is not allowed in a stored expression"; nothing of it runs.
[[nodiscard]] ErrCode compileStored(std::string_view text, WorkArea* area, Value& block,
                                    CompileError* err = nullptr);

// While alive, every compile() on this thread compiles as compileStored():
// for texts a file gave that reach the compiler through a program's own
// interface (a tag rebuilt from a damaged file's definitions, INDEX ON
// with a dictionary's key).
class StoredTexts {
 public:
  StoredTexts();
  ~StoredTexts();
  StoredTexts(const StoredTexts&) = delete;
  StoredTexts& operator=(const StoredTexts&) = delete;
};

// How a message quotes an expression: the text itself when it is short;
// else the part around `position` (0-based, where a fault was found) with
// "..." where text is left out and the text's length, so that a message
// about a long text stays short and still shows where the fault is.
std::string quotedText(std::string_view text, std::size_t position = 0);

// While alive, the program's own code runs (a trigger function called at a
// table event, say while a stored key reads a field): compilations are not
// restricted by a StoredTexts scope or a stored program around it. Restored
// at the end.
class ProgramCode {
 public:
  ProgramCode();
  ~ProgramCode();
  ProgramCode(const ProgramCode&) = delete;
  ProgramCode& operator=(const ProgramCode&) = delete;

 private:
  int texts_, runs_;
};

// The error a failed compilation of `text` raises: generic 7 (syntax), the
// compiler's message (else "Syntax error"), the text as quotedText gives it
// around the fault's position as the operation; the subsystem is left to whoever raises it.
ErrorInfo compileErrorInfo(std::string_view text, const CompileError& err);

// Compiles like compile(); on failure raises the compile error through the
// host's error system (subsystem "BASE") and returns non-zero.
ErrCode compileOrRaise(std::string_view text, WorkArea* area, Value& block);

// Evaluates a compiled expression (a block without parameters) into out.
// Runtime errors go through the host error system (subsystem "BASE"); the
// handler may supply a substitute value. Non-zero when evaluation failed.
ErrCode evaluate(const Value& block, Value& out);

// Compiles and evaluates in one step (orbtool eval, tests).
ErrCode evaluateText(std::string_view text, WorkArea* area, Value& out, CompileError* err = nullptr);

// A condition's value as the host tests it (IIF, FOR and WHILE of the
// optimizer's commands): a logical is itself; any other value raises the
// conditional argument error (BASE/1066), whose logical substitute stands
// in. False when no logical answer came (the error was raised).
[[nodiscard]] bool conditionValue(const Value& v, bool& result);

// Memory variables (PUBLIC/PRIVATE as one flat table).
void setVariable(std::string_view name, Value v);
bool getVariable(std::string_view name, Value& out);
void clearVariables();

// How the host's ? command shows a value: numbers right-aligned in their
// width, dates in the SET DATE format, logicals .T./.F., strings as they are.
std::string displayString(const Value& v);

// Registers the standard function library in the symbol table (idempotent;
// compile() calls it on first use, so programs need not).
void registerStandardLibrary();

// The 0-based field numbers of the compile area that a compiled block reads
// (in text order, without repeats); empty for a non-block.
std::vector<std::uint16_t> fieldDependencies(const Value& block);

// Whether evaluating the block can change data: it assigns (:=) or calls
// FIELDPUT(). Expressions read from files (index keys and conditions) are
// refused when they do, so that a hostile file cannot write to a table.
bool changesData(const Value& block);

// When the block is the bare name of a field of its compile area: true and
// that field's 0-based number.
bool isFieldReference(const Value& block, std::uint16_t& field);

}  // namespace orb::expr
