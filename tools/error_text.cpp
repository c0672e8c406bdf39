/*
 * Builds the one-line text of a host or driver error. describeError picks the wording first,
 * either the two operands of a type mismatch or the error's description with its operation and
 * arguments, and then appends the file, system error, note and code in that order. Operands are
 * written through literal, which uses numberText so numbers look as they do in command output.
 */
#include "tools/error_text.h"

#include "host/core/dos_error.h"
#include "tools/condition.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

// An operand as it would be written: text quoted, dates as dates.
std::string literal(const Value& v) {
  if (v.isString()) return "\"" + v.asString() + "\"";
  if (v.isNumeric()) return numberText(v);
  if (v.isLogical()) return v.asLogical() ? ".T." : ".F.";
  if (v.isNil()) return "NIL";
  return valueTypeWord(v);
}

std::string lowerFirst(std::string s) {
  // The second letter is checked so that abbreviations survive: "Open error" becomes "open error",
  // while "DOS error" stays.
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

std::string describeError(const ErrorInfo& e, const std::string& note) {
  std::string s;
  // The type words are compared as text, so two operands described by the same word are not a
  // mismatch and take the general wording below.
  const bool mismatch = e.genCode == gen::kArgument && e.args.size() == 2 &&
                        std::string(valueTypeWord(e.args[0])) != valueTypeWord(e.args[1]);
  if (mismatch) {
    s = "type mismatch" + (e.operation.empty() ? std::string() : " in " + e.operation) + ": " + literal(e.args[0]) +
        " is " + valueTypeWord(e.args[0]) + ", " + literal(e.args[1]) + " is " + valueTypeWord(e.args[1]);
  } else {
    // The host's words for the error class read as the start of a sentence
    // part; a driver's own description stays as written.
    const bool generic = e.description.empty() || e.description == genCodeDescription(e.genCode);
    s = generic ? lowerFirst(genCodeDescription(e.genCode)) : e.description;
    if (!e.operation.empty()) s += (e.genCode == gen::kArgument ? " in " : ": ") + e.operation;
    if (e.genCode == gen::kArgument && !e.args.empty()) {
      s += " (given ";
      for (std::size_t i = 0; i < e.args.size(); ++i) s += (i ? ", " : "") + literal(e.args[i]);
      s += ")";
    }
  }
  if (!e.fileName.empty()) s += ": " + e.fileName;
  if (e.osCode) {
    const char* text = dosErrorText(e.osCode);
    s += std::string(": ") + (*text ? text : "system error") + " (DOS error " + std::to_string(e.osCode) + ")";
  }
  if (!note.empty()) s += " (" + note + ")";
  s += " (" + (e.subsystem.empty() ? std::string("BASE") : e.subsystem) + "/" +
       std::to_string(e.subCode ? e.subCode : e.genCode) + ")";
  if (e.severity == kSeverityWarning) s = "warning: " + s;
  return s;
}

}  // namespace orb::tool
