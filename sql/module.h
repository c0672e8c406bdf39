// The orb virtual-table module: DBF tables as SQLite tables.
//
//   CREATE VIRTUAL TABLE temp.people USING orb('people.dbf', shared=1, codepage=850);
//   SELECT LAST, AGE FROM people WHERE LAST = 'Smith' ORDER BY AGE;
//
// Arguments (the first one without '=' is the path):
//   path=FILE       the table (relative to the process's current folder)
//   shared=0|1      open shared with other processes (default 0: exclusive)
//   readonly=0|1    refuse writes
//   codepage=N      read the table's text as code page N (default: its own)
//   driver=NAME     ORBOBX (default), DBFNTX or OBDBF
//   deleted=0|1     also show deleted records (default 0: hidden)
//   timeout=MS      how long a write waits for a record lock (default 1000)
//   plan=scan       answer every query by a plain scan (for comparisons)
//
// Columns, one per field, in field order, named as the fields:
//   C           TEXT     trailing blanks dropped; never NULL ('' when blank)
//   N, F        INTEGER  when the field has no decimals, else REAL
//   D           TEXT     'YYYY-MM-DD'; a blank date is NULL
//   L           INTEGER  1 or 0
//   M           TEXT     memo text ('' when empty); text that is not UTF-8
//                        reads as a BLOB; typed memo values as their SQL kin
// and a hidden column _DELETED (1 for a deleted record, seen only with
// deleted=1). The rowid is the record number.
//
// Writes (INSERT, UPDATE, DELETE) go through the driver: in a shared table
// each record written is locked until the transaction ends. A statement, and
// a transaction, is undone by writing back the records' former values and
// marking appended records deleted (a DBF file cannot lose a record): see
// the README for where that ends.
//
// Thread safety: a connection's tables are used by one thread at a time, as
// SQLite requires of a connection.
#pragma once

struct sqlite3;

namespace orb::sql {

// Registers the module "orb" and the function orb_stats(TABLE) with a
// connection. Returns an SQLite result code (SQLITE_OK on success).
int registerModule(sqlite3* db);

}  // namespace orb::sql
