// Cursor: a walk over a table's records in natural order or in a tag's
// order, within a scope, through a FOR condition (options.h, ReadOptions).
//
//   std::unique_ptr<orb::Cursor> c;
//   if (auto s = table->NewCursor(read_options, &c); !s.ok()) return s;
//   for (c->SeekToFirst(); c->Valid(); c->Next()) use(c->record());
//   if (!c->status().ok()) ...   // !Valid() is the end or an error
//
// A cursor keeps its own position: several cursors of one table walk
// independently. record() is a copy of the record as it was read, valid
// after Next() (a read sees one record as of that call; there are no
// snapshots). A cursor in a tag's order that finds its record moved (its
// key changed) goes on from the record's new key.
//
// REQUIRES: a cursor is destroyed before its table.
// Thread safety: as the table's (engine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "orb/export.h"
#include "orb/record.h"
#include "orb/status.h"

namespace orb {

class Plan;

class ORB_EXPORT Cursor {
 public:
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  bool Valid() const;
  void SeekToFirst();
  void SeekToLast();
  // The first record whose key is at or after `key` in the cursor's tag (a
  // text key is a prefix). REQUIRES: the cursor follows a tag.
  void Seek(const Datum& key);
  // To the record with this number, when the cursor would visit it; else
  // !Valid() (status() OK).
  void SeekToRecord(std::uint32_t recno);
  void Next();
  void Prev();

  // Reads on in bulk: moves as Next() would (from the first record when the
  // cursor has not been placed yet) and hands each record reached to
  // `visit`, up to `max` of them; the cursor then stands on the last one
  // (or is !Valid() at the end). A record handed over is valid during the
  // call only. With `values` false it holds no field values, only recno(),
  // deleted() and raw(): the quick way over many records. Returns how many
  // were visited; check status() for an error.
  using RecordVisitor = std::function<void(const Record&)>;
  std::size_t NextBatch(std::size_t max, bool values, const RecordVisitor& visit);

  // REQUIRES: Valid().
  const Record& record() const;
  std::uint32_t recno() const;

  // The first error met; !Valid() with an OK status is the end.
  Status status() const;
  // How the cursor's FOR condition is answered (level none without one).
  Status Explain(Plan* plan) const;

  struct Rep;

 private:
  friend class Table;
  explicit Cursor(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace orb
