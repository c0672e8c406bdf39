// Memo workloads on the same texts, each beside SQLite at its defaults (one
// transaction per workload):
//   write     N memos of 100 to 2,000 bytes, one per appended record
//   rewrite   every memo replaced by a text of a new random length; the OBT
//             file's size is sampled against its live size throughout
//   read      every memo read back in record order; SQLite both by a point
//             query per id (autocommit) and in rowid order by one SELECT
// and the sizes of the OBT file (64-byte blocks), a DBT file (512-byte
// blocks) and the SQLite database holding the same texts. Five alternating
// rounds; medians printed.
// Usage: bench_memo [memos] (default 100,000); works in a temporary directory.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/api/api.h"
#include "index/orbobx/orbobx.h"
#include "memo/memo.h"

using namespace orb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }
// Takes the middle element without averaging, which is exact for the odd kRounds. The vector must
// not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// A missing file counts as 0 bytes.
std::uint64_t fileSize(const char* name) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(name, ec);
  return ec ? 0 : n;
}

// A given seed yields the same texts on every run, so the stores compared get identical input. The
// remainder is 0 to 1,900, which makes lengths of 100 to 2,000 bytes.
std::vector<std::string> texts(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out(n);
  for (std::string& s : out) {
    s.resize(100 + rng() % 1901);
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  }
  return out;
}

std::uint64_t totalBytes(const std::vector<std::string>& t) {
  std::uint64_t n = 0;
  for (const std::string& s : t) n += s.size();
  return n;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

struct Figures {
  std::vector<double> write, rewrite, read;
  std::vector<double> scan;  // SQLite: every text in rowid order by one SELECT (read: a point query per id)
};

// Writes, rewrites and reads through ORBOBX with a memo file of `format`;
// returns the worst file-to-live ratio seen while rewriting (OBT).
double roundOrb(memo::Format format, const std::vector<std::string>& first, const std::vector<std::string>& second,
                Figures& f, std::uint64_t& sizeAfterWrite) {
  const std::uint32_t n = static_cast<std::uint32_t>(first.size());
  // The table and both kinds of memo file are removed, because the previous round may have used
  // the other format.
  std::filesystem::remove("MEMO.DBF");
  std::filesystem::remove("MEMO.OBT");
  std::filesystem::remove("MEMO.DBT");
  // The format is a shared setting, so it is set just before the table is created. Straight
  // afterwards the whole settings object goes back to its defaults.
  memo::settings().createFormat = format;
  if (db::createTable("MEMO", {db::field("NOTES", 'M')}, "ORBOBX") != 0) std::exit(1);
  memo::settings() = {};
  db::useArea("ORBOBX", "MEMO");
  auto t0 = Clock::now();
  for (std::uint32_t i = 0; i < n; ++i) {
    db::append();
    db::fieldPut(1, Value::string(first[i]));
  }
  // Committing before the clock is read charges the write figure for data still held back, and the
  // file size is taken after that.
  db::commit();
  f.write.push_back(seconds(t0));
  sizeAfterWrite = format == memo::Format::kObt ? fileSize("MEMO.OBT") : fileSize("MEMO.DBT");
  // Live size: the header and the blocks the current values hold.
  std::vector<std::uint64_t> blocks(n);
  std::uint64_t live = 0;
  // Rounds up to whole 64-byte blocks: 100 bytes take 2 and 2,000 bytes take 32. The chained
  // assignment stores the count for this record and adds it to the total.
  for (std::uint32_t i = 0; i < n; ++i) live += blocks[i] = (first[i].size() + 63) / 64;
  double worst = 0;
  double rewriting = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // The clock covers just the move and the replacement, so the bookkeeping and size sampling
    // below do not weigh on the rewrite figure.
    t0 = Clock::now();
    db::goTo(i + 1);
    db::fieldPut(1, Value::string(second[i]));
    rewriting += seconds(t0);
    // The old count leaves before the new one enters. Replacing 100 bytes by 2,000 changes live by
    // -2 + 32 = 30 blocks. Since the old blocks were counted earlier, the unsigned total cannot
    // drop below zero.
    live -= blocks[i];
    live += blocks[i] = (second[i].size() + 63) / 64;
    // Samples after the 1,000th, 2,000th and so on. With fewer than 1,000 memos, or in DBT format,
    // there is no sample and the result stays 0. The divisor is 512 bytes of header plus the live
    // blocks.
    if (format == memo::Format::kObt && i % 1000 == 999) {
      const double ratio = static_cast<double>(memo::stats(db::currentWorkArea()).fileSize) / (512 + 64 * live);
      worst = std::max(worst, ratio);
    }
  }
  t0 = Clock::now();
  db::commit();
  // The final commit is added to the summed replacements, so writes put off until then are still
  // counted.
  f.rewrite.push_back(rewriting + seconds(t0));
  t0 = Clock::now();
  std::uint64_t got = 0;
  for (std::uint32_t i = 1; i <= n; ++i) {
    db::goTo(i);
    got += db::fieldGet(1).asString().size();
  }
  f.read.push_back(seconds(t0));
  // Compares total length, not content. A mismatch is printed and the round carries on.
  if (got != totalBytes(second)) std::fprintf(stderr, "read back %llu bytes\n", static_cast<unsigned long long>(got));
  db::closeArea();
  return worst;
}

std::uint64_t roundSqlite(const std::vector<std::string>& first, const std::vector<std::string>& second, Figures& f) {
  std::filesystem::remove("bench.sqlite");
  sqlite3* sq = nullptr;
  check(sqlite3_open("bench.sqlite", &sq), sq);
  check(sqlite3_exec(sq, "CREATE TABLE t(id INTEGER PRIMARY KEY, notes TEXT)", nullptr, nullptr, nullptr), sq);
  // One transaction storing text i of `t` under id i + 1; its seconds.
  auto store = [sq](const char* sql, const std::vector<std::string>& t) {
    const auto t0 = Clock::now();
    sqlite3_stmt* st = nullptr;
    check(sqlite3_exec(sq, "BEGIN", nullptr, nullptr, nullptr), sq);
    check(sqlite3_prepare_v2(sq, sql, -1, &st, nullptr), sq);
    for (std::size_t i = 0; i < t.size(); ++i) {
      sqlite3_bind_text(st, 1, t[i].data(), static_cast<int>(t[i].size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(i + 1));
      check(sqlite3_step(st), sq);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(sq, "COMMIT", nullptr, nullptr, nullptr), sq);
    return seconds(t0);
  };
  f.write.push_back(store("INSERT INTO t(notes, id) VALUES(?, ?)", first));
  f.rewrite.push_back(store("UPDATE t SET notes = ? WHERE id = ?", second));
  sqlite3_stmt* st = nullptr;
  const auto t0 = Clock::now();
  check(sqlite3_prepare_v2(sq, "SELECT notes FROM t WHERE id = ?", -1, &st, nullptr), sq);
  std::uint64_t got = 0;
  for (std::size_t i = 1; i <= second.size(); ++i) {
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i));
    check(sqlite3_step(st), sq);
    got += static_cast<std::uint64_t>(sqlite3_column_bytes(st, 0));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  f.read.push_back(seconds(t0));
  // The same texts in rowid order by one statement: the like of reading the
  // memos in record order.
  const auto t1 = Clock::now();
  check(sqlite3_prepare_v2(sq, "SELECT notes FROM t ORDER BY id", -1, &st, nullptr), sq);
  std::uint64_t scanned = 0;
  while (sqlite3_step(st) == SQLITE_ROW) scanned += static_cast<std::uint64_t>(sqlite3_column_bytes(st, 0));
  sqlite3_finalize(st);
  f.scan.push_back(seconds(t1));
  if (scanned != got) std::fprintf(stderr, "sqlite scanned %llu bytes\n", static_cast<unsigned long long>(scanned));
  sqlite3_close(sq);
  if (got != totalBytes(second)) std::fprintf(stderr, "sqlite read back %llu bytes\n", static_cast<unsigned long long>(got));
  return fileSize("bench.sqlite");
}

// Rewriting and reading both handle the second texts, hence secondBytes for the two. A megabyte is
// 1,000,000 bytes here: 105 MB in 0.5 s prints as 210 MB/s.
void report(const char* name, const Figures& f, std::uint64_t firstBytes, std::uint64_t secondBytes) {
  const double mb = 1e6;
  std::printf("%-8s write %8.1f MB/s   rewrite %8.1f MB/s   read %8.1f MB/s\n", name,
              firstBytes / mb / median(f.write), secondBytes / mb / median(f.rewrite), secondBytes / mb / median(f.read));
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  char tmpl[] = "/tmp/bench_memo_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);
  orbobx::registerDriver();
  const auto first = texts(n, 1), second = texts(n, 2);
  const std::uint64_t firstBytes = totalBytes(first), secondBytes = totalBytes(second);
  Figures obt, dbt, lite;
  std::vector<double> worst;
  std::uint64_t obtSize = 0, dbtSize = 0, liteSize = 0;
  for (int r = 0; r < kRounds; ++r) {
    worst.push_back(roundOrb(memo::Format::kObt, first, second, obt, obtSize));
    roundOrb(memo::Format::kDbt, first, second, dbt, dbtSize);
    liteSize = roundSqlite(first, second, lite);
  }
  std::printf("%u memos of 100 to 2,000 bytes (%.1f MB, then %.1f MB rewritten), medians of %d rounds\n", n,
              firstBytes / 1e6, secondBytes / 1e6, kRounds);
  report("OBT", obt, firstBytes, secondBytes);
  report("DBT", dbt, firstBytes, secondBytes);
  report("SQLite", lite, firstBytes, secondBytes);
  // Reading in record order is compared with SQLite reading in rowid order;
  // the point queries above read the same texts one id at a time.
  const double ratio = median(obt.read) / median(lite.scan);
  std::printf("SQLite   read in rowid order (one SELECT) %8.1f MB/s\n", secondBytes / 1e6 / median(lite.scan));
  std::printf("OBT read in record order / SQLite in rowid order: %.2f x (goal: at most 0.50 x) %s\n", ratio,
              ratio <= 0.5 ? "MET" : "NOT MET");
  std::printf("OBT file while rewriting: at most %.3f x its live size\n", median(worst));
  std::printf("file sizes after writing: OBT %llu, DBT %llu (%.2f x OBT), SQLite %llu after rewriting\n",
              static_cast<unsigned long long>(obtSize), static_cast<unsigned long long>(dbtSize),
              static_cast<double>(dbtSize) / obtSize, static_cast<unsigned long long>(liteSize));
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
