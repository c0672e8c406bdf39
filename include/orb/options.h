// Options of the engine, of opening and creating tables and of reading
// them. Every member has its default; a call site names only what differs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "orb/datum.h"
#include "orb/export.h"

namespace orb {

class Status;
class Query;

// Gives the password of an enciphered table: called by Engine::OpenTable
// when TableOptions::password is empty, with the table's path. Leave
// *password empty for a table that has none. The library keeps only the key
// derived from it and wipes its own copies of the text.
using PasswordSource = std::function<Status(std::string_view table_path, std::string* password)>;

struct EngineOptions {
  // The driver tables are opened and created with when their options name
  // none: "ORBOBX" (DBF tables with compound OBX indexes and OBT memo files),
  // "OBDBF" (DBF tables alone) or "DBFNTX" (NTX indexes, DBT memos).
  std::string default_driver = "ORBOBX";
  // The code page new tables declare (437, 850, 852, 865, 866, 1250..1254);
  // 0: none, their text is kept as the bytes given.
  int code_page = 0;
  // The folder relative table paths are taken from ("" = the current one).
  std::string directory;
  PasswordSource password_source;  // empty: tables without a password
  // Whether expressions read from files (tag keys and FOR conditions,
  // dictionary triggers) may reach files, the environment or processes.
  // Off: such expressions are treated as data.
  bool trust_stored_expressions = false;
  // FOR conditions go through the optimizer where the tags answer them.
  bool optimize = true;
};

struct TableOptions {
  std::string driver;     // "" = EngineOptions::default_driver
  bool shared = false;    // open shared: other processes may open it too
  bool read_only = false;
  // Each Append, Replace, Delete and Recall is synced to the disk before it
  // returns. false: each is written to the files (other processes read it
  // at once) and made durable at Flush() or Close(), which is much faster
  // for many writes.
  bool sync_each_write = true;
  // Read the table's text as this code page (0 = the one the table declares).
  int code_page = 0;
  std::string password;   // "" = ask EngineOptions::password_source, if any
  // Read the table's dictionary (NAME.INI beside it) at open and apply its
  // OBKEYWORDS section.
  bool apply_dictionary = true;
  // A Visual FoxPro table with a structural CDX index opens read-only, since
  // this library does not keep CDX files up to date; true opens it writable
  // (the CDX is then stale for the programs that use it; it is never
  // changed). The open's status message says which.
  bool ignore_cdx = false;
  // A table whose structural index exists but does not open fails to open
  // (kCorruption); true opens it without the index, so that Check can name
  // the index's damage and RecordCount and Get still work.
  bool allow_damaged_index = false;
};

enum class MemoFormat : std::uint8_t { kObt, kDbt, kFpt };

struct CreateOptions {
  std::string driver;     // "" = EngineOptions::default_driver
  int code_page = -1;     // -1 = EngineOptions::code_page; 0 = none
  MemoFormat memo_format = MemoFormat::kObt;
  std::uint16_t memo_block_size = 0;  // 16..1024; 0 = the format's default
  bool replace = false;   // replace a table of that name (and its index)
  // Enciphers the new table's records with this password's key ("" = plain).
  std::string password;
};

// What a cursor visits.
struct ReadOptions {
  // The tag whose order the cursor follows ("" = natural order, by record
  // number).
  std::string order;
  // The scope of the tag's keys, each end inclusive (null = open). A text
  // bound is a prefix: "B" takes every key beginning with B.
  Datum scope_low, scope_high;
  // Only the records for which this logical expression is true ("" = all).
  // It goes through the optimizer unless EngineOptions::optimize is off or
  // `query` is given.
  std::string for_condition;
  const Query* query = nullptr;  // a prepared condition, in place of for_condition
  bool include_deleted = false;  // deleted records are skipped unless set
};

}  // namespace orb
