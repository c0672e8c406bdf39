// DBF layer workloads, each beside SQLite doing the same work in one run:
//   append-exclusive   N appends with five fields set, table opened exclusively
//   scan-exclusive     a full scan reading every field of every record
//   read-shared        random record reads in shared mode (one system call each)
//   append-shared      appends in shared mode (header and record locks)
// Usage: bench_dbf [records] (default 1,000,000); works in a temporary directory.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "driver/obdbf.h"
#include "host/api/api.h"
#include "host/rdd/workarea.h"

using namespace orb;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void report(const char* workload, std::uint64_t n, double ours, double sqlite) {
  std::printf("%-18s %10llu  OBDBF %12.0f /s   SQLite %12.0f /s   ratio %.2f\n", workload,
              static_cast<unsigned long long>(n), n / ours, n / sqlite, sqlite / ours);
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  char tmpl[] = "/tmp/bench_dbf_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);
  obdbf::registerDriver();
  const std::vector<FieldInfo> fields = {db::field("NAME", 'C', 20), db::field("PRICE", 'N', 10, 2),
                                         db::field("SOLD", 'D'), db::field("PAID", 'L'), db::field("QTY", 'N', 8)};
  if (db::createTable("BENCH", fields, "OBDBF") != 0) return 1;

  // ---- append, exclusive ----
  auto t0 = Clock::now();
  db::useArea("OBDBF", "BENCH");
  for (std::uint32_t i = 1; i <= n; ++i) {
    db::append();
    db::fieldPut(1, Value::string("item " + std::to_string(i)));
    db::fieldPut(2, Value::number(i * 0.01, 10, 2));
    db::fieldPut(3, Value::date(2450000 + static_cast<std::int32_t>(i % 5000)));
    db::fieldPut(4, Value::logical(i % 2));
    db::fieldPut(5, Value::integer(i));
  }
  db::closeArea();
  const double ourAppend = seconds(t0);

  sqlite3* sq = nullptr;
  check(sqlite3_open("bench.sqlite", &sq), sq);
  check(sqlite3_exec(sq, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                         "CREATE TABLE t(name TEXT, price REAL, sold INTEGER, paid INTEGER, qty INTEGER)",
                     nullptr, nullptr, nullptr),
        sq);
  t0 = Clock::now();
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_exec(sq, "BEGIN", nullptr, nullptr, nullptr), sq);
  check(sqlite3_prepare_v2(sq, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &ins, nullptr), sq);
  for (std::uint32_t i = 1; i <= n; ++i) {
    const std::string name = "item " + std::to_string(i);
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 2, i * 0.01);
    sqlite3_bind_int(ins, 3, 2450000 + static_cast<int>(i % 5000));
    sqlite3_bind_int(ins, 4, i % 2);
    sqlite3_bind_int(ins, 5, static_cast<int>(i));
    check(sqlite3_step(ins), sq);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(sq, "COMMIT", nullptr, nullptr, nullptr), sq);
  report("append-exclusive", n, ourAppend, seconds(t0));

  // ---- full scan, every field ----
  db::useArea("OBDBF", "BENCH");
  double checksum = 0;
  t0 = Clock::now();
  std::uint64_t seen = 0;
  WorkArea* a = db::currentWorkArea();
  Value v;
  for (a->methods->goTop(a); !a->isEof; a->methods->skip(a, 1)) {
    for (std::uint16_t f = 0; f < 5; ++f) a->methods->getValue(a, f, &v);
    checksum += v.asDouble();
    ++seen;
  }
  const double ourScan = seconds(t0);
  db::closeArea();
  double sqSum = 0;
  t0 = Clock::now();
  sqlite3_stmt* sel = nullptr;
  check(sqlite3_prepare_v2(sq, "SELECT name, price, sold, paid, qty FROM t", -1, &sel, nullptr), sq);
  std::uint64_t sqSeen = 0;
  std::size_t textBytes = 0;
  while (sqlite3_step(sel) == SQLITE_ROW) {
    textBytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(sel, 0))).size();
    sqSum += sqlite3_column_double(sel, 1) + sqlite3_column_int(sel, 2) + sqlite3_column_int(sel, 3);
    sqSum += sqlite3_column_int64(sel, 4);
    ++sqSeen;
  }
  sqlite3_finalize(sel);
  report("scan-exclusive", seen, ourScan, seconds(t0));
  if (seen != n || sqSeen != n) std::fprintf(stderr, "scan saw %llu / %llu records\n", (unsigned long long)seen,
                                             (unsigned long long)sqSeen);

  // ---- random record reads, shared ----
  const std::uint32_t reads = n < 200000 ? n : 200000;
  std::mt19937 rng(42);
  db::useArea("OBDBF", "BENCH", "", true);
  a = db::currentWorkArea();
  t0 = Clock::now();
  for (std::uint32_t i = 0; i < reads; ++i) {
    a->methods->goTo(a, 1 + rng() % n);
    a->methods->getValue(a, 0, &v);
  }
  const double ourRead = seconds(t0);
  db::closeArea();
  check(sqlite3_prepare_v2(sq, "SELECT name FROM t WHERE rowid = ?", -1, &sel, nullptr), sq);
  rng.seed(42);
  t0 = Clock::now();
  for (std::uint32_t i = 0; i < reads; ++i) {
    sqlite3_bind_int(sel, 1, static_cast<int>(1 + rng() % n));
    sqlite3_step(sel);
    textBytes += static_cast<std::size_t>(sqlite3_column_bytes(sel, 0));
    sqlite3_reset(sel);
  }
  sqlite3_finalize(sel);
  report("read-shared", reads, ourRead, seconds(t0));

  // ---- append, shared (each append its own lock round; SQLite: one transaction per insert) ----
  const std::uint32_t appends = n < 20000 ? n : 20000;
  db::useArea("OBDBF", "BENCH", "", true);
  t0 = Clock::now();
  for (std::uint32_t i = 1; i <= appends; ++i) {
    db::append();
    db::fieldPut(1, Value::string("shared " + std::to_string(i)));
    db::fieldPut(5, Value::integer(i));
  }
  db::closeArea();
  const double ourShared = seconds(t0);
  check(sqlite3_exec(sq, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr), sq);
  check(sqlite3_prepare_v2(sq, "INSERT INTO t(name, qty) VALUES(?,?)", -1, &ins, nullptr), sq);
  t0 = Clock::now();
  for (std::uint32_t i = 1; i <= appends; ++i) {
    const std::string name = "shared " + std::to_string(i);
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, static_cast<int>(i));
    check(sqlite3_step(ins), sq);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  report("append-shared", appends, ourShared, seconds(t0));
  sqlite3_close(sq);
  std::printf("(checksums %.0f %.0f %zu)\n", checksum, sqSum, textBytes);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
