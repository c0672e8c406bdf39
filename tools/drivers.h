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

// What openTable does with an enciphered table when no password was given:
// refuse it (its records would read as garbage), or open it for a command
// that shows only its structure.
enum class Enciphered { kNeedsPassword, kStructureOnly };

// Opens TABLE in the current area: 0, or the exit code after printing the
// failure (kExitNotFound when there is no such table, else kExitRuntime;
// "T is enciphered: give --password-env or --password-file" for an
// enciphered table without a password).
int openTable(std::string_view table, bool shared, bool readOnly, DamagedIndex damaged = DamagedIndex::kStop,
              Enciphered enciphered = Enciphered::kNeedsPassword);

// Whether the open table is marked enciphered (its version byte).
bool tableEnciphered();

// The name of the table opened last, as the user gave it (messages name
// the table so); openTable sets it.
const std::string& tableAsGiven();
void setTableAsGiven(std::string_view table);

// The table's structural index file name (beside the table, ".OBX").
std::string structuralIndexPath();

// Closes the current area: 0, or kExitRuntime after printing what failed
// ("closing TABLE failed: <error>").
int closeTable();

// The code page create declares when not told one: Windows Western, the
// one other DBF programs assume most often.
inline constexpr int kDefaultCodePage = 1252;

// "obt", "dbt" or "fpt" as a memo format (0, 1, 2 of memo::Format); false
// for anything else.
bool parseMemoFormat(std::string_view text, int& format);

// Writes the language-driver byte of TABLE (not open) to declare codePage:
// 0, or the exit code after printing the failure.
int declareCodePage(std::string_view table, int codePage);

// Records the open table's file holds past its header's count (an appender
// died before its header write); 0 for a shared open.
std::uint32_t uncountedRecords();
// Records the open table's header counts beyond those its file holds (the
// file was cut).
std::uint32_t missingRecords();
// 0 when the open table's header count agrees with its file; otherwise
// closes the table and prints why WHAT will not work on it (check
// --repair-count first), returning the exit code.
int refuseMiscounted(const std::string& what);

// Makes TAG the controlling order of the current area (when given) and
// sets its scope from LOW[:HIGH] (when given; LOW alone bounds both ends,
// an empty LOW or HIGH leaves that end open; the scope is in table bytes).
// 0, or the exit code with the message in `problem`: kExitNotFound for no
// such tag in TABLE, kExitUsage for a scope without an order or one that
// does not read as the key type.
int focusOrderAndScope(const std::string& table, const std::string& order, const std::string& scope,
                       std::string& problem);

// Holds the first error raised while it lives (the handler declines every
// error), for a one-line failure message; restores the previous handler.
// When the open table's dictionary made the open shared or read-only
// against what the command asked: "T.INI opens the table read-only"; else "".
std::string dictionaryNote();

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

class TextIo;

// JSON text of a UTF-8 string (quoted, escaped) and of a field value
// (numbers with their decimals, dates as `text` formats them or null,
// logicals true/false, arrays, text converted from the table's code page;
// memo text keeps its trailing blanks).
std::string jsonString(std::string_view s);
std::string jsonValue(const Value& v, const TextIo& text);
// A field value as plain text (CSV cells): strings without trailing blanks.
std::string plainValue(const Value& v, const TextIo& text);
// A number as text with its decimals, without leading blanks.
std::string numberText(const Value& v);

// Whether field n (1-based) of the current record holds only blanks (a
// number, date or logical never given a value).
bool fieldIsBlank(std::uint16_t n);
// Field n of the current record as JSON and as plain text: a blank N, F or
// L field is null in JSON and empty in plain text, unless the command was
// given --blank-as-zero (0 and false, as the host reads it).
std::string fieldJson(std::uint16_t n, const TextIo& text);
std::string fieldPlain(std::uint16_t n, const TextIo& text);

// The current record as one JSON object: _recno, _deleted, then the fields
// by name (every field when `fields` is empty, else those, in that order).
std::string recordJson(const TextIo& text, const std::vector<std::uint16_t>& fields = {});

}  // namespace orb::tool
