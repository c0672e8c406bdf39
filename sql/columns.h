// How fields become SQL columns and values cross between the two.
//
//   field  SQL type   reading (Datum -> SQL)          writing (SQL -> Datum)
//   C      TEXT       text                            text; numbers as their text;
//                                                     NULL blanks the field
//   N, F   INTEGER    integer (no decimals)           integer or real; text that
//          or REAL    real (decimals)                 reads whole as a number;
//                                                     NULL writes 0
//   D      TEXT       'YYYY-MM-DD'; blank: NULL       'YYYY-MM-DD' of a real day;
//                                                     NULL blanks the field
//   L      INTEGER    1 / 0                           0 or 1 (or 'T'/'F'/'Y'/'N');
//                                                     NULL writes 0
//   M      TEXT       text; not UTF-8: BLOB; a typed   text or blob; numbers as
//                     value as its SQL kin; NIL: NULL  their text; NULL empties it
//   Y      by value   real                             refused
//   T      by value   'YYYY-MM-DDTHH:MM:SS.mmm'        refused
//   other  by value   as the value's type              refused
#pragma once

#include <sqlite3ext.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "orb/datum.h"
#include "orb/schema.h"

namespace orb::sql {

enum class ColumnKind : std::uint8_t { kText, kInteger, kReal, kDate, kLogical, kMemo, kOther };

struct Column {
  std::string name;  // the field's name
  char type = 'C';   // the field's type letter
  std::uint16_t width = 0, decimals = 0;
  ColumnKind kind = ColumnKind::kText;
};

Column columnFor(const FieldDef& field);
// The SQL type the column is declared with: "TEXT", "INTEGER", "REAL", "".
const char* declaredType(ColumnKind kind);

// A value as SQL holds it.
struct SqlValue {
  int type = SQLITE_NULL;  // SQLITE_NULL, _INTEGER, _FLOAT, _TEXT or _BLOB
  sqlite3_int64 integer = 0;
  double real = 0;
  std::string bytes;       // text or blob
};

// The SQL value of a value read from the column's field.
SqlValue sqlValue(const Column& c, const Datum& d);
// Sets a column result, or binds a statement's parameter, from one.
void resultFromDatum(sqlite3_context* ctx, const Column& c, const Datum& d);
int bindDatum(sqlite3_stmt* st, int i, const Column& c, const Datum& d);
// The value to write into the column's field; false with the reason in
// *problem ("field AGE takes a number; 'abc' given").
[[nodiscard]] bool datumFromValue(sqlite3_value* v, const Column& c, Datum* out, std::string* problem);

// The value to write from a text (a CSV field): "" is NULL, else as a
// TEXT value would be taken.
[[nodiscard]] bool datumFromText(std::string_view text, const Column& c, Datum* out, std::string* problem);
// Whether a value fits its field as the table would store it (width,
// decimals); false with the reason.
[[nodiscard]] bool fits(const Column& c, const Datum& d, int codePage, std::string* problem);

// SQL text: "name" and 'text', with the quote inside doubled.
std::string sqlIdentifier(std::string_view name);
std::string sqlLiteral(std::string_view text);

// Text helpers shared by the planner and the tools.
bool parseIsoDate(std::string_view text, int* year, int* month, int* day);  // exactly YYYY-MM-DD, a real day
std::string isoDate(const Datum& d);                                         // "" for no date
bool validUtf8(std::string_view text);
// A number read whole from text ("  42", "-3.5e2"); false for anything else.
bool parseNumber(std::string_view text, double* out);

}  // namespace orb::sql
