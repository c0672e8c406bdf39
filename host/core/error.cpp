/*
 * Carries errors from where they occur to whoever handles them. launchError() counts the error,
 * fills in a missing description and passes it to the installed handler; without one it stores the
 * formatted text for lastError(). Internal errors go to a separate hook and end the process when
 * none is set. Handler, hook, counter and last text are shared by the whole process.
 */
#include "host/core/error.h"

#include <cstdio>
#include <cstdlib>

#include "host/core/dos_error.h"

namespace orb {
namespace {

// A function-local static is built on first use, so an error raised while other static objects are
// being constructed still finds it.
std::string& lastErrorSlot() {
  static std::string s;
  return s;
}

ErrorHandler& handlerSlot() {
  static ErrorHandler h;
  return h;
}

FatalHook& fatalSlot() {
  static FatalHook h;
  return h;
}

}  // namespace

// Returns the previous handler so that a caller can put it back later.
ErrorHandler setErrorHandler(ErrorHandler handler) {
  ErrorHandler old = std::move(handlerSlot());
  handlerSlot() = std::move(handler);
  return old;
}

const char* genCodeDescription(std::uint16_t genCode) {
  switch (genCode) {
    case gen::kArgument: return "Argument error";
    case gen::kBound: return "Bound error";
    case gen::kStringOverflow: return "String overflow";
    case gen::kNumericOverflow: return "Numeric overflow";
    case gen::kZeroDivide: return "Zero divisor";
    case gen::kNumericError: return "Numeric error";
    case gen::kSyntax: return "Syntax error";
    case gen::kComplexity: return "Operation too complex";
    case gen::kMemory: return "Memory low";
    case gen::kNoFunction: return "Undefined function";
    case gen::kNoMethod: return "No exported method";
    case gen::kNoVariable: return "Variable does not exist";
    case gen::kNoAlias: return "Alias does not exist";
    case gen::kNoVarMethod: return "No exported variable";
    case gen::kOpen: return "Open error";
    case gen::kClose: return "Close error";
    case gen::kRead: return "Read error";
    case gen::kWrite: return "Write error";
    case gen::kPrint: return "Print error";
    case gen::kUnsupported: return "Operation not supported";
    case gen::kLimit: return "Limit exceeded";
    case gen::kCorruption: return "Corruption detected";
    case gen::kDataType: return "Data type error";
    case gen::kDataWidth: return "Data width error";
    case gen::kNoTable: return "Workarea not in use";
    case gen::kNoOrder: return "Workarea not indexed";
    case gen::kShared: return "Exclusive required";
    case gen::kUnlocked: return "Lock required";
    case gen::kReadOnly: return "Write not allowed";
    case gen::kAppendLock: return "Append lock failed";
    default: return "Unknown error";
  }
}

std::string formatError(const ErrorInfo& info) {
  std::string s = info.severity == kSeverityWarning ? "Warning " : "Error ";
  s += info.subsystem.empty() ? "BASE" : info.subsystem;
  s += '/';
  s += std::to_string(info.subCode ? info.subCode : info.genCode);
  s += "  ";
  s += info.description.empty() ? genCodeDescription(info.genCode) : info.description;
  if (!info.operation.empty()) {
    s += ": ";
    s += info.operation;
  }
  if (!info.fileName.empty()) {
    s += ": ";
    s += info.fileName;
  }
  if (info.osCode) {
    s += " (DOS Error ";
    s += std::to_string(info.osCode);
    if (const char* text = dosErrorText(info.osCode); *text) {
      s += ": ";
      s += text;
    }
    s += ')';
  }
  return s;
}

namespace {
std::uint64_t gLaunched = 0;
}  // namespace

std::uint64_t errorsLaunched() { return gLaunched; }

// Returns the handler's answer as it is, or 0 when there is no handler. A missing description is
// written into the caller's `info`. With a handler set, the text behind lastError() is not touched
// here.
std::uint16_t launchError(ErrorInfo& info) {
  ++gLaunched;
  if (info.description.empty()) info.description = genCodeDescription(info.genCode);
  ErrorHandler& h = handlerSlot();
  if (h) return h(info);
  // No handler: the library does not print; the error is kept for lastError().
  lastErrorSlot() = formatError(info);
  return 0;
}

std::string lastError() { return lastErrorSlot(); }

FatalHook setFatalHook(FatalHook hook) {
  FatalHook old = std::move(fatalSlot());
  fatalSlot() = std::move(hook);
  return old;
}

// A hook that returns sends control back to the caller, so code after this call can still run;
// without a hook the process exits with status 1.
void fatalInternalError(int number) {
  ++gLaunched;
  FatalHook& h = fatalSlot();
  if (h) {
    h(number);
    return;
  }
  std::fprintf(stderr, "Internal error %d\n", number);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace orb
