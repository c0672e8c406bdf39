// DBF layer workloads on the TBLGEN employee table (fixed seed), each beside
// SQLite (at its defaults) doing the same work on the same rows in the same
// run; medians of five alternating rounds, ratio = OBDBF time / SQLite time:
//   scan, one field     exclusive natural-order walk reading LAST from every
//                       record, against SELECT last FROM t stepping each row
//   scan, every field   the same reading all eleven fields
//   dump --for          `orbtool dump TEST --for 'AGE > 200'` (no record
//                       matches) as a whole process, against the sqlite3
//                       shell's `select count(*) from t where age > 200`
//   read-shared         200,000 random record reads in shared mode against
//                       SELECT ... WHERE rowid = ?
//   append-exclusive    20,000 appends of whole rows (no index) against
//                       inserts in one transaction
// Usage: bench_dbf [records...] (default 1,000,000 and 4,000,000).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/index/fixture.h"
#include "driver/obdbf.h"
#include "host/api/api.h"
#include "host/rdd/workarea.h"

using namespace orb;
using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Divides both times by n for the ns/row columns, so n must be the number of rows one round
// handles, not the table size. With n = 1,000,000, ours 0.6 s and theirs 1.0 s, it shows 600 and
// 1000 ns/row and a ratio of 0.60, and a goal of 0.8 gives "MET 0.80". A goal of 0 leaves the
// verdict empty.
void print(const char* what, std::uint64_t n, Timed t, double goal) {
  char verdict[32] = "";
  if (goal > 0) std::snprintf(verdict, sizeof verdict, "%s %.2f", t.ours / t.theirs <= goal ? "MET" : "NOT MET", goal);
  std::printf("  %-20s %9.3f s %7.1f ns/row   %9.3f s %7.1f ns/row   %6.2f  %s\n", what, t.ours, t.ours / n * 1e9,
              t.theirs, t.theirs / n * 1e9, t.ours / t.theirs, verdict);
}

// Names the table without a directory, so the process must already be in the directory that holds
// it. Failure ends the whole run.
void open(bool shared) {
  if (db::useArea("OBDBF", "TEST", "", shared) != 0) {
    std::fprintf(stderr, "cannot open TEST\n");
    std::exit(1);
  }
}

// Leaves the process inside dir, so the caller has to move out before deleting it. The append
// workload comes last because each of its rounds makes both tables longer, while the scans before
// it are measured per n rows.
void runSize(std::uint32_t n, const std::string& dir) {
  std::printf("\n== %u records ==\n", n);
  if (!generateTable(dir, n)) {
    std::fprintf(stderr, "tblgen failed\n");
    std::exit(1);
  }
  std::vector<Row> rows;
  sqlite3* sq = loadSqlite(dir + "/emp.db", dir + "/TEST.DBF", [&](std::uint32_t rec, const Row& r) {
    // Spreads the sample over the table instead of taking its first rows. At 1,000,000 records
    // there are more than 1000 multiples of 997, so the cap ends the sampling.
    if (rec % 997 == 0 && rows.size() < 1000) rows.push_back(r);
  });
  std::filesystem::current_path(dir);
  std::printf("  %-20s %24s   %24s   %6s\n", "workload", "OBDBF", "SQLite", "ratio");

  // ---- scans ----
  std::size_t ourBytes = 0, sqBytes = 0;
  sqlite3_stmt* sel = nullptr;
  check(sqlite3_prepare_v2(sq, "SELECT last FROM t", -1, &sel, nullptr), sq);
  print("scan, one field", n, alternate(kRounds,
        [&] {
          open(false);
          WorkArea* a = db::currentWorkArea();
          Value v;
          // The clock starts after the open and is read before the close, so only the walk is
          // timed.
          const auto s = Clock::now();
          for (a->methods->goTop(a); !a->isEof; a->methods->skip(a, 1)) {
            // getValue counts fields from 0, so 1 is LAST; fieldPut in the append workload counts
            // from 1, where LAST is 2.
            a->methods->getValue(a, 1, &v);
            ourBytes += v.asString().size();
          }
          const double t = since(s);
          db::closeArea();
          return t;
        },
        [&] {
          const auto s = Clock::now();
          while (sqlite3_step(sel) == SQLITE_ROW) sqBytes += static_cast<std::size_t>(sqlite3_column_bytes(sel, 0));
          // Rewinds the statement so that the next round can step through the same rows again.
          sqlite3_reset(sel);
          return since(s);
        }), 0.8);
  sqlite3_finalize(sel);
  check(sqlite3_prepare_v2(sq, "SELECT * FROM t", -1, &sel, nullptr), sq);
  print("scan, every field", n, alternate(kRounds,
        [&] {
          open(false);
          WorkArea* a = db::currentWorkArea();
          Value v;
          const auto s = Clock::now();
          for (a->methods->goTop(a); !a->isEof; a->methods->skip(a, 1))
            for (std::uint16_t f = 0; f < 11; ++f) {
              a->methods->getValue(a, f, &v);
              // Values that are not strings count as 1, whereas SQLite reports the length of their
              // text, so the two checksums need not agree.
              ourBytes += v.isString() ? v.asString().size() : 1;
            }
          const double t = since(s);
          db::closeArea();
          return t;
        },
        [&] {
          const auto s = Clock::now();
          while (sqlite3_step(sel) == SQLITE_ROW)
            for (int c = 0; c < 11; ++c) sqBytes += static_cast<std::size_t>(sqlite3_column_bytes(sel, c));
          sqlite3_reset(sel);
          return since(s);
        }), 0);
  sqlite3_finalize(sel);

  // ---- a condition no record meets, as whole processes ----
  print("dump --for", n, alternate(kRounds,
        [&] { return runProcess(dir, {ORB_ORBTOOL_PATH, "dump", "TEST", "--for", "AGE > 200"}); },
        [&] { return runProcess(dir, {"sqlite3", "emp.db", "select count(*) from t where age > 200"}); }), 0.8);

  // ---- random reads, shared ----
  const std::uint32_t reads = 200000;
  check(sqlite3_prepare_v2(sq, "SELECT last FROM t WHERE rowid = ?", -1, &sel, nullptr), sq);
  print("read-shared", reads, alternate(kRounds,
        [&] {
          open(true);
          WorkArea* a = db::currentWorkArea();
          // Both sides seed the generator with 42 in every round, so they visit the same records
          // in the same order.
          std::mt19937 rng(42);
          Value v;
          const auto s = Clock::now();
          for (std::uint32_t i = 0; i < reads; ++i) {
            // Record numbers start at 1, so the remainder is shifted to 1..n: with n = 1,000,000,
            // a draw of 2,500,000 reads record 500,001.
            a->methods->goTo(a, 1 + rng() % n);
            a->methods->getValue(a, 1, &v);
            ourBytes += v.asString().size();
          }
          const double t = since(s);
          db::closeArea();
          return t;
        },
        [&] {
          std::mt19937 rng(42);
          const auto s = Clock::now();
          for (std::uint32_t i = 0; i < reads; ++i) {
            sqlite3_bind_int(sel, 1, static_cast<int>(1 + rng() % n));
            // A rowid matches at most one row, so a single step is enough.
            sqlite3_step(sel);
            sqBytes += static_cast<std::size_t>(sqlite3_column_bytes(sel, 0));
            // A stepped statement must be reset before a new value can be bound to it.
            sqlite3_reset(sel);
          }
          return since(s);
        }), 0);
  sqlite3_finalize(sel);

  // ---- appends, no index ----
  const std::uint32_t appends = 20000;
  sqlite3_stmt* ins = prepareInsert(sq);
  print("append-exclusive", appends, alternate(kRounds,
        [&] {
          open(false);
          const auto s = Clock::now();
          for (std::uint32_t i = 0; i < appends; ++i) {
            // Cycles through the sample: with 1000 rows, append 1000 starts again at row 0 and
            // each row is used 20 times per round.
            const Row& r = rows[i % rows.size()];
            db::append();
            db::fieldPut(1, Value::string(r.first));
            db::fieldPut(2, Value::string(r.last));
            db::fieldPut(4, Value::string(r.city));
            db::fieldPut(9, Value::integer(r.age));
            db::fieldPut(10, Value::integer(r.salary));
            db::fieldPut(11, Value::string(r.notes));
          }
          // Timed along with the appends, as COMMIT is on the SQLite side.
          db::commit();
          const double t = since(s);
          db::closeArea();
          return t;
        },
        [&] {
          const auto s = Clock::now();
          // Without an explicit transaction, SQLite would commit each insert separately.
          exec(sq, "BEGIN");
          for (std::uint32_t i = 0; i < appends; ++i) {
            bindRow(ins, rows[i % rows.size()]);
            check(sqlite3_step(ins), sq);
            sqlite3_reset(ins);
          }
          exec(sq, "COMMIT");
          return since(s);
        }), 0);
  // Statements must be finalized first, or sqlite3_close refuses to close the connection.
  sqlite3_finalize(ins);
  sqlite3_close(sq);
  // Printing the totals uses every value read, so the compiler cannot drop the reads.
  std::printf("  (checksums %zu %zu)\n", ourBytes, sqBytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {1000000, 4000000};
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/bench_dbf_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  // Must come before the first open, which asks for the driver by name.
  obdbf::registerDriver();
  std::printf("OBDBF against SQLite %s at its defaults; medians of %d alternating rounds;\n"
              "ratio = OBDBF time / SQLite time, goals are the largest ratio asked for\n",
              sqlite3_libversion(), kRounds);
  for (std::uint32_t n : sizes) {
    const std::string dir = std::string(tmpl) + "/" + std::to_string(n);
    std::filesystem::create_directories(dir);
    runSize(n, dir);
    // Steps out of the directory that runSize entered before it is deleted. Removing it here means
    // only one size's tables are on disk at a time.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::remove_all(tmpl);
  return 0;
}
