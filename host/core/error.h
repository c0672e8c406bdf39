// The host error system: error descriptors, the application's handler and
// fatal internal errors.
//
// A failing operation fills an ErrorInfo and launches it. The application's
// handler (installed with setErrorHandler) inspects it and answers:
//   1  retry the failed step (only honoured when flags allow retry),
//   0  do not retry: the operation fails, or, when flags allow a default and
//      the handler put a value in `substitute`, that value is used.
// Programs that install no handler get the default one, which prints a line
// to stderr and answers 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/value.h"

namespace orb {

// Severity.
inline constexpr std::uint16_t kSeverityWarning = 1;
inline constexpr std::uint16_t kSeverityError = 2;

// Flags: the choices the handler may make.
inline constexpr std::uint16_t kFlagRetry = 1;
inline constexpr std::uint16_t kFlagSubstitute = 2;
inline constexpr std::uint16_t kFlagDefault = 4;

// The host's general error classes used in this system.
namespace gen {
inline constexpr std::uint16_t kArgument = 1;
inline constexpr std::uint16_t kBound = 2;
inline constexpr std::uint16_t kStringOverflow = 3;
inline constexpr std::uint16_t kNumericOverflow = 4;
inline constexpr std::uint16_t kZeroDivide = 5;
inline constexpr std::uint16_t kNumericError = 6;
inline constexpr std::uint16_t kSyntax = 7;
inline constexpr std::uint16_t kComplexity = 8;
inline constexpr std::uint16_t kMemory = 11;
inline constexpr std::uint16_t kNoFunction = 12;
inline constexpr std::uint16_t kNoMethod = 13;
inline constexpr std::uint16_t kNoVariable = 14;
inline constexpr std::uint16_t kNoAlias = 15;
inline constexpr std::uint16_t kNoVarMethod = 16;
inline constexpr std::uint16_t kOpen = 21;
inline constexpr std::uint16_t kClose = 22;
inline constexpr std::uint16_t kRead = 23;
inline constexpr std::uint16_t kWrite = 24;
inline constexpr std::uint16_t kPrint = 25;
inline constexpr std::uint16_t kUnsupported = 30;
inline constexpr std::uint16_t kLimit = 31;
inline constexpr std::uint16_t kCorruption = 32;
inline constexpr std::uint16_t kDataType = 33;
inline constexpr std::uint16_t kDataWidth = 34;
inline constexpr std::uint16_t kNoTable = 35;
inline constexpr std::uint16_t kNoOrder = 36;
inline constexpr std::uint16_t kShared = 37;
inline constexpr std::uint16_t kUnlocked = 38;
inline constexpr std::uint16_t kReadOnly = 39;
inline constexpr std::uint16_t kAppendLock = 40;
}  // namespace gen

// The error descriptor. Empty strings stand for the host's null pointers.
struct ErrorInfo {
  std::uint16_t severity = 0;
  std::uint16_t genCode = 0;
  std::uint16_t osCode = 0;
  std::uint16_t flags = 0;
  std::uint16_t tries = 0;
  std::uint16_t subCode = 0;
  std::string subsystem;    // "" = filled in by the raising work area
  std::string description;
  std::string operation;
  std::string fileName;
  std::vector<Value> args;  // the operands of a failed operator or function, when known
  std::optional<Value> substitute;  // set by the handler to supply a value

  bool canRetry() const { return (flags & kFlagRetry) != 0; }
};

using ErrorHandler = std::function<std::uint16_t(ErrorInfo&)>;

// Installs the application's handler (an empty function restores the
// default). Returns the previous one.
ErrorHandler setErrorHandler(ErrorHandler handler);

// Launches the error to the handler; returns its answer. The description of
// a descriptor without one is filled with the host's text for genCode.
// Without a handler nothing is printed: the answer is 0 (no retry) and the
// error is kept for lastError().
std::uint16_t launchError(ErrorInfo& info);
// How many errors (fatal ones included) have been launched so far: a caller
// that sees the count unchanged after a failure knows none was reported.
std::uint64_t errorsLaunched();
// The one-line text of the last error raised while no handler was
// installed ("" when there was none).
std::string lastError();

// The host's description of a general error class ("Argument error", ...).
const char* genCodeDescription(std::uint16_t genCode);

// One-line rendering: "Error ORBOBX/1012  Corruption detected: TEST.DBF".
std::string formatError(const ErrorInfo& info);

// Fatal internal errors: the hook is called with the number; the default
// prints "Internal error N" to stderr and ends the program with exit code 1.
// A hook that returns lets the caller fail its operation instead.
using FatalHook = std::function<void(int number)>;
FatalHook setFatalHook(FatalHook hook);
void fatalInternalError(int number);

}  // namespace orb
