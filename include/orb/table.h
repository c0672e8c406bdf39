// Table: one open table, with its memo file and index files.
//
// Opened by Engine::OpenTable or Engine::CreateTable; closed by Close(),
// which reports, or by the destructor, which does the same and drops the
// report. Every call answers a Status (status.h); after Close(), or once
// the engine is gone, calls answer kClosed.
//
// Writing in a shared table takes the record's lock for the call when the
// program holds none (and releases it after); a record locked by another
// process answers kLocked and nothing changes. Pack, zap, reindex and
// memo pack need the table opened exclusive (not shared).
//
// REQUIRES: cursors, queries and lock guards of a table are destroyed
// before it.
// Thread safety: as the engine's (engine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orb/datum.h"
#include "orb/export.h"
#include "orb/lock.h"
#include "orb/options.h"
#include "orb/progress.h"
#include "orb/record.h"
#include "orb/schema.h"
#include "orb/status.h"
#include "orb/tags.h"
#include "orb/trigger.h"

namespace orb {

class Cursor;
class Query;
class Plan;

// What Table::Check found: one line per fault, naming the file, tag and page.
class ORB_EXPORT CheckReport {
 public:
  CheckReport();
  ~CheckReport();
  CheckReport(const CheckReport&) = delete;
  CheckReport& operator=(const CheckReport&) = delete;
  bool clean() const { return fault_count() == 0; }
  std::size_t fault_count() const;
  const std::string& fault(std::size_t i) const;  // REQUIRES: i < fault_count()
  void Clear();
  void Add(std::string fault);  // library use

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// How Table::Seek chooses among the records with the key.
enum class SeekMode : std::uint8_t {
  kFirst,  // the first record with the key (a text key is a prefix)
  kLast,   // the last one
};

class ORB_EXPORT Table {
 public:
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table();

  // Writes what is pending, releases the locks and closes the files.
  Status Close();
  bool is_open() const;

  const std::string& path() const;  // the table file's full name
  bool shared() const;
  bool read_only() const;
  int code_page() const;            // the code page text is read as (0 = none)

  // Fields.
  std::size_t field_count() const;
  const FieldDef& field(std::size_t i) const;  // REQUIRES: i < field_count()
  // Where field i starts in a record's stored bytes (Record::raw()).
  std::uint32_t field_offset(std::size_t i) const;  // REQUIRES: i < field_count()
  // The version byte of the table's header (0x03, 0x83, 0xF5, 0xE5, ...).
  std::uint8_t version() const;
  // The position of a field: kNotFound naming the field and the table.
  Status FieldPosition(std::string_view name, std::size_t* position) const;

  // Records, by number (from 1).
  Status RecordCount(std::uint32_t* count);
  // Reads one record: kNotFound for a number outside the table.
  Status Get(std::uint32_t recno, Record* out);
  // Appends a record with the values set in `values` (the others blank);
  // *recno (when given) gets its number. Nothing is appended when a value
  // does not fit its field.
  Status Append(const Record& values, std::uint32_t* recno = nullptr);
  // Writes the values set in `changes` into record recno; when one cannot
  // be written (its trigger refuses it, say) none is.
  Status Replace(std::uint32_t recno, const Record& changes);
  Status Delete(std::uint32_t recno);
  Status Recall(std::uint32_t recno);
  // Writes pending changes to the files.
  Status Flush();
  // Evaluates an expression of the table's fields (and the engine's
  // functions) on record recno; kInvalidArgument names what does not
  // compile.
  Status Evaluate(std::string_view expression, std::uint32_t recno, Datum* value);
  // After a crash: the records the table file holds past its header's
  // count (an appender died before its header write), and making the
  // header count them (the table opened exclusive).
  Status UncountedRecords(std::uint32_t* count);
  Status RepairRecordCount();

  // Locks (lock.h). A wait of 0 tries once; a positive wait (milliseconds)
  // retries until the lock is granted or the time is up (kLocked).
  Status LockRecord(std::uint32_t recno, int wait_ms, RecordLock* lock);
  Status LockFile(int wait_ms, FileLock* lock);

  // Cursors and queries.
  Status NewCursor(const ReadOptions& options, std::unique_ptr<Cursor>* cursor);
  Status Prepare(std::string_view for_condition, std::unique_ptr<Query>* query);
  // How the optimizer answers a condition.
  Status Explain(std::string_view for_condition, Plan* plan);
  // The records a cursor with these options would visit.
  Status Count(const ReadOptions& options, std::uint64_t* count);

  // Seeks a key in a tag: the record found, or kNotFound (no such key, or
  // no such tag).
  Status Seek(std::string_view tag, const Datum& key, SeekMode mode, Record* out);
  // Every record with the key, in the tag's order.
  Status SeekAll(std::string_view tag, const Datum& key, std::unique_ptr<Cursor>* cursor);

  // Tags.
  Status CreateTag(std::string_view name, std::string_view key, const TagOptions& options = TagOptions());
  Status DropTag(std::string_view name);
  Status TagCount(std::size_t* count);
  Status GetTag(std::size_t i, TagInfo* info);          // i from 0
  Status GetTag(std::string_view name, TagInfo* info);  // kNotFound naming it

  // Maintenance (the table opened exclusive).
  Status Pack(const Progress& progress = Progress());    // removes deleted records
  Status Zap(const Progress& progress = Progress());     // removes every record
  Status Reindex(const Progress& progress = Progress()); // rebuilds every tag
  Status PackMemo(const Progress& progress = Progress());
  // Checks the index and memo files against the table; an OK status with
  // faults in the report means the check ran and found damage.
  Status Check(CheckReport* report, const Progress& progress = Progress());

  // Triggers (trigger.h): the callable the table calls at its events from
  // now on; an empty one removes it.
  Status SetTrigger(Trigger trigger);

  // The table's dictionary (its INI file, read at open unless
  // TableOptions::apply_dictionary is off): the value of `key` in
  // `section`, "" when there is none.
  Status DictionaryValue(std::string_view section, std::string_view key, std::string* value);

  // Encryption (the table opened exclusive). Encrypt enciphers every record
  // with the key of `password`; Decrypt makes them plain again. The table
  // is rewritten beside itself and takes its place in one step: a failure
  // leaves it as it was. The cipher is the format's own, kept so that
  // existing tables stay readable: it hides records from a casual look, it
  // does not protect them from a determined reader.
  Status Encrypt(std::string_view password);
  Status Decrypt();
  bool encrypted() const;

  struct Rep;
  Rep* rep() const { return rep_.get(); }  // library use

 private:
  friend class Engine;
  explicit Table(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace orb
