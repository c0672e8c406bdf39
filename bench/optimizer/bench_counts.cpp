// Optimized COUNT FOR and a filtered skip on a TBLGEN table (1,000,000
// records by default, fixed seed) with the demonstration's tags (LAST+FIRST,
// STATE, AGE, MARRIED, HIREDATE, SALARY), each beside the plain scan (the
// same command with the optimizer off) and SQLite with the same indexes on
// the same rows, at its defaults; medians of five alternating rounds.
// Goals: every fully optimizable count at least 100 times faster than the
// plain scan, and at most SQLite's time for the same COUNT with its index;
// a bitmap of 1,000,000 records at most 125 KB plus its block table.
// Usage: bench_counts [records...]; works in a temporary directory it removes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/index/fixture.h"
#include "host/api/api.h"
#include "index/orbobx/orbobx.h"
#include "optimizer/area_filter.h"
#include "optimizer/command_layer.h"
#include "optimizer/record_bitmap.h"

using namespace orb;
using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;

struct Query {
  const char* xbase;
  const char* sql;
  bool full;  // the tags decide every record
};

std::uint32_t optimizedCount(const char* cond, bool optimize) {
  optimizer::state().settings.optimize = optimize;
  std::uint32_t n = 0;
  if (optimizer::countFor(db::currentWorkArea(), cond, n) != 0) std::exit(1);
  optimizer::state().settings.optimize = 1;
  return n;
}

std::uint32_t filteredSkip(const char* cond, bool optimize) {
  optimizer::state().settings.optimize = optimize;
  if (db::setFilter(cond) != 0) std::exit(1);
  std::uint32_t n = 0;
  for (db::goTop(); !db::eof(); db::skip(1)) ++n;
  (void)db::clearFilter();
  optimizer::state().settings.optimize = 1;
  return n;
}

std::uint32_t sqliteRows(sqlite3* sq, const char* sql) {
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(sq, sql, -1, &st, nullptr), sq);
  std::uint32_t n = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++n;
  check(rc, sq);
  sqlite3_finalize(st);
  return n;
}

void runSize(std::uint32_t n, const std::string& dir) {
  std::printf("\n== %u records ==\n", n);
  sqlite3* sq = generateAndLoad(dir, n, [](std::uint32_t, const Row&) {});
  for (const char* sql : {"CREATE INDEX i_lf ON t(last, first)", "CREATE INDEX i_state ON t(state)",
                          "CREATE INDEX i_age ON t(age)", "CREATE INDEX i_married ON t(married)",
                          "CREATE INDEX i_hire ON t(hiredate)", "CREATE INDEX i_salary ON t(salary)"})
    exec(sq, sql);
  exec(sq, "ANALYZE");

  std::filesystem::current_path(dir);
  if (db::useArea("ORBOBX", "TEST") != 0) std::exit(1);
  const std::pair<const char*, const char*> tags[] = {{"NAME", "LAST+FIRST"}, {"STATE", "STATE"},
                                                      {"AGE", "AGE"},         {"MARRIED", "MARRIED"},
                                                      {"HIREDATE", "HIREDATE"}, {"SALARY", "SALARY"}};
  for (const auto& [tag, key] : tags)
    if (db::ordCreate("", tag, key) != 0) std::exit(1);
  (void)db::ordSetFocus(Value::integer(0));

  const Query queries[] = {
      {"STATE = \"CA\"", "SELECT COUNT(*) FROM t WHERE state = 'CA'", true},
      {"AGE = 21 .OR. AGE = 26", "SELECT COUNT(*) FROM t WHERE age = 21 OR age = 26", true},
      {"AGE = 26 .AND. MARRIED", "SELECT COUNT(*) FROM t WHERE age = 26 AND married = 1", true},
      {"AGE > 22 .AND. AGE < 30", "SELECT COUNT(*) FROM t WHERE age > 22 AND age < 30", true},
      {"LAST = \"Evans\"", "SELECT COUNT(*) FROM t WHERE last >= 'Evans' AND last < 'Evant'", true},
  };
  std::printf("  %-34s %9s %12s %12s %12s %9s %9s   %s\n", "COUNT FOR (medians of 5 rounds)", "records", "optimized",
              "plain scan", "SQLite", "plain/opt", "opt/SQL", "goals");
  for (const Query& q : queries) {
    std::vector<double> opt, plain, lite;
    std::uint32_t a = 0, b = 0;
    std::int64_t c = 0;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      a = optimizedCount(q.xbase, true);
      opt.push_back(since(t0));
      t0 = Clock::now();
      b = optimizedCount(q.xbase, false);
      plain.push_back(since(t0));
      t0 = Clock::now();
      c = scalar(sq, q.sql);
      lite.push_back(since(t0));
    }
    if (a != b || static_cast<std::int64_t>(a) != c) {
      std::fprintf(stderr, "%s: optimized %u, plain %u, SQLite %lld\n", q.xbase, a, b, static_cast<long long>(c));
      std::exit(1);
    }
    const double o = median(opt), p = median(plain), s = median(lite);
    std::string goals;
    if (q.full) {
      goals = p >= 100 * o ? ">=100x: MET" : ">=100x: NOT MET";
      goals += o <= s ? ", <= SQLite: MET" : ", <= SQLite: NOT MET";
    }
    std::printf("  %-34s %9u %10.2f ms %10.2f ms %10.2f ms %8.0fx %8.2fx   %s\n", q.xbase, a, o * 1e3, p * 1e3,
                s * 1e3, p / o, o / s, goals.c_str());
  }

  // The filtered skip: SET FILTER TO AGE = 21, GO TOP, SKIP to the end.
  std::vector<double> opt, plain, lite;
  std::uint32_t a = 0, b = 0, c = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    a = filteredSkip("AGE = 21", true);
    opt.push_back(since(t0));
    t0 = Clock::now();
    b = filteredSkip("AGE = 21", false);
    plain.push_back(since(t0));
    t0 = Clock::now();
    c = sqliteRows(sq, "SELECT rowid, * FROM t WHERE age = 21 ORDER BY rowid");
    lite.push_back(since(t0));
  }
  if (a != b || a != c) std::exit(1);
  std::printf("  %-34s %9u %10.2f ms %10.2f ms %10.2f ms %8.0fx %8.2fx\n", "filtered skip through AGE = 21", a,
              median(opt) * 1e3, median(plain) * 1e3, median(lite) * 1e3, median(plain) / median(opt),
              median(opt) / median(lite));

  // Memory of the bitmaps: a sparse one and one of every record.
  const optimizer::Explanation sparse = optimizer::explain(db::currentWorkArea(), "STATE = \"CA\"");
  const optimizer::Explanation dense = optimizer::explain(db::currentWorkArea(), "AGE > 0");
  const std::size_t table = ((n + optimizer::kCapacityMargin) / optimizer::kBlockRecords + 1) * sizeof(void*);
  const char* goal = n != 1000000 ? "the goal is for 1,000,000"
                     : dense.bitmapBytes <= 125 * 1024 + table ? "<= 125 KB + block table: MET"
                                                               : "<= 125 KB + block table: NOT MET";
  std::printf("  bitmap of STATE = \"CA\": %u records, %zu bytes; of AGE > 0: %u records, %zu bytes (%s)\n",
              sparse.bitmapRecords, sparse.bitmapBytes, dense.bitmapRecords, dense.bitmapBytes, goal);
  db::closeArea();
  sqlite3_close(sq);
}

}  // namespace

int main(int argc, char** argv) {
  orbobx::libraryStartup();
  optimizer::libraryStartup();
  return runSizes(argc, argv, {1000000}, "bench_counts", runSize);
}
