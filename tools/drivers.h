// The drivers orbtool works through, registered at start, and the small
// helpers its table commands share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/area_types.h"
#include "host/error.h"
#include "host/status.h"
#include "host/value.h"

namespace orb::tool {

// The driver tables are opened with: ORBOBX when it is linked, else OBDBF.
std::string tableDriver();

// Opens TABLE in the current area; prints the failure and returns false.
bool openTable(std::string_view table, bool shared, bool readOnly);

// Makes TAG the controlling order of the current area (when given) and
// sets its scope from LOW[:HIGH] (when given; LOW alone bounds both ends,
// an empty LOW or HIGH leaves that end open). False with a message when
// either fails.
bool focusOrderAndScope(const std::string& order, const std::string& scope, std::string& problem);

// The records a command walks: TABLE, --for EXPR, --order TAG and
// --scope LOW[:HIGH]; --explain prints on stderr how the FOR condition is
// optimized, --no-optimize evaluates it on every record.
struct Selection {
  std::string table, forText, order, scope;
  Value forBlock;
  bool explain = false, noOptimize = false;
  // Takes args[i] (with its value, advancing i) when it is one of these.
  bool take(const std::vector<std::string>& args, std::size_t& i);
  // Opens the table shared and read-only, focuses the order, sets the scope
  // and compiles the FOR; prints the failure (closing the table) and
  // returns false.
  bool open();
  // The current record passes the FOR condition.
  bool passes() const;
  // The FOR condition as a record command's scope (every record in order).
  ScopeInfo forScope() const;
  // Calls visit() on each record the selection holds, in order, through
  // the optimizer unless --no-optimize (tools/selection_walk.cpp).
  ErrCode each(const std::function<void()>& visit) const;
  // Prints the optimizer's view of the FOR condition on stderr (--explain).
  void printExplanation() const;
  // Switches the optimizer off for --no-optimize (for the host's commands).
  void applyOptimizeSetting() const;
};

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
// their decimals, dates YYYY-MM-DD or null, logicals true/false).
std::string jsonString(std::string_view s);
std::string jsonValue(const Value& v);
// A field value as plain text (CSV cells): strings without trailing blanks.
std::string plainValue(const Value& v);

}  // namespace orb::tool
