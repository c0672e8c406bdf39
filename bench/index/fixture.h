// The benchmark's data: a TBLGEN table in a directory of its own, its rows
// read straight from the DBF file, and the same rows in an SQLite file
// database (table t, the fields as columns, text trimmed of its padding).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// TEST.DBF's fields in order (FIRST C20, LAST C20, STREET C30, CITY C30,
// STATE C2, ZIP C10, HIREDATE D, MARRIED L, AGE N2, SALARY N6, NOTES C70).
struct Row {
  std::string first, last, street, city, state, zip, hiredate;
  bool married = false;
  int age = 0;
  int salary = 0;
  std::string notes;
};

// Runs the tblgen binary in `dir` for n records with a fixed seed; false
// when it fails.
bool generateTable(const std::string& dir, std::uint32_t n);

// Reads every record of a TBLGEN table in record order and hands each to
// `each(recno, row)`. False when the file is not a readable table.
bool readRows(const std::string& path, void (*each)(void*, std::uint32_t, const Row&), void* ctx);
template <typename F>
bool forEachRow(const std::string& path, F each) {
  return readRows(path, [](void* c, std::uint32_t r, const Row& row) { (*static_cast<F*>(c))(r, row); }, &each);
}

// Exits with the message when rc is not OK, DONE or ROW.
void check(int rc, sqlite3* db);
void exec(sqlite3* db, const char* sql);
std::int64_t scalar(sqlite3* db, const char* sql);

// Creates table t in a fresh database file (SQLite's defaults) and prepares
// the insert.
sqlite3* openSqlite(const std::string& path);
// A fresh database at dbPath holding every row of the table at dbfPath (one
// transaction); `each` sees the rows on the way. Exits when the table is
// unreadable.
sqlite3* loadSqlite(const std::string& dbPath, const std::string& dbfPath,
                    const std::function<void(std::uint32_t, const Row&)>& each = {});
sqlite3_stmt* prepareInsert(sqlite3* db);
void bindRow(sqlite3_stmt* ins, const Row& r);

// Generates the TBLGEN table of n records in dir and loads its rows into a
// fresh SQLite database there (each row also handed to `each`); exits when
// either fails.
template <typename F>
sqlite3* generateAndLoad(const std::string& dir, std::uint32_t n, F each) {
  if (!generateTable(dir, n)) std::exit(1);
  sqlite3* sq = openSqlite(dir + "/test.sqlite");
  sqlite3_stmt* ins = prepareInsert(sq);
  exec(sq, "BEGIN");
  const bool read = forEachRow(dir + "/TEST.DBF", [&](std::uint32_t rec, const Row& r) {
    each(rec, r);
    bindRow(ins, r);
    check(sqlite3_step(ins), sq);
    sqlite3_reset(ins);
  });
  sqlite3_finalize(ins);
  exec(sq, "COMMIT");
  if (!read) std::exit(1);
  return sq;
}

// Bytes taken by the b-tree `name` (dbstat when compiled in, else -1).
std::int64_t btreeBytes(sqlite3* db, const char* name);

std::int64_t fileSize(const std::string& path);

// Seconds since t0.
inline double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The table sizes of the command line (the defaults without any), each run
// by run(n, dir) in a fresh directory under a temporary one that is removed
// afterwards. Returns the program's exit code.
int runSizes(int argc, char** argv, std::vector<std::uint32_t> defaults, const char* prefix,
             void (*run)(std::uint32_t n, const std::string& dir));

// The median of a round's timings, and the medians of `rounds` alternating
// runs of two workloads (seconds each).
struct Timed {
  double ours = 0, theirs = 0;
};
double median(std::vector<double> v);
Timed alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& theirs);
inline constexpr int kRounds = 5;

// Runs a program in dir as a whole process, its output to /dev/null;
// seconds taken, -1 when it fails.
double runProcess(const std::string& dir, const std::vector<std::string>& args);

}  // namespace bench
