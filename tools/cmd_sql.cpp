// orbtool sql "STATEMENTS": SQL over the tables of a folder through the orb
// module, printed as the sqlite3 shell prints them (list, CSV, JSON).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sql/columns.h"
#include "sql/module.h"
#include "tools/command.h"

namespace orb::tool {
namespace {

// Runs the SQL text of one argument against an in-memory SQLite database whose virtual tables
// stand for DBF files. The table list comes from --table or from the current folder; a virtual
// table is created for each entry, then the statements are prepared, stepped and finalized in text
// order. Rows go through one Printer, which remembers whether a JSON array is open, so columns
// must come before a statement's first row and endStatement after its last. The first statement
// that fails ends the run, with the rows already printed left standing.
int run(const Args& args);

// The null run leaves the work to the parsed form given last. The 1, 1 are the least and most
// positional arguments, which is why run reads positional()[0] without checking.
const Command kCommand{
    "sql", "sql \"STATEMENTS\" [--table NAME=FILE]... [--shared] [--csv | --json] [--header]",
    "run SQL over the tables of the folder", nullptr,
    {{"--table", "NAME=FILE", "make FILE the table NAME (repeatable; then only these)", true},
     {"--shared", "", "open the tables shared with other programs"},
     {"--csv", "", "rows as CSV, as the sqlite3 shell's -csv prints them"},
     {"--json", "", "rows as a JSON array of objects"},
     {"--header", "", "a first line of column names (list and CSV)"}},
    {{"--csv", "--json"}}, 1, 1,
    "Every .DBF file of the current folder is a table named as the file without\n"
    "its extension, unless --table names the tables. Rows print as the sqlite3\n"
    "shell's list mode prints them (values joined by |, NULL empty), or as CSV or\n"
    "JSON. Writes go through the driver: in a shared table each record written is\n"
    "locked until its statement ends. Tables are made with the orb module, so\n"
    "CREATE VIRTUAL TABLE t USING orb('file.dbf') makes more; orb_stats('t') tells\n"
    "how the table's rows were found. An error names its position in the text.\n",
    "sql \"SELECT LAST, AGE FROM people WHERE LAST = 'Smith'\"\n"
    "sql --table p=data/people.dbf --json \"SELECT * FROM p ORDER BY AGE\"\n"
    "sql --shared \"UPDATE people SET AGE = AGE + 1 WHERE rowid = 7\"",
    run};

std::string jsonText(const char* s, int n) {
  std::string out = "\"";
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string csvText(const std::string& s) {
  // A comma, a quote, a line break or a blank at either end forces quotes. The empty check must
  // stand before front() and back(), which need at least one character.
  if (s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' '))) return s;
  std::string out = "\"";
  for (char c : s) {
    out += c;
    // An inner quote is doubled: a"b comes out as "a""b".
    if (c == '"') out += '"';
  }
  return out + "\"";
}

enum class Mode { kList, kCsv, kJson };

struct Printer {
  Mode mode;
  bool header;
  bool anyJson = false;  // a JSON array is open

  void columns(sqlite3_stmt* st) {
    // JSON rows carry the column names in each object, so they need no header line.
    if (!header || mode == Mode::kJson) return;
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
      const std::string name = sqlite3_column_name(st, i);
      std::fputs((i ? (mode == Mode::kCsv ? "," : "|") : ""), stdout);
      std::fputs((mode == Mode::kCsv ? csvText(name) : name).c_str(), stdout);
    }
    std::fputs("\n", stdout);
  }

  void row(sqlite3_stmt* st) {
    const int n = sqlite3_column_count(st);
    std::string line;
    // The first row opens the array and later rows start with the comma, so a statement without
    // rows prints nothing at all, not even [].
    if (mode == Mode::kJson) line = anyJson ? ",\n{" : "[{";
    for (int i = 0; i < n; ++i) {
      // The type is read before sqlite3_column_text, because that call may convert the value and
      // SQLite leaves the type undefined after a conversion.
      const int type = sqlite3_column_type(st, i);
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      // A null pointer, as SQL NULL gives, becomes empty text. The byte count is asked for after
      // the text call, so it is the length of the UTF-8 form and keeps embedded NULs.
      const std::string text = t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : "";
      if (mode == Mode::kJson) {
        line += (i ? "," : "") + jsonText(sqlite3_column_name(st, i), static_cast<int>(std::strlen(sqlite3_column_name(st, i)))) + ":";
        if (type == SQLITE_NULL) line += "null";
        else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) line += text;
        else if (type == SQLITE_BLOB) {
          // JSON has no binary type, so a blob is written as a string of hex digits: bytes 0a ff
          // give "0aff".
          const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
          std::string hex;
          for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
            char h[4];
            std::snprintf(h, sizeof h, "%02x", b[k]);
            hex += h;
          }
          line += "\"" + hex + "\"";
        } else line += jsonText(text.data(), static_cast<int>(text.size()));
      } else {
        if (i) line += mode == Mode::kCsv ? "," : "|";
        // Only text values go through csvText; NULL has empty text here and so prints as nothing
        // between the separators.
        line += mode == Mode::kCsv && type == SQLITE_TEXT ? csvText(text) : text;
      }
    }
    if (mode == Mode::kJson) {
      line += "}";
      anyJson = true;
    } else line += "\n";
    // Written by length, since a value may hold NUL bytes that fputs would stop at.
    std::fwrite(line.data(), 1, line.size(), stdout);
  }

  // run calls this after a failed statement too, so the rows printed before the error still form a
  // closed array.
  void endStatement() {
    if (anyJson) std::fputs("]\n", stdout);
    anyJson = false;
  }
};

// "near "FROMM": syntax error at position 15", the position counted in
// the whole text from 1; "in statement 2" when there are several.
std::string sqlError(sqlite3* db, const char* all, const char* statement, int number) {
  // SQLite keeps the message of the latest call on the connection, so this must run before
  // sqlite3_finalize or any other call that could replace it.
  std::string m = sqlite3_errmsg(db);
  // The offset counts bytes from the start of the text given to prepare and is negative when no
  // token is to blame. A statement starting at byte 10 with an error at offset 4 reports position
  // 15.
  const int offset = sqlite3_error_offset(db);
  if (offset >= 0) m += " at position " + std::to_string(static_cast<long>(statement - all) + offset + 1);
  if (number > 1) m += " in statement " + std::to_string(number);
  return m;
}

// Only looks at how the message begins. Inside this unnamed namespace it hides the notFound of
// command.h, which prints and returns an exit code.
bool notFound(const std::string& m) { return m.rfind("no such table", 0) == 0 || m.rfind("no such column", 0) == 0; }

int run(const Args& args) {
  const Mode mode = args.has("--csv") ? Mode::kCsv : args.has("--json") ? Mode::kJson : Mode::kList;
  std::vector<std::pair<std::string, std::string>> tables;  // name, file
  bool named = false;
  for (const std::string& t : args.all("--table")) {
    // The first = splits, so the file name may contain more of them: p=a=b.dbf names table p and
    // file a=b.dbf.
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == t.size())
      return usageError(*findCommand("sql"), "--table takes NAME=FILE, not '" + t + "'");
    tables.emplace_back(t.substr(0, eq), t.substr(eq + 1));
    named = true;
  }
  if (!named) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(".", ec)) {
      std::string ext = e.path().extension().string();
      // Lowercased so that PEOPLE.DBF matches too; taking unsigned char keeps the argument in the
      // range tolower accepts.
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (e.is_regular_file() && ext == ".dbf") tables.emplace_back(e.path().stem().string(), e.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the creation order, and so the order of any
    // warnings, the same on each run.
    std::sort(tables.begin(), tables.end());
  }

  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK || orb::sql::registerModule(db) != SQLITE_OK) {
    // A failed sqlite3_open usually still hands out a connection that must be closed, and
    // sqlite3_close accepts null.
    sqlite3_close(db);
    return failure("SQLite could not be started");
  }
  // A close failure turns success into an error but does not replace an earlier exit code.
  // sqlite3_close refuses while a statement is unfinalized, so each one must be finalized before
  // this runs.
  auto closeAll = [&](int rc) {
    if (sqlite3_close(db) != SQLITE_OK && rc == kExitOk) return failure("closing the tables failed");
    return rc;
  };
  for (const auto& [name, file] : tables) {
    const std::string make = "CREATE VIRTUAL TABLE temp." + sql::sqlIdentifier(name) + " USING orb(path=" + sql::sqlLiteral(file) +
                             (args.has("--shared") ? ", shared=1" : "") + ")";
    char* err = nullptr;
    if (sqlite3_exec(db, make.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // Copied into a string before sqlite3_free releases the buffer.
      const std::string m = err ? err : sqlite3_errmsg(db);
      sqlite3_free(err);
      // A table asked for by name must open, so its failure ends the run; a file merely found in
      // the folder is reported and skipped, and the others stay usable.
      if (named) return closeAll(failure("table " + name + ": " + m));
      say("table " + name + " left out: " + m);
    }
  }

  Printer out{mode, args.has("--header")};
  const std::string& text = args.positional()[0];
  const char* all = text.c_str();
  const char* next = all;
  int number = 0;
  while (*next) {
    sqlite3_stmt* st = nullptr;
    const char* start = next;
    ++number;
    // Compiles one statement and moves next past it, which is what advances the loop. On failure
    // st stays null, so there is nothing to finalize.
    if (sqlite3_prepare_v2(db, start, -1, &st, &next) != SQLITE_OK) {
      const std::string m = sqlError(db, all, start, number);
      const bool missing = notFound(sqlite3_errmsg(db));
      // Flushed first so that rows already printed appear ahead of the message when both streams
      // go to the same place.
      std::fflush(stdout);
      say(m);
      return closeAll(missing ? kExitNotFound : kExitRuntime);
    }
    if (!st) continue;  // blanks or a comment
    bool first = true;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // Names are printed with the first row, so a statement that returns no rows prints no header
      // either.
      if (first) out.columns(st);
      first = false;
      out.row(st);
    }
    out.endStatement();
    if (rc != SQLITE_DONE) {
      const std::string m = sqlError(db, all, start, number);
      sqlite3_finalize(st);
      std::fflush(stdout);
      say(m);
      return closeAll(kExitRuntime);
    }
    sqlite3_finalize(st);
  }
  std::fflush(stdout);
  return closeAll(kExitOk);
}

// Must stay below kCommand: objects in one source file are initialized in the order they are
// defined, and this one copies from it.
const CommandRegistration kReg(kCommand);

}  // namespace
}  // namespace orb::tool
