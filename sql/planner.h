// Which constraints the table's tags answer, and what each plan costs.
//
// A tag is used when its key is one field as stored (NAME, AGE, BORN) or
// a character field folded (UPPER(NAME)), it has no FOR condition and is
// neither unique, custom nor built over part of the table: only such a tag
// holds a key for every record in the field's order.
//
//   constraint              exact tag (FIELD)           folded tag (UPPER(FIELD))
//   =, IN                   seek                        seek the folded value
//   <, <=, >, >=, BETWEEN   range (not on logicals)     -
//   LIKE 'ab%'              -                           prefix 'AB'
//   GLOB 'ab*'              prefix 'ab' (text)          prefix 'AB'
//
// Every constraint is left for SQLite to check again (omit = 0): a tag's
// range is a superset of the answer (text bounds are prefixes, a text
// value that is not printable ASCII bounds nothing, blank dates are keys),
// never less. ORDER BY is taken from a number, date or logical tag (text
// orders differ between a code page and UTF-8) and from the rowid.
//
// A walk that SQLite does not need in the tag's order goes by the bounds
// written as a FOR condition (AGE >= 30 .AND. AGE <= 31), whose bitmap the
// optimizer reads from the same tag: each record is then read once, where a
// walk of the keys finds its place among equal keys again at every step.
// The condition holds only values this module wrote: numbers, dates as
// STOD("YYYYMMDD"), and text without quotes, '&' or control characters
// (else the tag's keys are walked). With SET EXACT off text compares as a
// prefix, so the condition, like the scope, keeps a superset.
//
// The plan travels in idxStr: "TAG op op ..." with one op per argv value in
// argv order (eq, gt, ge, lt, le, like, glob), then "asc" or "desc" when
// the rows go to SQLite in the tag's order (forwards or backwards);
// "rowid eq" reads one record; "scan FIELD.op ... [desc]" walks the
// records in their natural order, the comparisons on fields (one per argv
// value) going along as a FOR condition that the engine tests before it
// copies a record.
#pragma once

#include <sqlite3ext.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orb/datum.h"
#include "sql/columns.h"

namespace orb::sql {

struct TagUse {
  std::string name;       // the tag's name
  int column = -1;        // the column its key is made of
  bool folded = false;    // UPPER(field)
  std::uint64_t keys = 0; // keys in the tag (0: unknown)
};

struct TableShape {
  std::vector<Column> columns;
  std::vector<TagUse> tags;
  std::uint64_t records = 0;
  bool scanOnly = false;  // plan=scan
  int codePage = 0;       // the code page text is read as (0: bytes as they are)
};

// The tags of the list that answer constraints, from their key texts.
// Returns the column a key expression names, or -1.
int keyColumn(const std::vector<Column>& columns, const std::string& key, bool* folded);

// Estimates how many keys of a tag lie between two bounds (null = open),
// for the cost of a plan; called only when SQLite gives the values.
using KeyEstimator = std::function<bool(const TagUse& tag, const Datum& low, const Datum& high, std::uint64_t* keys)>;

// Fills the index info with the cheapest plan. Pure but for the estimator.
int bestIndex(const TableShape& shape, sqlite3_index_info* info, const KeyEstimator& estimate);

// A parsed plan and the bounds of a tag walk made from xFilter's values.
struct Walk {
  enum class Kind : std::uint8_t { kScan, kRowid, kTag } kind = Kind::kScan;
  std::string tag;
  bool descending = false;
  bool empty = false;     // a value proves no record matches (NULL, too wide)
  Datum low, high;        // scope bounds (null = open)
  std::uint32_t recno = 0;
  // The same bounds as a condition for the optimizer ("" = none): a walk
  // that needs no order in the tag takes the records from its bitmap in
  // record order, instead of a walk of the tag's keys.
  std::string condition;
};

// Bounds of a tag's key as a FOR condition ("" when they cannot be one):
// what the optimizer counts from the tag alone, for a plan's cost.
std::string boundsCondition(const Column& c, bool folded, const Datum& low, const Datum& high);

// From idxStr and the values: the walk. False when idxStr is not one of ours.
bool makeWalk(const TableShape& shape, const char* idxStr, int argc, sqlite3_value** argv, int codePage, Walk* out);

// The bound a value gives a column's tag key (Datum kNull: none); *empty
// when no record can compare true (a NULL value).
Datum keyBound(const Column& c, bool folded, sqlite3_value* v, bool equality, int codePage, bool* empty);

}  // namespace orb::sql
