// orbtool import TABLE --csv FILE [--header] | --sqlite FILE.db --query SQL:
// rows from a CSV file or an SQLite query appended to a table, made first
// when it does not exist; every value checked before the first is written.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "orb/engine.h"
#include "orb/table.h"
#include "sql/columns.h"
#include "tools/command.h"
#include "tools/progress_bar.h"

namespace orb::tool {
namespace {

// Loads the whole CSV file or query result into a Source, then opens the table or makes one with
// fields guessed from the values. Columns are matched to fields, all rows are turned into Records,
// and only then does appending start, so a bad value in the last row still stops the import before
// anything is written. Failures between opening the table and its final Close go through the
// discard lambda, which removes a table made here. The Source must outlive the conversion, because
// its cells point at SQLite values it owns.
int run(const Args& args);

const Command kCommand{
    "import", "import TABLE (--csv FILE [--header] | --sqlite FILE.db --query SQL) [--shared] [--codepage CP]",
    "append rows from CSV or SQLite to a table, making it when missing", nullptr,
    {{"--csv", "FILE", "rows of a CSV file (RFC 4180: quotes, doubled quotes, CRLF or LF)"},
     {"--header", "", "the CSV file's first line names the columns"},
     {"--sqlite", "FILE.db", "rows of a query in an SQLite database"},
     {"--query", "SQL", "the query (with --sqlite)"},
     {"--shared", "", "open an existing table shared with other programs"},
     {"--codepage", "CP", "the code page of a table made here (default: none)"}},
    {{"--csv", "--sqlite"}}, 1, 1,
    "Columns go to the fields of the same name (case does not matter), or by\n"
    "position without names. A table that does not exist is made with a field for\n"
    "each column: D where every value is a date as YYYY-MM-DD, N where every value\n"
    "is a number (width and decimals from the widest), else C as wide as the\n"
    "longest value (M beyond 254 characters); names are made fit for a DBF field.\n"
    "Every value is converted and checked against its field first: a value of the\n"
    "wrong type or too wide for its field names its row and column and imports\n"
    "nothing. An empty CSV value and NULL leave the field blank.\n",
    "import people --csv people.csv --header\n"
    "import staff --sqlite hr.db --query \"SELECT name AS LAST, age FROM staff\"",
    run};

// One value of a source row: its text, and SQL's type of it (CSV: text,
// or NULL when empty).
struct Cell {
  // A CSV cell is given only SQLITE_NULL or SQLITE_TEXT; a query's cell keeps the type SQLite
  // reports.
  int type = SQLITE_NULL;
  std::string text;
  // Borrowed from Source::owned. It stays null for CSV cells, which is how run() picks the
  // conversion from text.
  sqlite3_value* value = nullptr;  // the SQLite source's own value
};

// Rows may differ in length. Pass it by pointer or reference: a copy would share the pointers in
// owned and free them twice.
struct Source {
  std::vector<std::string> names;       // empty: by position
  std::vector<std::vector<Cell>> rows;
  std::vector<sqlite3_value*> owned;
  ~Source() {
    for (sqlite3_value* v : owned) sqlite3_value_free(v);
  }
};

// RFC 4180 records; false with the line of an unclosed quote.
bool readCsv(const std::string& text, std::vector<std::vector<std::string>>* out, std::size_t* badLine) {
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first column's name or
  // value.
  std::size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0, line = 1;
  std::vector<std::string> record;
  std::string field;
  // any records that the current line has content even while field is empty. It is what separates
  // a blank line, which gives no record, from a line holding just "" or ending in a comma, which
  // has an empty last field.
  bool quoted = false, any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Two quotes inside a quoted field stand for one: "a""b" gives a"b. The extra ++i steps over
      // the second.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
      else if (c == '"') quoted = false;
      else {
        // A line break inside quotes is data, but it still counts as a line of the file.
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    // A quote opens a quoted field only while the field is empty; later in an unquoted field it is
    // an ordinary character, so 5"x stays as written.
    if (c == '"' && field.empty()) quoted = any = true;
    else if (c == ',') record.push_back(std::move(field)), field.clear(), any = true;
    else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    else if (c == '\n') {
      ++line;
      // Commas store the fields before them, so the last field is still pending here. For "a," the
      // field is empty and any makes it count, giving two fields.
      if (any || !field.empty()) record.push_back(std::move(field));
      if (!record.empty()) out->push_back(std::move(record));
      // Both were possibly moved from, which leaves their content unspecified, so they are cleared
      // before reuse.
      record.clear();
      field.clear();
      any = false;
    } else field += c, any = true;
  }
  // Input that ends inside quotes fails as a whole, although out may already hold earlier records.
  if (quoted) {
    *badLine = line;
    return false;
  }
  // Stores the last record of a file that does not end in a line break.
  if (any || !field.empty()) record.push_back(std::move(field));
  if (!record.empty()) out->push_back(std::move(record));
  return true;
}

int fromCsv(const Args& args, Source* src) {
  // Binary mode leaves line endings untouched, so readCsv sees the same bytes on every platform.
  std::ifstream in(args.get("--csv"), std::ios::binary);
  if (!in) return notFound("cannot read " + args.get("--csv"));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::vector<std::string>> records;
  std::size_t bad = 0;
  if (!readCsv(text, &records, &bad))
    return failure(args.get("--csv") + ": a quote opened on line " + std::to_string(bad) + " is never closed");
  std::size_t first = 0;
  // The header record supplies the names and is skipped as data. A file with only a header is
  // accepted and gives no rows.
  if (args.has("--header")) {
    if (records.empty()) return failure(args.get("--csv") + " has no header line");
    src->names = records[0];
    first = 1;
  }
  for (std::size_t r = first; r < records.size(); ++r) {
    std::vector<Cell> row;
    for (std::string& f : records[r]) {
      Cell c;
      // The parser does not keep whether a field was quoted, so a quoted empty value is NULL too.
      c.type = f.empty() ? SQLITE_NULL : SQLITE_TEXT;
      c.text = std::move(f);
      row.push_back(std::move(c));
    }
    src->rows.push_back(std::move(row));
  }
  return kExitOk;
}

int fromSqlite(const Args& args, Source* src) {
  if (!args.has("--query")) return usageError(*findCommand("import"), "--sqlite needs --query SQL");
  // Checked first so that a missing file gets the not-found exit code instead of a general SQLite
  // error.
  if (!std::filesystem::exists(args.get("--sqlite"))) return notFound("no database " + args.get("--sqlite"));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(args.get("--sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, args.get("--query").c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) {
    std::string m = db ? sqlite3_errmsg(db) : "out of memory";
    // SQLite gives a byte offset from 0, or a negative one when the error has no place in the
    // query; offset 7 is shown as position 8.
    if (db && sqlite3_error_offset(db) >= 0) m += " at position " + std::to_string(sqlite3_error_offset(db) + 1);
    sqlite3_close(db);
    return failure(m);
  }
  // Names are known once the query is prepared, so a query without rows still describes the
  // columns of a new table.
  for (int i = 0; i < sqlite3_column_count(st); ++i) src->names.push_back(sqlite3_column_name(st, i));
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<Cell> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      Cell c;
      // The type is read before the text, because sqlite3_column_text may convert the value and
      // leave its type undefined.
      c.type = sqlite3_column_type(st, i);
      const unsigned char* t = sqlite3_column_text(st, i);
      // The length is asked for after the text, so it is the UTF-8 byte count, and embedded zero
      // bytes survive. NULL gives no text pointer and leaves the string empty.
      if (t) c.text.assign(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      // A column's value lasts only until the next step. The duplicate outlives the statement and
      // the database, and the Source frees it.
      c.value = sqlite3_value_dup(sqlite3_column_value(st, i));
      src->owned.push_back(c.value);
      row.push_back(std::move(c));
    }
    src->rows.push_back(std::move(row));
  }
  // Copied before finalizing and closing, which end the life of SQLite's own message. It is used
  // only when the loop stopped for a reason other than the end of the rows.
  const std::string m = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) return failure(m);
  return kExitOk;
}

// A DBF field name from a column name: letters, digits and '_', a letter
// first, 10 at most, each once.
std::string fieldName(const std::string& column, std::size_t position, std::set<std::string>& taken) {
  std::string n;
  // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores: "Größe" gives
  // GR____E. The test against 0x80 keeps a locale from accepting other letters.
  for (unsigned char c : column) n += std::isalnum(c) && c < 0x80 ? static_cast<char>(std::toupper(c)) : '_';
  // "2nd" becomes F2ND. An unnamed column is then renamed by its place, so the third is F3.
  if (n.empty() || !std::isalpha(static_cast<unsigned char>(n[0]))) n = "F" + n;
  if (column.empty()) n = "F" + std::to_string(position + 1);
  n = n.substr(0, 10);
  std::string candidate = n;
  // The base is shortened to fit the number: a second LONGCOLUMN becomes LONGCOLUM2, still 10
  // characters. The result joins taken, so the caller must pass the same set for all columns of a
  // table.
  for (int k = 2; taken.count(candidate); ++k) {
    const std::string suffix = std::to_string(k);
    candidate = n.substr(0, 10 - suffix.size()) + suffix;
  }
  taken.insert(candidate);
  return candidate;
}

// An optional minus and 1 to 18 digits, which a signed 64-bit integer can hold. Empty text is
// false: t[0] is then the terminating zero, and no digits remain.
bool wholeNumber(const std::string& t) {
  std::size_t i = t[0] == '-' ? 1 : 0;
  return i < t.size() && t.size() - i <= 18 && t.find_first_not_of("0123456789", i) == std::string::npos;
}

// Digits before and after the point of a plain decimal ("-12.50": 3, 2).
bool decimal(const std::string& t, std::size_t* whole, std::size_t* fraction) {
  const std::size_t dot = t.find('.');
  // Text without a point, or with nothing after it such as "5.", is not taken as a decimal.
  if (dot == std::string::npos || dot + 1 == t.size()) return false;
  const std::string a = t.substr(0, dot), b = t.substr(dot + 1);
  if (b.find_first_not_of("0123456789") != std::string::npos) return false;
  // The part before the point may be missing or just a minus: ".5" counts as 1 and 1, leaving room
  // for a leading zero. Exponents are refused.
  if (!a.empty() && a != "-" && !wholeNumber(a)) return false;
  *whole = std::max<std::size_t>(a.size(), 1);
  *fraction = b.size();
  return true;
}

// The field a column becomes in a table made here.
FieldDef guess(const Source& src, std::size_t col, const std::string& name) {
  // The type flags start true and values can only clear them; any tells whether a value was seen
  // at all.
  bool dates = true, integers = true, numbers = true, any = false;
  std::size_t longest = 0, whole = 1, fraction = 0;
  for (const auto& row : src.rows) {
    // A row too short to reach this column counts as NULL here.
    if (col >= row.size() || row[col].type == SQLITE_NULL) continue;
    const std::string& t = row[col].text;
    any = true;
    // Counts characters, not bytes: UTF-8 continuation bytes are skipped, so "é" adds one.
    std::size_t chars = 0;
    for (unsigned char c : t)
      if ((c & 0xC0) != 0x80) ++chars;
    longest = std::max(longest, chars);
    int y, m, d;
    if (!sql::parseIsoDate(t, &y, &m, &d)) dates = false;
    std::size_t w = 0, f = 0;
    // The length includes a minus sign. "-5" and "12.25" give whole 2 and fraction 2, so the field
    // is N with width 2 + 1 + 2 = 5 and 2 decimals.
    if (wholeNumber(t)) whole = std::max(whole, t.size());
    else if (decimal(t, &w, &f)) {
      integers = false;
      whole = std::max(whole, w);
      fraction = std::max(fraction, f);
    } else integers = numbers = false;
  }
  // The default is C. The cast can wrap for huge text, but such a column becomes M below.
  FieldDef f{name, 'C', static_cast<std::uint16_t>(std::max<std::size_t>(longest, 1)), 0};
  // Tested first: with no values the flags are all still true, and the column would otherwise
  // become a date. Numbers wider than 20 in total fall through to C, or to M when very long.
  if (!any) f.width = 1;
  else if (dates) f = FieldDef{name, 'D', 8, 0};
  else if (numbers && whole + (fraction ? fraction + 1 : 0) <= 20)
    f = FieldDef{name, 'N', static_cast<std::uint16_t>(whole + (fraction ? fraction + 1 : 0)),
                  static_cast<std::uint16_t>(fraction)};
  else if (longest > 254) f = FieldDef{name, 'M', 10, 0};
  (void)integers;
  return f;
}

int run(const Args& args) {
  const Command& self = *findCommand("import");
  if (!args.has("--csv") && !args.has("--sqlite")) return usageError(self, "--csv FILE or --sqlite FILE.db is needed");
  if (args.has("--header") && !args.has("--csv")) return usageError(self, "--header goes with --csv");
  if (args.has("--query") && !args.has("--sqlite")) return usageError(self, "--query goes with --sqlite");
  int codePage = 0;
  if (args.has("--codepage")) {
    const std::string cp = args.get("--codepage");
    // At most five digits keeps std::stoi from throwing; the largest value is 99999.
    if (cp.empty() || cp.size() > 5 || cp.find_first_not_of("0123456789") != std::string::npos)
      return usageError(self, "--codepage takes a number");
    codePage = std::stoi(cp);
  }
  Source src;
  // The source is read completely before the table is touched, so an unreadable file or a failing
  // query makes no table.
  if (int rc = args.has("--csv") ? fromCsv(args, &src) : fromSqlite(args, &src)) return rc;

  std::unique_ptr<Engine> engine;
  if (Status s = Engine::Open(EngineOptions(), &engine); !s.ok()) return failure(std::string(s.message()));
  const std::string tablePath = args.positional()[0];
  std::unique_ptr<Table> table;
  TableOptions to;
  to.shared = args.has("--shared");
  to.sync_each_write = false;  // Close makes the records durable together
  Status opened = engine->OpenTable(tablePath, to, &table);
  bool made = false;
  // Only a missing table leads to making one; other errors in opening end the command.
  if (opened.IsNotFound()) {
    std::size_t width = src.names.size();
    // Rows may be wider than the header, so the widest decides, and columns beyond the names get
    // names by position.
    for (const auto& row : src.rows) width = std::max(width, row.size());
    if (width == 0) return failure("no columns to make table " + tablePath + " from");
    Schema schema;
    std::set<std::string> taken;
    for (std::size_t i = 0; i < width; ++i) {
      const FieldDef f = guess(src, i, fieldName(i < src.names.size() ? src.names[i] : "", i, taken));
      schema.Add(f.name, f.type, f.width, f.decimals);
    }
    CreateOptions co;
    co.code_page = codePage;
    Status s = engine->CreateTable(tablePath, schema, co, nullptr);
    // Creating returns no handle here; the new table is opened with the same options as an
    // existing one.
    if (s.ok()) s = engine->OpenTable(tablePath, to, &table);
    if (!s.ok()) return failure(std::string(s.message()));
    made = true;
  } else if (!opened.ok()) {
    return failure(std::string(opened.message()));
  }
  // Copied now because discard needs it after the table is closed.
  const std::string madePath = table->path();
  // Closes first, then removes files, and returns the code it was given. An existing table is only
  // closed.
  auto discard = [&](int rc) {
    (void)table->Close();
    if (made) {
      // A table made here for rows that did not go in goes again.
      const std::filesystem::path p(madePath);
      // Removing with an error code does not throw, so memo or index files that were never made
      // are passed over.
      std::error_code ec;
      std::filesystem::remove(p, ec);
      for (const char* ext : {".OBT", ".DBT", ".FPT", ".OBX"})
        std::filesystem::remove(std::filesystem::path(p).replace_extension(ext), ec);
    }
    return rc;
  };

  // Which field each column fills.
  std::vector<sql::Column> fields;
  for (std::size_t i = 0; i < table->field_count(); ++i) fields.push_back(sql::columnFor(table->field(i)));
  // target[i] is the field that source column i fills.
  std::vector<int> target;
  std::set<std::string> taken;
  std::size_t width = src.names.size();
  for (const auto& row : src.rows) width = std::max(width, row.size());
  for (std::size_t i = 0; i < width; ++i) {
    // The schema was built in column order, so the positions match even where fieldName changed a
    // name.
    if (made) {
      target.push_back(static_cast<int>(i));
      continue;
    }
    // By position, fewer columns than fields are fine and the remaining fields are not set; more
    // columns are refused.
    if (src.names.empty()) {
      if (i >= fields.size())
        return discard(failure("the rows have " + std::to_string(width) + " columns; table " + tablePath +
                               " has " + std::to_string(fields.size()) + " fields"));
      target.push_back(static_cast<int>(i));
      continue;
    }
    std::size_t pos = 0;
    if (!table->FieldPosition(src.names[i], &pos).ok())
      return discard(notFound("no field " + src.names[i] + " in table " + tablePath + " for column " +
                              std::to_string(i + 1)));
    target.push_back(static_cast<int>(pos));
  }

  // Every value converted and checked before the first record is written.
  std::vector<Record> records;
  records.reserve(src.rows.size());
  const std::size_t firstLine = args.has("--header") ? 2 : 1;
  for (std::size_t r = 0; r < src.rows.size(); ++r) {
    Record rec;
    // Runs over the row's own length, so a short row leaves its later fields unset. The target
    // list covers the widest row.
    for (std::size_t i = 0; i < src.rows[r].size(); ++i) {
      const Cell& cell = src.rows[r][i];
      const sql::Column& c = fields[static_cast<std::size_t>(target[i])];
      Datum d;
      std::string problem;
      // A query's value is converted from its SQLite form rather than from its text, so its type
      // is still known.
      bool ok = cell.value ? sql::datumFromValue(cell.value, c, &d, &problem)
                           : sql::datumFromText(cell.text, c, &d, &problem);
      if (ok) ok = sql::fits(c, d, table->code_page(), &problem);
      if (!ok) {
        const std::string where = args.has("--csv") ? "line " + std::to_string(r + firstLine) : "row " + std::to_string(r + 1);
        return discard(failure(where + ", column " + std::to_string(i + 1) + ": " + problem + "; nothing imported"));
      }
      // A NULL is left out of the record, which is what keeps its field blank.
      if (cell.type != SQLITE_NULL) rec.Set(c.name, d);
    }
    records.push_back(std::move(rec));
  }
  // Record numbers of the rows that went in, needed to undo them: if the third row fails, this
  // holds two.
  std::vector<std::uint32_t> appended;
  ProgressBar bar("import");  // on a terminal
  for (std::size_t r = 0; r < records.size(); ++r) {
    bar.show("records", r + 1, records.size());
    std::uint32_t recno = 0;
    if (Status s = table->Append(records[r], &recno); !s.ok()) {
      // What went in already is taken back: deleted (a DBF file keeps its
      // records), or the whole table when it was made here.
      for (std::uint32_t n : appended) (void)table->Delete(n);
      return discard(failure("row " + std::to_string(r + 1) + ": " + std::string(s.message()) + "; nothing imported"));
    }
    appended.push_back(recno);
  }
  // Syncing of single writes is off, so success is reported only after Close has succeeded.
  if (Status s = table->Close(); !s.ok()) return failure(std::string(s.message()));
  say(std::to_string(records.size()) + (made ? " records in new table " : " records appended to ") + tablePath);
  return kExitOk;
}

const CommandRegistration kReg(kCommand);

}  // namespace
}  // namespace orb::tool
