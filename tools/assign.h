// NAME=EXPR assignments of append and replace: parsed, compiled and
// evaluated before the table is touched, so that a value that fails or does
// not fit its field changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/value.h"
#include "host/rdd/workarea.h"
#include "tools/text_io.h"

namespace orb::tool {

struct Assignment {
  std::string argument;  // NAME=EXPR as given
  std::uint16_t field;   // 1-based
  Value block;           // the compiled expression
};

// Parses and compiles every NAME=EXPR in the open table's area: 0, or the
// exit code after printing the failure ("no field NAM in table P" is 1, an
// expression that does not compile or a text the code page cannot hold 3;
// an argument without "=" is a usage error of `command`).
int compileAssignments(const Command& command, const std::vector<std::string>& arguments, const std::string& table,
                       const TextIo& text, std::vector<Assignment>& out);

// Evaluates every assignment in the current area and checks that each value
// fits its field (type, width; --truncate cuts character values to the
// width). True with the values in order, or false with one message naming
// the field in *problem.
bool evaluateAssignments(const std::vector<Assignment>& assignments, bool truncate, std::vector<Value>& values,
                         std::string* problem);

// Whether `v` can be stored in field `f` as it stands: "" or the reason.
// `truncate` cuts a character value longer than the field instead; a memo
// field takes any value when `typedMemo` (an OBT memo file), else text.
std::string fitToField(const FieldInfo& f, Value& v, bool truncate, bool typedMemo);

}  // namespace orb::tool
