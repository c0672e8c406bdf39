// The drivers orbtool works through, registered at start, and the small
// helpers its table commands share.
#pragma once

#include <string>
#include <string_view>

#include "host/error.h"
#include "host/status.h"
#include "host/value.h"

namespace orb::tool {

// The driver tables are opened with: ORBOBX when it is linked, else OBDBF.
std::string tableDriver();

// Opens TABLE in the current area; prints the failure and returns false.
bool openTable(std::string_view table, bool shared, bool readOnly);

// Holds the first error raised while it lives (the handler declines every
// error), for a one-line failure message; restores the previous handler.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  const std::string& message() const { return message_; }
  // ": <message>", or "" when no error was raised.
  std::string suffix() const { return message_.empty() ? std::string() : ": " + message_; }

 private:
  std::string message_;
  ErrorHandler previous_;
};

// Opens TABLE exclusively, runs op on it, closes it; "<what> failed: <error>"
// and 1 on failure.
int runOnExclusiveTable(const std::string& table, ErrCode (*op)(), const std::string& what);

// JSON text of a string (quoted, escaped) and of a field value (numbers with
// their decimals, dates YYYY-MM-DD or null, logicals true/false, arrays;
// memo text keeps its trailing blanks).
std::string jsonString(std::string_view s);
std::string jsonValue(const Value& v);
// A field value as plain text (CSV cells): strings without trailing blanks.
std::string plainValue(const Value& v);

}  // namespace orb::tool
