// The orb SQLite module against native SQLite on the TBLGEN employee table
// (fixed seed): the same rows in an SQLite file database at its defaults,
// with an index on each column the DBF table has a tag on (LAST, AGE).
// Medians of five alternating rounds; ratio = module time / SQLite time.
//   = on a tag       SELECT first, last, age WHERE last = <a common name>
//                    (goal: at most 1.5x)
//   range on a tag   SELECT first, last, age WHERE age BETWEEN 30 AND 31
//                    (goal: at most 1.5x)
//   untagged scan    SELECT count(*) WHERE city = 'no such city' (a full
//                    scan on both sides; goal: at most 1x)
//   export           `orbtool export TEST --sqlite F.db` (rows and the two
//                    indexes) as a whole process, against the sqlite3
//                    shell's `.import --csv` of the same rows as CSV into a
//                    fresh database, then the same two indexes
// Usage: bench_sql [records...] (default 1,000,000).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/index/fixture.h"
#include "orb/engine.h"
#include "orb/table.h"
#include "sql/module.h"

using namespace bench;

namespace {

// Steps a query to its end; the rows it gave.
std::int64_t rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db);
  std::int64_t n = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) (void)sqlite3_column_text(st, i);
    ++n;
  }
  check(rc, db);
  sqlite3_finalize(st);
  return n;
}

double timeQuery(sqlite3* db, const std::string& sql, std::int64_t* count) {
  const auto t0 = std::chrono::steady_clock::now();
  *count = rows(db, sql);
  return since(t0);
}

void print(const char* what, const Timed& t, double goal) {
  const double ratio = t.ours / t.theirs;
  char verdict[48] = "(no goal)";
  if (goal > 0) std::snprintf(verdict, sizeof verdict, "goal <= %.1fx: %s", goal, ratio <= goal ? "MET" : "NOT MET");
  std::printf("  %-16s %10.4f s  %10.4f s  %7.2fx  %s\n", what, t.ours, t.theirs, ratio, verdict);
}

void run(std::uint32_t n, const std::string& dir) {
  std::printf("\n== %u records ==\n", n);
  if (!generateTable(dir, n)) {
    std::fprintf(stderr, "tblgen failed\n");
    std::exit(1);
  }
  // The most common LAST name, for the equality.
  std::map<std::string, int> counts;
  sqlite3* native = loadSqlite(dir + "/emp.db", dir + "/TEST.DBF", [&](std::uint32_t, const Row& r) { ++counts[r.last]; });
  std::string common;
  for (const auto& [name, c] : counts)
    if (common.empty() || c > counts[common]) common = name;
  exec(native, "CREATE INDEX t_last ON t(last)");
  exec(native, "CREATE INDEX t_age ON t(age)");

  {
    std::unique_ptr<orb::Engine> engine;
    std::unique_ptr<orb::Table> table;
    orb::EngineOptions o;
    o.directory = dir;
    if (!orb::Engine::Open(o, &engine).ok() || !engine->OpenTable("TEST", orb::TableOptions(), &table).ok() ||
        !table->CreateTag("LAST", "LAST").ok() || !table->CreateTag("AGE", "AGE").ok() || !table->Close().ok()) {
      std::fprintf(stderr, "cannot make the tags\n");
      std::exit(1);
    }
  }
  sqlite3* ours = nullptr;
  check(sqlite3_open(":memory:", &ours), ours);
  check(orb::sql::registerModule(ours), ours);
  exec(ours, ("CREATE VIRTUAL TABLE temp.t USING orb('" + dir + "/TEST.DBF')").c_str());

  std::printf("  %-16s %12s  %12s  %8s\n", "workload", "module", "sqlite", "ratio");
  const struct {
    const char* name;
    std::string sql;
    double goal;
  } queries[] = {
      {"= on a tag", "SELECT first, last, age FROM t WHERE last = '" + common + "'", 1.5},
      {"range on a tag", "SELECT first, last, age FROM t WHERE age BETWEEN 30 AND 31", 1.5},
      {"untagged scan", "SELECT count(*) FROM t WHERE city = 'no such city'", 1.0},
  };
  for (const auto& q : queries) {
    std::int64_t a = 0, b = 0;
    const Timed t = alternate(kRounds, [&] { return timeQuery(ours, q.sql, &a); },
                              [&] { return timeQuery(native, q.sql, &b); });
    if (a != b) {
      std::fprintf(stderr, "%s: the module gave %lld rows, SQLite %lld\n", q.name, static_cast<long long>(a),
                   static_cast<long long>(b));
      std::exit(1);
    }
    print(q.name, t, q.goal);
  }
  sqlite3_close(ours);

  // Export against .import of the same rows as CSV, each into a fresh file.
  const std::string csv = dir + "/rows.csv";
  if (std::system(("sqlite3 -csv '" + dir + "/emp.db' 'SELECT * FROM t' > '" + csv + "'").c_str()) != 0) std::exit(1);
  sqlite3_close(native);
  const std::string script = dir + "/import.sql";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fprintf(f, "CREATE TABLE t(first TEXT, last TEXT, street TEXT, city TEXT, state TEXT, zip TEXT, hiredate TEXT,"
                    " married INTEGER, age INTEGER, salary INTEGER, notes TEXT);\n.import --csv %s t\n"
                    "CREATE INDEX t_last ON t(last);\nCREATE INDEX t_age ON t(age);\n", csv.c_str());
    std::fclose(f);
  }
  const Timed t = alternate(
      kRounds,
      [&] {
        std::remove((dir + "/out.db").c_str());
        return runProcess(dir, {ORB_ORBTOOL_PATH, "export", "TEST", "--sqlite", "out.db"});
      },
      [&] {
        std::remove((dir + "/in.db").c_str());
        return runProcess(dir, {"/bin/sh", "-c", "sqlite3 in.db < import.sql"});
      });
  print("export", t, 0);
}

}  // namespace

int main(int argc, char** argv) { return runSizes(argc, argv, {1000000}, "bench_sql", run); }
