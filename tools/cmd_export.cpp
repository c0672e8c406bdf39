// orbtool export TABLE --sqlite FILE.db [--name NAME]: the table's records
// as a table of an SQLite database, with an index for each tag SQL can
// express.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "orb/cursor.h"
#include "orb/engine.h"
#include "orb/table.h"
#include "sql/columns.h"
#include "sql/planner.h"
#include "tools/command.h"
#include "tools/progress_bar.h"

namespace orb::tool {
namespace {

// Reads the table through a shared, read-only handle and runs everything from CREATE TABLE to the
// last CREATE INDEX between one BEGIN and one COMMIT. A single column list, built from the table's
// fields in order, drives the CREATE TABLE text, the placeholders of the INSERT and the binding of
// record values, so those three must keep the same order. Once the database is open, exits pass
// through the finish lambda, which rolls back on failure, closes both sides and settles the exit
// code.
int run(const Args& args);

const Command kCommand{
    "export", "export TABLE --sqlite FILE.db [--name NAME] [--replace]",
    "copy a table into an SQLite database", nullptr,
    {{"--sqlite", "FILE.db", "the database (made when missing)"},
     {"--name", "NAME", "the SQL table's name (default: the table's file name)"},
     {"--replace", "", "replace an SQL table of that name"}},
    {}, 1, 1,
    "The records that are not deleted, in record order, with the columns the orb\n"
    "module gives them (C and D as TEXT, N as INTEGER or REAL, L as 0/1, M as TEXT;\n"
    "blank dates NULL). A tag whose key is a field becomes an index on that column,\n"
    "UPPER(field) one with COLLATE NOCASE; tags with a FOR condition and keys of\n"
    "other expressions have none. The table is read shared, and written in one\n"
    "transaction: a failure leaves the database as it was.\n",
    "export people --sqlite people.db\nexport people --sqlite all.db --name staff --replace", run};

// The file name without its directory and last extension: "data/a.b.dbf" gives "a.b". A name whose
// only dot comes first, such as ".people", is kept whole rather than cut to nothing.
std::string stem(const std::string& path) {
  std::string s = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const std::size_t dot = s.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
}

int run(const Args& args) {
  const Command& self = *findCommand("export");
  if (!args.has("--sqlite")) return usageError(self, "--sqlite FILE.db is needed");
  const std::string tablePath = args.positional()[0];
  const std::string name = args.get("--name", stem(tablePath));

  std::unique_ptr<Engine> engine;
  if (Status s = Engine::Open(EngineOptions(), &engine); !s.ok()) return failure(std::string(s.message()));
  std::unique_ptr<Table> table;
  TableOptions to;
  to.shared = true;
  to.read_only = true;
  if (Status s = engine->OpenTable(tablePath, to, &table); !s.ok())
    return s.IsNotFound() ? notFound(std::string(s.message())) : failure(std::string(s.message()));
  std::vector<sql::Column> columns;
  // Column i stands for field i; the binding loop below relies on that.
  for (std::size_t i = 0; i < table->field_count(); ++i) columns.push_back(sql::columnFor(table->field(i)));

  sqlite3* db = nullptr;
  // SQLite can hand back a handle even when opening fails, so the message is copied from it first
  // and the handle is still closed. A null handle means it could not be allocated.
  if (sqlite3_open(args.get("--sqlite").c_str(), &db) != SQLITE_OK) {
    const std::string m = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return failure(args.get("--sqlite") + ": " + m);
  }
  std::string problem;
  // Leaves the error text in problem. SQLite allocates err, so it is copied before sqlite3_free
  // releases it.
  auto exec = [&](const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
    problem = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return false;
  };
  // Statements must be finalized before this runs, or sqlite3_close reports the database busy.
  // Callers' failure(problem) is evaluated before the ROLLBACK, which could overwrite problem. A
  // closing error changes the code only when nothing failed earlier, so the first failure is the
  // one returned.
  auto finish = [&](int rc) {
    if (rc != kExitOk) (void)exec("ROLLBACK");
    if (sqlite3_close(db) != SQLITE_OK && rc == kExitOk) rc = failure("closing " + args.get("--sqlite") + " failed");
    if (Status s = table->Close(); !s.ok() && rc == kExitOk) rc = failure(std::string(s.message()));
    return rc;
  };

  // Both texts grow in one loop; with two columns the INSERT ends in VALUES(?,?).
  std::string create = "CREATE TABLE " + sql::sqlIdentifier(name) + "(", insert = "INSERT INTO " + sql::sqlIdentifier(name) + " VALUES(";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    create += (i ? ", " : "") + sql::sqlIdentifier(columns[i].name) + " " + sql::declaredType(columns[i].kind);
    insert += i ? ",?" : "?";
  }
  create += ")";
  insert += ")";
  // The order matters: the DROP comes after BEGIN, so a later failure brings the old table back.
  // Without --replace, an existing table of that name makes the CREATE fail.
  if (!exec("BEGIN") || (args.has("--replace") && !exec("DROP TABLE IF EXISTS " + sql::sqlIdentifier(name))) || !exec(create))
    return finish(failure(problem));

  sqlite3_stmt* st = nullptr;
  // Preparing has to wait for the CREATE, because SQLite looks up the table while compiling the
  // INSERT.
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return finish(failure(std::string(sqlite3_errmsg(db))));
  std::unique_ptr<Cursor> cursor;
  if (Status s = table->NewCursor(ReadOptions(), &cursor); !s.ok()) {
    sqlite3_finalize(st);
    return finish(failure(std::string(s.message())));
  }
  std::uint32_t total = 0;
  (void)table->RecordCount(&total);
  std::uint64_t done = 0;
  ProgressBar bar("export");  // on a terminal
  for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) {
    bar.show("records", ++done, total);
    const Record& r = cursor->record();
    // SQLite numbers parameters from 1, so field 0 goes to parameter 1.
    for (std::size_t i = 0; i < columns.size(); ++i) (void)sql::bindDatum(st, static_cast<int>(i + 1), columns[i], r.value(i));
    // An INSERT yields no rows, so SQLITE_DONE is its only success. The message is copied before
    // finalizing.
    if (sqlite3_step(st) != SQLITE_DONE) {
      const std::string m = sqlite3_errmsg(db);
      sqlite3_finalize(st);
      return finish(failure("record " + std::to_string(r.recno()) + ": " + m));
    }
    // A statement must be reset before its next step; the old bindings stay until the next record
    // overwrites them.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // The loop also ends when reading fails, so without this check a partial copy would be
  // committed.
  if (!cursor->status().ok()) return finish(failure(std::string(cursor->status().message())));

  // An index for each tag whose key is a field, as stored or folded.
  std::size_t tags = 0;
  if (Status s = table->TagCount(&tags); !s.ok()) return finish(failure(std::string(s.message())));
  for (std::size_t i = 0; i < tags; ++i) {
    TagInfo info;
    if (Status s = table->GetTag(i, &info); !s.ok()) return finish(failure(std::string(s.message())));
    bool folded = false;
    const int col = sql::keyColumn(columns, info.key, &folded);
    // These indexes cover every row, so a tag that may hold only some of the keys has no
    // equivalent here. A negative column means the key is not a plain or folded field.
    if (col < 0 || !info.for_condition.empty() || info.custom || info.free_format || info.restricted) continue;
    // Index names are shared by a whole SQLite database, so the table's name goes in front: tag
    // NAME of staff becomes staff_NAME.
    const std::string index = "CREATE INDEX " + sql::sqlIdentifier(name + "_" + info.name) + " ON " + sql::sqlIdentifier(name) + "(" +
                              sql::sqlIdentifier(columns[static_cast<std::size_t>(col)].name) + (folded ? " COLLATE NOCASE" : "") + ")";
    if (!exec(index)) return finish(failure(problem));
  }
  if (!exec("COMMIT")) return finish(failure(problem));
  return finish(kExitOk);
}

// Stays below kCommand: objects in one file are constructed in order, so the descriptor exists
// before it is registered.
const CommandRegistration kReg(kCommand);

}  // namespace
}  // namespace orb::tool
