// ORBOBX index workloads, each beside SQLite doing the same work in one run,
// on TBLGEN tables of 100,000 and 1,000,000 records (fixed seed):
//   build     INDEX ON LAST+FIRST, CITY, MARRIED (one bag) against CREATE
//             INDEX on (last, first), (city), (married): time and size
//   seek      10,000 seeks of last names, 75% found (a partial-key seek on
//             the LAST+FIRST tag) against SELECT rowid ... WHERE last = ?
//   skip      the LAST+FIRST order top to bottom, against SELECT rowid ...
//             ORDER BY last, first; then both reading a table column per row
//   append    20,000 appends with every field set, three tags open, against
//             inserts into the table with three indexes (one transaction)
//   spill     (tables of 1,000,000 and more) the build of LAST+FIRST under
//             the host's 64 MB block: time, peak RSS, the sort's run count
// Usage: bench_index [records...] (default 100000 1000000); works in a
// temporary directory that it removes.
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
#include "index/orbobx/orbobx.h"

using namespace orb;
using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Line {
  const char* what;
  double ours, theirs;  // seconds, or bytes when `size`
  bool size = false;
  double goal = 0;      // the ratio theirs/ours the goal asks for (0: none)
};

void print(const Line& l) {
  const double ratio = l.theirs / l.ours;
  const char* verdict = l.goal == 0 ? "" : ratio >= l.goal ? "met" : "MISSED";
  if (l.size)
    std::printf("  %-30s %12.2f MB %12.2f MB %8.2fx %6s\n", l.what, l.ours / 1048576, l.theirs / 1048576, ratio,
                verdict);
  else
    std::printf("  %-30s %12.3f s  %12.3f s  %8.2fx %6s\n", l.what, l.ours, l.theirs, ratio, verdict);
}

void header() {
  std::printf("  %-30s %15s %15s %9s %6s\n", "workload", "ORBOBX", "SQLite", "SQL/OBX", "goal");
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
  sqlite3* sq = openSqlite(dir + "/test.sqlite");
  sqlite3_stmt* ins = prepareInsert(sq);
  exec(sq, "BEGIN");
  std::size_t fi = 0, ri = 0;
  auto t0 = Clock::now();
  const bool read = forEachRow(dir + "/TEST.DBF", [&](std::uint32_t rec, const Row& r) {
    for (; fi < foundAt.size() && foundAt[fi] == rec; ++fi) probes.push_back(r.last);
    for (; ri < rowAt.size() && rowAt[ri] == rec; ++ri) rows.push_back(r);
    bindRow(ins, r);
    check(sqlite3_step(ins), sq);
    sqlite3_reset(ins);
  });
  sqlite3_finalize(ins);
  exec(sq, "COMMIT");
  if (!read || probes.size() != 7500 || rows.size() != 1000) {
    std::fprintf(stderr, "TEST.DBF unreadable\n");
    std::exit(1);
  }
  std::printf("  (SQLite loaded in %.2f s)\n", since(t0));
  for (std::size_t i = 0; i < 2500; ++i) probes.push_back("Zz" + probes[i % 7500]);
  std::shuffle(probes.begin(), probes.end(), rng);

  if (n >= 1000000) {
    std::printf("  spill (each in a fresh process):\n");
    reportSpill(dir);
  }

  // ---- builds ----
  std::filesystem::current_path(dir);
  std::filesystem::remove("TEST.OBX");
  if (db::useArea("ORBOBX", "TEST") != 0) std::exit(1);
  struct Build {
    const char* label;
    const char* sizeLabel;
    const char* tag;
    const char* key;
    const char* index;
    const char* sql;
  } builds[] = {{"build LAST+FIRST", "size LAST+FIRST", "LASTFIRST", "LAST+FIRST", "i_lf", "CREATE INDEX i_lf ON t(last, first)"},
                {"build CITY", "size CITY", "CITY", "CITY", "i_city", "CREATE INDEX i_city ON t(city)"},
                {"build MARRIED", "size MARRIED", "MARRIED", "MARRIED", "i_married", "CREATE INDEX i_married ON t(married)"}};
  std::vector<Line> lines;
  double ourTotal = 0, sqTotal = 0, sqBytes = 0;
  const bool haveDbstat = btreeBytes(sq, "t") > 0;
  const std::int64_t pageSize = scalar(sq, "PRAGMA page_size");
  std::vector<Line> sizes;
  std::int64_t obxBefore = fileSize("TEST.OBX") < 0 ? 0 : fileSize("TEST.OBX");
  for (const Build& b : builds) {
    t0 = Clock::now();
    if (db::ordCreate("TEST", b.tag, b.key) != 0) std::exit(1);
    db::commit();
    const double ours = since(t0);
    const std::int64_t obxAfter = fileSize("TEST.OBX");
    const std::int64_t pagesBefore = scalar(sq, "PRAGMA page_count");
    t0 = Clock::now();
    exec(sq, b.sql);
    const double theirs = since(t0);
    const std::int64_t sqSize =
        haveDbstat ? btreeBytes(sq, b.index) : (scalar(sq, "PRAGMA page_count") - pagesBefore) * pageSize;
    lines.push_back({b.label, ours, theirs, false, 2.0});
    sizes.push_back({b.sizeLabel, double(obxAfter - obxBefore), double(sqSize), true, 2.0});
    ourTotal += ours, sqTotal += theirs;
    sqBytes += double(sqSize);
    obxBefore = obxAfter;
  }
  lines.push_back({"build, all three", ourTotal, sqTotal, false, 2.0});
  std::printf("  index sizes from %s; OBX sizes are the file's growth per tag\n",
              haveDbstat ? "dbstat" : "page counts");
  header();
  for (const Line& l : lines) print(l);
  for (const Line& l : sizes) print(l);
  print({"size, all three (TEST.OBX)", double(fileSize("TEST.OBX")), sqBytes, true, 2.0});

  // ---- seeks ----
  db::ordSetFocus(Value::string("LASTFIRST"));
  std::size_t ourFound = 0, sqFound = 0;
  std::vector<Value> keys;
  keys.reserve(probes.size());
  for (const std::string& p : probes) keys.push_back(Value::string(padded(p, 20)));
  t0 = Clock::now();
  for (const Value& k : keys) ourFound += db::seek(k) ? 1 : 0;
  const double ourSeek = since(t0);
  sqlite3_stmt* sel = nullptr;
  check(sqlite3_prepare_v2(sq, "SELECT rowid FROM t WHERE last = ?", -1, &sel, nullptr), sq);
  t0 = Clock::now();
  for (const std::string& p : probes) {
    sqlite3_bind_text(sel, 1, p.data(), static_cast<int>(p.size()), SQLITE_STATIC);
    sqFound += sqlite3_step(sel) == SQLITE_ROW ? 1 : 0;
    sqlite3_reset(sel);
  }
  const double sqSeek = since(t0);
  sqlite3_finalize(sel);
  print({"10,000 seeks of LAST", ourSeek, sqSeek, false, 1.0});
  if (ourFound != 7500 || sqFound != 7500)
    std::printf("  !! found %zu (ORBOBX) and %zu (SQLite) of 7500\n", ourFound, sqFound);

  // ---- ordered skip ----
  // The walk through the order (record numbers in key order) against
  // SQLite's scan of its index; then both reading a column from the table
  // on every step (LAST from each record; SQLite's NOTES, which its index
  // does not cover), as a browse does.
  std::size_t ourBytesRead = 0, sqBytesRead = 0, ourSeen = 0, sqSeen = 0;
  std::uint64_t recnoSum = 0, rowidSum = 0;
  t0 = Clock::now();
  for (db::goTop(); !db::eof(); db::skip(1)) {
    recnoSum += db::recno();
    ++ourSeen;
  }
  const double ourWalk = since(t0);
  check(sqlite3_prepare_v2(sq, "SELECT rowid FROM t ORDER BY last, first", -1, &sel, nullptr), sq);
  t0 = Clock::now();
  while (sqlite3_step(sel) == SQLITE_ROW) {
    rowidSum += static_cast<std::uint64_t>(sqlite3_column_int64(sel, 0));
    ++sqSeen;
  }
  const double sqScan = since(t0);
  sqlite3_finalize(sel);
  print({"skip through LAST+FIRST order", ourWalk, sqScan, false, 1.0});
  if (ourSeen != n || sqSeen != n) std::printf("  !! saw %zu and %zu of %u\n", ourSeen, sqSeen, n);
  if (recnoSum != rowidSum) std::printf("  !! record number sums differ\n");
  t0 = Clock::now();
  for (db::goTop(); !db::eof(); db::skip(1)) ourBytesRead += db::fieldGet(2).asString().size();
  const double ourRead = since(t0);
  check(sqlite3_prepare_v2(sq, "SELECT notes FROM t ORDER BY last, first", -1, &sel, nullptr), sq);
  t0 = Clock::now();
  while (sqlite3_step(sel) == SQLITE_ROW) sqBytesRead += static_cast<std::size_t>(sqlite3_column_bytes(sel, 0));
  const double sqRead = since(t0);
  sqlite3_finalize(sel);
  print({"  the same, reading a table column", ourRead, sqRead, false, 0});

  // ---- appends with three tags ----
  const std::uint32_t appends = 20000;
  t0 = Clock::now();
  for (std::uint32_t i = 0; i < appends; ++i) appendRow(rows[i % rows.size()]);
  db::commit();
  const double ourAppend = since(t0);
  db::closeArea();
  ins = prepareInsert(sq);
  t0 = Clock::now();
  exec(sq, "BEGIN");
  for (std::uint32_t i = 0; i < appends; ++i) {
    bindRow(ins, rows[i % rows.size()]);
    check(sqlite3_step(ins), sq);
    sqlite3_reset(ins);
  }
  exec(sq, "COMMIT");
  const double sqAppend = since(t0);
  sqlite3_finalize(ins);
  print({"20,000 appends, 3 tags", ourAppend, sqAppend, false, 0});
  std::printf("  (checksums %zu %zu)\n", ourBytesRead, sqBytesRead);
  sqlite3_close(sq);
  std::filesystem::remove("test.sqlite");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--spill") == 0) return spillChild(argc, argv);
  orbobx::registerDriver();
  std::printf("ratio = SQLite time / ORBOBX time (size: SQLite bytes / OBX bytes); goals: builds >= 2x,\n"
              "sizes >= 2x, seeks and skips > 1x\n");
  return runSizes(argc, argv, {100000, 1000000}, "bench_index", runSize);
}
