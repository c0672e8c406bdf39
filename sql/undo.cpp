/*
 * Appends one entry per write and takes entries back newest first, down to a mark the caller noted
 * from size().
 */
#include "sql/undo.h"

namespace orb::sql {

void UndoLog::Add(Kind kind, std::uint32_t recno, Record before) {
  entries_.push_back(Entry{kind, recno, std::move(before)});
}

Status UndoLog::UndoTo(Table& table, std::size_t mark) {
  Status first;
  while (entries_.size() > mark) {
    const Entry& e = entries_.back();
    Status s;
    switch (e.kind) {
      case Kind::kReplaced: s = table.Replace(e.recno, e.before); break;
      case Kind::kDeleted: s = table.Recall(e.recno); break;
      case Kind::kRecalled:
      case Kind::kAppended: s = table.Delete(e.recno); break;
    }
    if (!s.ok() && first.ok()) first = s;
    // Dropped even when its undo failed, so the loop ends.
    entries_.pop_back();
  }
  return first;
}

}  // namespace orb::sql
