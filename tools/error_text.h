// An error of the host or a driver as orbtool says it: the words first, then
// the file, the operating system's text with its number, and last the
// subsystem's code, as in
//   type mismatch in =: 30 is numeric, "x" is character (BASE/1071)
//   open error: /data/P.DBF: No such file or directory (DOS error 2) (OBDBF/1001)
#pragma once

#include <string>

#include "host/core/error.h"

namespace orb::tool {

// `note` (when not empty) goes in brackets before the code: what caused the
// error, in words.
std::string describeError(const ErrorInfo& error, const std::string& note = "");

}  // namespace orb::tool
