// The drivers orbtool works through, registered at start, and the small
// helpers its table commands share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/error.h"
#include "host/core/status.h"
#include "host/core/value.h"

namespace orb::tool {

// The driver tables are opened with: ORBOBX when it is linked, else OBDBF.
std::string tableDriver();

// What openTable does when the table's structural index exists but does
// not open: stop (the table is closed again), or go on without it for the
// commands that look at or rebuild the damaged file.
enum class DamagedIndex { kStop, kContinue };

// Opens TABLE in the current area: 0, or the exit code after printing the
// failure (kExitNotFound when there is no such table, else kExitRuntime).
int openTable(std::string_view table, bool shared, bool readOnly, DamagedIndex damaged = DamagedIndex::kStop);

// The table's structural index file name (beside the table, ".OBX").
std::string structuralIndexPath();

// Closes the current area: 0, or kExitRuntime after printing what failed
// ("closing TABLE failed: <error>").
int closeTable();

// Records the open table's file holds past its header's count (an appender
// died before its header write); 0 for a shared open.
std::uint32_t uncountedRecords();
// The failure line for a command that will not work on such a table.
int uncountedFailure(const std::string& what);

// Makes TAG the controlling order of the current area (when given) and
// sets its scope from LOW[:HIGH] (when given; LOW alone bounds both ends,
// an empty LOW or HIGH leaves that end open). 0, or the exit code with the
// message in `problem`: kExitNotFound for no such tag, kExitUsage for a
// scope without an order or one that does not read as the key type.
int focusOrderAndScope(const std::string& order, const std::string& scope, std::string& problem);

// The records a command walks: TABLE, --for EXPR, --order TAG and
// --scope LOW[:HIGH].
struct Selection {
  std::string table, forText, order, scope;
  Value forBlock;
  // Takes args[i] (with its value, advancing i) when it is one of these.
  bool take(const std::vector<std::string>& args, std::size_t& i);
  // Opens the table shared and read-only, focuses the order, sets the scope
  // and compiles the FOR: 0, or the exit code after printing the failure
  // (the table closed again).
  int open();
  // The current record passes the FOR condition.
  bool passes() const;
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
// and kExitRuntime on failure.
int runOnExclusiveTable(const std::string& table, ErrCode (*op)(), const std::string& what);

// Takes `arg` as the table name (the first plain argument) or as a NAME=EXPR
// assignment; false when it is neither.
using Assignments = std::vector<std::pair<std::string, std::string>>;
bool takeTableOrAssignment(const std::string& arg, std::string& table, Assignments& sets);

// NAME=EXPR assignments compiled in the current area: (1-based field
// number, code block) pairs. 0, or the exit code with the failure printed
// and the table closed, when a field is unknown or an expression does not
// compile.
using FieldSets = std::vector<std::pair<std::uint16_t, Value>>;
int compileFieldSets(const Assignments& sets, FieldSets& out);
// Evaluates each assignment and stores it into the current record.
bool applyFieldSets(FieldSets& sets);

// JSON text of a string (quoted, escaped) and of a field value (numbers with
// their decimals, dates YYYY-MM-DD or null, logicals true/false, arrays;
// memo text keeps its trailing blanks).
std::string jsonString(std::string_view s);
std::string jsonValue(const Value& v);
// A field value as plain text (CSV cells): strings without trailing blanks.
std::string plainValue(const Value& v);
// The current record as one JSON object: _recno, _deleted, then every field
// by name.
std::string recordJson();

}  // namespace orb::tool
