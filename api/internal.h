// What the public classes hold and the one guard every call runs under.
//
// The host beneath is one per process: its work-area table, its settings
// in force, its error handler. A Call takes the process-wide lock, puts
// the calling engine's settings in force, selects the table's work area
// and catches the errors the engine raises, and gives everything back when
// it ends. Calls nest (a trigger's callable may call the library again):
// the lock is recursive and each Call restores what it found.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/codepage.h"
#include "host/core/error.h"
#include "host/core/settings.h"
#include "host/core/status.h"
#include "host/core/value.h"
#include "host/rdd/workarea.h"
#include "optimizer/record_bitmap.h"
#include "orb/cursor.h"
#include "orb/engine.h"
#include "orb/query.h"
#include "orb/table.h"

namespace orb {

std::recursive_mutex& processLock();

struct Engine::Rep {
  EngineOptions options;
  Settings settings;                  // the host settings this engine's calls run with
  std::vector<Table::Rep*> tables;    // open tables made by this engine
};

struct Table::Rep {
  Table* self = nullptr;
  Engine::Rep* engine = nullptr;      // null once the engine is gone
  std::uint16_t area = 0;             // work-area number; 0 when closed
  std::string path;
  std::string name;                   // the file name without folder, for messages
  bool shared = false, readOnly = false;
  bool syncEachWrite = true;          // TableOptions::sync_each_write
  int codePage = 0;
  std::unique_ptr<TextConverter> text;  // null for code page 0: bytes pass unchanged
  std::vector<FieldDef> fields;
  std::vector<std::uint32_t> offsets;  // of each field in the record's bytes
  std::uint8_t version = 0;            // the header's version byte at open
  Trigger trigger;                    // empty: none
  bool dictionary = false;            // its dictionary was read at open
  int refused = 0;                    // the event the trigger refused during this call, 0 = none

  WorkArea* workArea() const;
  // Table text to UTF-8 and back. fromUtf8 is false (with the problem in
  // words) when the text does not go into the code page.
  std::string toUtf8(std::string_view bytes) const;
  bool fromUtf8(std::string_view utf8, std::string& bytes, std::string_view what, std::string* problem) const;
  // The 1-based field number, 0 when absent.
  std::uint16_t fieldNumber(std::string_view name) const;
  Status noField(std::string_view name) const;
};

class Call {
 public:
  explicit Call(Engine::Rep* engine);
  explicit Call(Table::Rep* table);  // the table's engine and work area
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // False when the table is closed or its engine gone (closed() says so).
  bool usable() const { return usable_; }
  Status closed() const;

  // The status of an engine operation: OK when rc is 0 and no error was
  // raised; otherwise the first error raised (or `fallback` words when
  // none was), its message led by `context`.
  Status result(ErrCode rc, std::string_view context, Status::Code fallback = Status::Code::kFailed);
  bool raised() const { return !errors_.empty(); }
  void forget() { errors_.clear(); }

 private:
  void enter(Engine::Rep* engine);

  std::unique_lock<std::recursive_mutex> lock_;
  Settings* previousSettings_ = nullptr;
  ErrorHandler previousHandler_;
  std::uint16_t previousArea_ = 0;
  Table::Rep* table_ = nullptr;
  bool usable_ = true;
  std::vector<ErrorInfo> errors_;
};

// Converts a host value read from a field (of type letter `type`) or a
// memo to a Datum, and back. toValue fails with kTypeMismatch or
// kInvalidArgument naming the field.
Datum toDatum(const Value& v, char type, const Table::Rep& t);
Status toValue(const Datum& d, const FieldDef& f, const Table::Rep& t, Value& out);
// Any value but a block as the host holds it (text converted); f names the
// field in messages.
Status memoValue(const Datum& d, const FieldDef& f, const Table::Rep& t, Value& out);
// A key or scope bound as the host takes it (text converted).
Status keyValue(const Datum& d, const Table::Rep& t, Value& out);
// Reads the current record of the table's area into out (its values only
// when `values`; its stored bytes always).
void readRecord(Table::Rep& t, Record& out, bool values = true);
// In the current area: the 1-based number of a tag (0 when none), whether
// ORBOBX drives it, and taking away every scope of its controlling order.
std::uint16_t orderNumber(std::string_view tag);
bool isOrbobx();
void clearScopes();
// The open tables by work area (for the trigger function), and the
// dictionary's pending trigger for the next open (services.cpp).
void registerTable(Table::Rep* t);
void unregisterTable(Table::Rep* t);
Table::Rep* tableOfArea(std::uint16_t area);
void prepareDictionary(bool apply);
// The status for a failure the library finds itself.
Status failure(Status::Code code, std::string message);

struct Query::Rep {
  Table::Rep* table = nullptr;
  std::string text;   // as given (UTF-8)
  std::string bytes;  // in the table's code page
  Value block;        // compiled in the table's area
};

struct Cursor::Rep {
  Table::Rep* table = nullptr;
  ReadOptions options;
  std::uint16_t order = 0;   // 0 = natural
  Value scopeLow, scopeHigh; // NIL = open
  Value forBlock;            // NIL = none
  std::string forText;       // as given
  std::string forBytes;
  optimizer::OwnedBitmap bitmap;  // the candidates, when the optimizer built one
  Plan plan;
  bool valid = false;
  bool placed = false;  // moved at least once (NextBatch starts with Next)
  bool values = true;   // records read with their field values
  std::uint32_t recno = 0;
  Record record;
  Status status;
};

}  // namespace orb
