// The undo log of one table's transaction: what each write changed, so that
// a failed statement, ROLLBACK TO or ROLLBACK puts it back.
//
//   entry      written by         undone by
//   replaced   UPDATE             writing the fields' former values back
//   deleted    DELETE, _DELETED=1 recalling the record
//   recalled   _DELETED=0         deleting it again
//   appended   INSERT             deleting the record (it stays in the file)
//
// Savepoint n marks the log's length when it began; undoing to it undoes
// the entries past the mark, newest first. What this cannot undo: a
// record once appended stays in the file (deleted); memo blocks freed by a
// rewrite are not taken back (the old value is written anew); other
// processes may have read a change before it was undone; and nothing
// survives a crash of this process in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orb/record.h"
#include "orb/status.h"
#include "orb/table.h"

namespace orb::sql {

class UndoLog {
 public:
  enum class Kind : std::uint8_t { kReplaced, kDeleted, kRecalled, kAppended };

  void Add(Kind kind, std::uint32_t recno, Record before = Record());
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Undoes the entries past `mark`, newest first, and drops them. Goes on
  // past a failure; returns the first one.
  Status UndoTo(Table& table, std::size_t mark);
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    Kind kind;
    std::uint32_t recno;
    Record before;  // kReplaced: the changed fields' former values
  };
  std::vector<Entry> entries_;
};

}  // namespace orb::sql
