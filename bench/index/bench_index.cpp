// ORBOBX index workloads beside SQLite doing the same work in the same run,
// on TBLGEN tables (fixed seed; default 1,000,000 and 4,000,000 records).
// SQLite runs with its defaults; every figure is the median of five
// alternating rounds (ours, theirs, ours, ...). Ratios are ORBOBX time /
// SQLite time, goals "at most".
//   build     INDEX ON LAST+FIRST, LAST+FIRST+ZIP (near-unique),
//             DTOS(HIREDATE)+LAST, STATE+STR(SALARY,6), UPPER(CITY), MARRIED
//             against CREATE INDEX on the same columns (an expression index
//             for upper(city)); sizes of the OBX tags and SQLite's indexes
//   keys      keys made per second for STR(SALARY,6) and DTOS(HIREDATE)+LAST
//             from the record bytes (the computed-key fast path), and by the
//             general evaluator, on one core
//   seek      10,000 seeks of last names, 75% found (a partial-key seek on
//             LAST+FIRST) against SELECT rowid ... WHERE last = ? in one
//             transaction (the seeks of an exclusive open)
//   skip      the LAST+FIRST order top to bottom against SELECT rowid ...
//             ORDER BY last, first; then both reading a table column per row
//   append    20,000 appends with every field set and three tags open:
//             exclusive against inserts in one transaction; shared (each
//             append locks its record) against inserts in autocommit mode,
//             at SQLite's defaults and (labelled) with synchronous=OFF
//   spill     (1,000,000 records and more) the build of LAST+FIRST under the
//             host's 64 MB block in a process of its own: time, peak RSS
// Usage: bench_index [records...]; works in a temporary directory that it
// removes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/index/fixture.h"
#include "bench/index/spill.h"
#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/rdd/workarea.h"
#include "index/key_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_fastkey.h"

using namespace orb;
using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void header() {
  std::printf("  %-34s %12s %12s %8s %6s\n", "workload", "ORBOBX", "SQLite", "OBX/SQL", "goal");
}

// goal: the largest ratio ours/theirs asked for (0: none).
void print(const char* what, Timed t, double goal) {
  const double ratio = t.ours / t.theirs;
  char verdict[32] = "";
  if (goal > 0) std::snprintf(verdict, sizeof verdict, "%.2f %s", goal, ratio <= goal ? "MET" : "NOT MET");
  std::printf("  %-34s %10.3f s %10.3f s %8.2f  %s\n", what, t.ours, t.theirs, ratio, verdict);
}

void printSize(const char* what, double ours, double theirs) {
  std::printf("  %-34s %9.2f MB %9.2f MB %8.2f\n", what, ours / 1048576, theirs / 1048576, ours / theirs);
}

std::string padded(const std::string& s, std::size_t w) {
  std::string out = s.substr(0, w);
  out.resize(w, ' ');
  return out;
}

void appendRow(const Row& r) {
  db::append();
  db::fieldPut(1, Value::string(r.first));
  db::fieldPut(2, Value::string(r.last));
  db::fieldPut(3, Value::string(r.street));
  db::fieldPut(4, Value::string(r.city));
  db::fieldPut(5, Value::string(r.state));
  db::fieldPut(6, Value::string(r.zip));
  db::fieldPut(8, Value::logical(r.married));
  db::fieldPut(9, Value::integer(r.age));
  db::fieldPut(10, Value::integer(r.salary));
  db::fieldPut(11, Value::string(r.notes));
}

void openTable(bool shared) {
  if (db::useArea("ORBOBX", "TEST", "", shared) != 0) {
    std::fprintf(stderr, "cannot open TEST\n");
    std::exit(1);
  }
}

struct Build {
  const char* key;
  const char* index;
  const char* columns;
  double goal;
};

void builds(sqlite3* sq, std::uint32_t n) {
  const Build list[] = {{"LAST+FIRST", "i_b", "last, first", 0.5},
                        {"LAST+FIRST+ZIP", "i_b", "last, first, zip", 0.5},
                        {"DTOS(HIREDATE)+LAST", "i_b", "hiredate, last", 0.5},
                        {"STATE+STR(SALARY,6)", "i_b", "state, salary", 0.5},
                        {"UPPER(CITY)", "i_b", "upper(city)", 0.5},
                        {"MARRIED", "i_b", "married", 0.5}};
  const bool haveDbstat = btreeBytes(sq, "t") > 0;
  const double goal = n >= 4000000 ? 0.4 : 0;
  for (const Build& b : list) {
    double obx = 0, sqlBytes = 0;
    const std::string create = std::string("CREATE INDEX i_b ON t(") + b.columns + ")";
    const Timed t = alternate(
        kRounds,
        [&] {
          openTable(false);
          const auto t0 = Clock::now();
          if (db::ordCreate("BLD", "K", b.key) != 0) std::exit(1);
          db::commit();
          const double s = since(t0);
          db::closeArea();
          obx = static_cast<double>(fileSize("BLD.OBX"));
          std::filesystem::remove("BLD.OBX");
          return s;
        },
        [&] {
          const auto t0 = Clock::now();
          exec(sq, create.c_str());
          const double s = since(t0);
          sqlBytes = haveDbstat ? static_cast<double>(btreeBytes(sq, "i_b")) : 0;
          exec(sq, "DROP INDEX i_b");
          return s;
        });
    const std::string what = std::string("build ") + b.key;
    print(what.c_str(), t, goal > 0 && std::strcmp(b.key, "LAST+FIRST") == 0 ? goal : b.goal);
    if (sqlBytes > 0) printSize(("  size " + std::string(b.key)).c_str(), obx, sqlBytes);
  }
}

// Keys per second for a key text, from the record bytes and by evaluation.
void keyRates(std::uint32_t n) {
  openTable(false);
  WorkArea* a = db::currentWorkArea();
  std::vector<std::uint8_t> records;
  const std::uint32_t sample = std::min<std::uint32_t>(n, 200000);
  for (std::uint32_t r = 1; r <= sample; ++r) {
    db::goTo(r);
    (void)db::deleted();
    records.insert(records.end(), a->recordBuffer.begin(), a->recordBuffer.begin() + a->recordLength);
  }
  for (const char* text : {"STR(SALARY,6)", "DTOS(HIREDATE)+LAST"}) {
    const std::string norm = orbobx::normaliseExpression(text);
    Value block;
    if (expr::compile(norm, a, block) != 0) std::exit(1);
    const orbobx::FastKey k = orbobx::recogniseKey(a, norm, block);
    if (k.kind == orbobx::FastKey::kNone) {
      std::printf("  keys %-29s do not take the fast path\n", text);
      continue;
    }
    Value v;
    db::goTo(1);
    (void)expr::evaluate(block, v);
    const std::uint32_t L = obx::shapeOf(v).length;
    std::vector<std::uint8_t> key(L);
    std::vector<double> fast, general;
    std::uint64_t sum = 0;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      for (int rep = 0; rep < 5; ++rep)
        for (std::uint32_t i = 0; i < sample; ++i) {
          orbobx::buildFastKey(k, records.data() + static_cast<std::size_t>(i) * a->recordLength, key.data(), L);
          sum += key[L - 1];
        }
      fast.push_back(5.0 * sample / since(t0));
      t0 = Clock::now();
      for (std::uint32_t r = 1; r <= sample; ++r) {
        db::goTo(r);
        (void)expr::evaluate(block, v);
        sum += obx::encodeKey(v, key);
      }
      general.push_back(sample / since(t0));
    }
    std::printf("  keys %-29s %9.1f M/s from the record bytes, %.1f M/s evaluated (goal: 10 M/s from the bytes) %s%s\n",
                text, median(fast) / 1e6, median(general) / 1e6, median(fast) >= 10e6 ? "MET" : "NOT MET",
                sum == 0 ? " !" : "");
  }
  db::closeArea();
}

void runSize(std::uint32_t n, const std::string& dir) {
  std::printf("\n== %u records ==\n", n);
  if (!generateTable(dir, n)) {
    std::fprintf(stderr, "tblgen failed\n");
    std::exit(1);
  }
  // Samples: 7,500 LAST values of random records, 2,500 names that do not
  // occur, 1,000 whole rows for the appends.
  std::mt19937 rng(7);
  std::vector<std::uint32_t> foundAt(7500), rowAt(1000);
  for (auto& r : foundAt) r = 1 + rng() % n;
  for (auto& r : rowAt) r = 1 + rng() % n;
  std::sort(foundAt.begin(), foundAt.end());
  std::sort(rowAt.begin(), rowAt.end());
  std::vector<std::string> probes;
  std::vector<Row> rows;
  std::size_t fi = 0, ri = 0;
  auto t0 = Clock::now();
  sqlite3* sq = loadSqlite(dir + "/test.sqlite", dir + "/TEST.DBF", [&](std::uint32_t rec, const Row& r) {
    for (; fi < foundAt.size() && foundAt[fi] == rec; ++fi) probes.push_back(r.last);
    for (; ri < rowAt.size() && rowAt[ri] == rec; ++ri) rows.push_back(r);
  });
  std::printf("  (SQLite loaded in %.2f s)\n", since(t0));
  for (std::size_t i = 0; i < 2500; ++i) probes.push_back("Zz" + probes[i % 7500]);
  std::shuffle(probes.begin(), probes.end(), rng);

  if (n >= 1000000) {
    std::printf("  spill (each in a fresh process):\n");
    reportSpill(dir);
  }
  std::filesystem::current_path(dir);
  std::filesystem::remove("TEST.OBX");
  header();
  builds(sq, n);
  keyRates(n);

  // The three tags the other workloads use, in the structural index.
  openTable(false);
  for (const char* tag : {"LASTFIRST:LAST+FIRST", "CITY:CITY", "MARRIED:MARRIED"}) {
    const std::string s = tag;
    const std::size_t colon = s.find(':');
    if (db::ordCreate("TEST", s.substr(0, colon), s.substr(colon + 1)) != 0) std::exit(1);
  }
  db::commit();
  exec(sq, "CREATE INDEX i_lf ON t(last, first); CREATE INDEX i_city ON t(city);"
           " CREATE INDEX i_married ON t(married)");

  // ---- seeks ----
  db::ordSetFocus(Value::string("LASTFIRST"));
  std::vector<Value> keys;
  for (const std::string& p : probes) keys.push_back(Value::string(padded(p, 20)));
  std::size_t ourFound = 0, sqFound = 0;
  sqlite3_stmt* sel = nullptr;
  check(sqlite3_prepare_v2(sq, "SELECT rowid FROM t WHERE last = ?", -1, &sel, nullptr), sq);
  print("10,000 seeks of LAST", alternate(kRounds,
        [&] {
          ourFound = 0;
          const auto s = Clock::now();
          for (const Value& k : keys) ourFound += db::seek(k) ? 1 : 0;
          return since(s);
        },
        [&] {
          // The seeks of an exclusive open go with one read transaction.
          sqFound = 0;
          const auto s = Clock::now();
          exec(sq, "BEGIN");
          for (const std::string& p : probes) {
            sqlite3_bind_text(sel, 1, p.data(), static_cast<int>(p.size()), SQLITE_STATIC);
            sqFound += sqlite3_step(sel) == SQLITE_ROW ? 1 : 0;
            sqlite3_reset(sel);
          }
          exec(sq, "COMMIT");
          return since(s);
        }), 0);
  sqlite3_finalize(sel);
  if (ourFound != 7500 || sqFound != 7500)
    std::printf("  !! found %zu (ORBOBX) and %zu (SQLite) of 7500\n", ourFound, sqFound);

  // ---- ordered skip ----
  std::uint64_t recnoSum = 0, rowidSum = 0;
  std::size_t ourBytes = 0, sqBytes = 0;
  check(sqlite3_prepare_v2(sq, "SELECT rowid FROM t ORDER BY last, first", -1, &sel, nullptr), sq);
  print("skip through LAST+FIRST", alternate(kRounds,
        [&] {
          recnoSum = 0;
          const auto s = Clock::now();
          for (db::goTop(); !db::eof(); db::skip(1)) recnoSum += db::recno();
          return since(s);
        },
        [&] {
          rowidSum = 0;
          const auto s = Clock::now();
          while (sqlite3_step(sel) == SQLITE_ROW) rowidSum += static_cast<std::uint64_t>(sqlite3_column_int64(sel, 0));
          sqlite3_reset(sel);
          return since(s);
        }), 0);
  sqlite3_finalize(sel);
  if (recnoSum != rowidSum) std::printf("  !! record number sums differ\n");
  // Reading a column from the table on every step (LAST from each record;
  // SQLite's NOTES, which its index does not cover), as a browse does.
  check(sqlite3_prepare_v2(sq, "SELECT notes FROM t ORDER BY last, first", -1, &sel, nullptr), sq);
  print("  the same, reading a table column", alternate(kRounds,
        [&] {
          ourBytes = 0;
          const auto s = Clock::now();
          for (db::goTop(); !db::eof(); db::skip(1)) ourBytes += db::fieldGet(2).asString().size();
          return since(s);
        },
        [&] {
          sqBytes = 0;
          const auto s = Clock::now();
          while (sqlite3_step(sel) == SQLITE_ROW) sqBytes += static_cast<std::size_t>(sqlite3_column_bytes(sel, 0));
          sqlite3_reset(sel);
          return since(s);
        }), 0.7);
  sqlite3_finalize(sel);
  db::closeArea();

  // ---- appends with three tags ----
  const std::uint32_t appends = 20000;
  sqlite3_stmt* ins = prepareInsert(sq);
  auto ourAppends = [&](bool shared, std::uint32_t count) {
    openTable(shared);
    const auto s = Clock::now();
    for (std::uint32_t i = 0; i < count; ++i) appendRow(rows[i % rows.size()]);
    db::commit();
    db::closeArea();
    return since(s);
  };
  auto sqInserts = [&](bool transaction, std::uint32_t count) {
    const auto s = Clock::now();
    if (transaction) exec(sq, "BEGIN");
    for (std::uint32_t i = 0; i < count; ++i) {
      bindRow(ins, rows[i % rows.size()]);
      check(sqlite3_step(ins), sq);
      sqlite3_reset(ins);
    }
    if (transaction) exec(sq, "COMMIT");
    return since(s);
  };
  print("20,000 appends, 3 tags, exclusive", alternate(kRounds, [&] { return ourAppends(false, appends); },
                                                      [&] { return sqInserts(true, appends); }), 1.0);
  // Shared appends go with autocommit: SQLite at its defaults (a sync per
  // insert), and, labelled, with synchronous=OFF (shared appends do not
  // sync each record).
  // (At the defaults every insert waits for the disk: 500 of them.)
  print("  500 shared, autocommit (defaults)", alternate(kRounds, [&] { return ourAppends(true, 500); },
                                                        [&] { return sqInserts(false, 500); }), 1.5);
  exec(sq, "PRAGMA synchronous=OFF");
  print("  shared, autocommit synchronous=OFF", alternate(kRounds, [&] { return ourAppends(true, appends); },
                                                         [&] { return sqInserts(false, appends); }), 1.5);
  exec(sq, "PRAGMA synchronous=FULL");
  sqlite3_finalize(ins);
  std::printf("  (checksums %zu %zu)\n", ourBytes, sqBytes);
  sqlite3_close(sq);
  std::filesystem::remove("test.sqlite");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--spill") == 0) return spillChild(argc, argv);
  orbobx::registerDriver();
  std::printf("ORBOBX against SQLite %s at its defaults; medians of %d alternating rounds;\n"
              "ratio = ORBOBX time / SQLite time, goals are the largest ratio asked for\n",
              sqlite3_libversion(), kRounds);
  return runSizes(argc, argv, {1000000, 4000000}, "bench_index", runSize);
}
