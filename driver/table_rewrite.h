// Whole-table rewrites that survive a kill: every record of a table passed
// through a transform into a new file beside it, which then takes the
// table's place, together with the new files the layers above build for it
// (rebuilt indexes, a packed memo file).
//
// Order of events. (1) The new table is written as "NAME.$DB" and made
// durable; the old table is only read. (2) Each companion (a layer above)
// builds its new files from the new table, under names of its own beside
// the old files, and makes them durable. (3) When more than the table
// changes, a journal "NAME.$RW" naming every new file and the file it
// replaces is written under a temporary name and moved into place in one
// step: this is the commit. (4) The new table, then each companion file,
// is moved over its old one. (5) The journal is removed.
//
// A kill before (3) leaves every old file in place and untouched (stray new
// files at most, which the next rewrite overwrites). A kill after (3)
// leaves a journal whose listed files were all complete before it was
// written: the next open of the table moves every listed file still there
// over its old one (finishInterruptedRewrite), so the table, its memo file
// and its indexes are all new. A rewrite of the table alone needs no
// journal: its single rename is the commit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypt/table_cipher.h"
#include "host/core/status.h"
#include "host/rdd/workarea.h"

namespace orb::driver {

// How the records of a table are stored.
struct RecordForm {
  bool enciphered = false;
  crypt::Key key{};
};

// The form the area reads and writes records in now.
RecordForm areaRecordForm(const WorkArea* a);

// A new file that takes the place of `target` when the rewrite commits.
struct Replacement {
  std::string temp;
  std::string target;
};

// What a layer above does with its own files while the table is rewritten.
class RewriteCompanion {
 public:
  virtual ~RewriteCompanion() = default;
  // Called once the new table is complete, with the area reading it (its
  // handle, record count and form are the new table's): builds this
  // layer's new files, durable, and names each in `out`. A failure raises
  // its error; the rewrite is then abandoned.
  [[nodiscard]] virtual ErrCode prepare(WorkArea* a, std::vector<Replacement>& out) = 0;
  // Every new file is in its place (or, after a failed rename past the
  // commit, is left for the next open to move): use the new files, which
  // are still open, and let the old ones go.
  virtual void committed(WorkArea* a) = 0;
  // The rewrite failed before its commit: remove the new files and go on
  // with the old ones. Called only after a prepare that succeeded.
  virtual void abandoned(WorkArea* a) = 0;
};

// One whole-table rewrite.
struct TableRewrite {
  // Called with each record's number and bytes in plain form (deletion byte
  // ' ' or '*' first), in record order; it may change the bytes in place.
  // False leaves the record out. Null keeps every record as it is.
  std::function<bool(std::uint32_t record, std::uint8_t* bytes)> record;
  // The form the new table's records are stored in.
  RecordForm to;
  // The new table's version byte.
  std::uint8_t version = 0;
  // Whether the bytes after the last record are copied as they stand (else
  // the new file ends with one end mark after its records).
  bool keepTail = false;
  // The layers above that rebuild their files for the new table, in order.
  std::vector<RewriteCompanion*> companions;
  // A new record layout (fields added, dropped, renamed or retyped): the
  // new header whole, its first 32 bytes (header and record lengths set;
  // count, date and version are filled in) then its descriptors and their
  // end byte. Empty keeps the table's layout. With a layout, `reshape`
  // writes each kept record's new bytes after the deletion byte, which is
  // copied; `keepTail` is ignored (the new file ends with an end mark). The
  // area's fields still describe the old layout afterwards: the caller
  // closes it and opens the table again.
  std::vector<std::uint8_t> layout;
  std::function<void(std::uint32_t record, const std::uint8_t* in, std::uint8_t* out)> reshape;
};

// Rewrites the area's table as `w` says and leaves the area on the new one
// (handle, record count, header, form), cold, positioned nowhere (the
// caller moves it). Requires an exclusive, writable table; pending changes
// are written and committed first. On failure before the commit every old
// file stays and the area keeps reading it; the error has been raised.
[[nodiscard]] ErrCode rewriteTable(WorkArea* a, const TableRewrite& w);

// Whether the table file `table` (its full name) has a journal of a
// rewrite that was stopped after its commit.
bool hasInterruptedRewrite(const std::string& table);

// Finishes a rewrite of `table` stopped after its commit: moves every new
// file the journal names, still under its temporary name, over its old one,
// then removes the journal. Done only while no other handle has the table
// open (else another user is past this point already, and it returns true).
// False when a move fails (the DOS error says why); the journal then stays.
[[nodiscard]] bool finishInterruptedRewrite(const std::string& table);

// The name of a new file built for `file` during a rewrite: the file's own
// name with the extension `ext` (".$DB", ".$MO", ...).
std::string rewriteFileName(const std::string& file, const std::string& ext);

}  // namespace orb::driver
