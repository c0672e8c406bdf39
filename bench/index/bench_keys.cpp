// Key-level workloads of ORBOBX, each beside SQLite doing the same work on
// the same rows (TBLGEN tables of 10,000, 100,000 and 1,000,000 records,
// fixed seed), medians of seven alternating rounds:
//   keyno     OB_KEYNO() after each skip through the LAST+FIRST order (the
//             scroll-bar question), against SQLite's rank of the row in its
//             index, SELECT COUNT(*) ... WHERE (last, first) < (?, ?)
//   keycount  OB_KEYCOUN() asked again while nothing changes, against
//             SELECT COUNT(*) FROM t
//   subindex  a sub-index over 1% of the table (the LAST+FIRST order scoped
//             to 1% of its keys) against the full build of the same tag;
//             SQLite: a partial index over the same rows against the full one
//   count     counting the records of a 1% scope by walking it, against
//             walking the whole order; SQLite: COUNT(*) over the range
//             against COUNT(*) over the whole index
// Goals: keyno and keycount at most 5 us per call; the sub-index under 5% of
// the full build; the scoped count at least 50 times faster than the whole.
// Usage: bench_keys [records...]; works in a temporary directory it removes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/index/fixture.h"
#include "host/api/api.h"
#include "host/expr/expr.h"
#include "index/orbobx/orbobx.h"

using namespace orb;
using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 7;

std::string padded(const std::string& s, std::size_t w) {
  std::string out = s.substr(0, w);
  out.resize(w, ' ');
  return out;
}

Value compiled(const char* text) {
  Value b;
  if (expr::compile(text, nullptr, b) != 0) std::exit(1);
  return b;
}

std::int64_t evalInt(const Value& block) {
  Value v;
  if (expr::evaluate(block, v) != 0) std::exit(1);
  return v.asInteger();
}

void line(const char* what, double ours, double theirs, const char* unit, const char* goal) {
  std::printf("  %-44s %12.3f %s %12.3f %s   %s\n", what, ours, unit, theirs, unit, goal);
}

void runSize(std::uint32_t n, const std::string& dir) {
  std::printf("\n== %u records ==\n", n);
  if (!generateTable(dir, n)) std::exit(1);
  sqlite3* sq = openSqlite(dir + "/test.sqlite");
  sqlite3_stmt* ins = prepareInsert(sq);
  exec(sq, "BEGIN");
  std::vector<std::pair<std::string, std::string>> names;  // (last, first) in record order
  const bool read = forEachRow(dir + "/TEST.DBF", [&](std::uint32_t, const Row& r) {
    names.emplace_back(r.last, r.first);
    bindRow(ins, r);
    check(sqlite3_step(ins), sq);
    sqlite3_reset(ins);
  });
  sqlite3_finalize(ins);
  exec(sq, "COMMIT");
  if (!read || names.size() != n) std::exit(1);
  // The 1% range: keys 40% to 41% of the way through the order.
  std::vector<std::string> keys;
  for (auto& [l, f] : names) keys.push_back(padded(l, 20) + padded(f, 20));
  std::sort(keys.begin(), keys.end());
  const std::string low = keys[n * 40 / 100], high = keys[n * 41 / 100];
  const std::string lowLast = low.substr(0, 20), highLast = high.substr(0, 20);
  auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };

  std::filesystem::current_path(dir);
  if (db::useArea("ORBOBX", "TEST") != 0) std::exit(1);
  std::printf("  %-44s %15s %15s   %s\n", "workload (medians of 7 rounds)", "ORBOBX", "SQLite", "goal");

  // ---- full build against the sub-index over 1% ----
  std::vector<double> full, sub, sqFull, sqSub;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    if (db::ordCreate("TEST", "LF", "LAST+FIRST") != 0) std::exit(1);
    full.push_back(since(t0));
    exec(sq, "DROP INDEX IF EXISTS i_lf");
    t0 = Clock::now();
    exec(sq, "CREATE INDEX i_lf ON t(last, first)");
    sqFull.push_back(since(t0));
    // Scope LF to the 1% and build over it.
    expr::setVariable("LO", Value::string(low));
    expr::setVariable("HI", Value::string(high));
    Value ignored;
    if (expr::evaluateText("OB_SETSCOP(0, LO)", nullptr, ignored) != 0 ||
        expr::evaluateText("OB_SETSCOP(1, HI)", nullptr, ignored) != 0 ||
        expr::evaluateText("_OBCONDSET(, , , , , , , , , , , , , .T., , , .T.)", nullptr, ignored) != 0)
      std::exit(1);
    t0 = Clock::now();
    if (db::ordCreate("TEST", "SUB", "LAST+FIRST") != 0) std::exit(1);
    sub.push_back(since(t0));
    exec(sq, "DROP INDEX IF EXISTS i_sub");
    const std::string partial = "CREATE INDEX i_sub ON t(last, first) WHERE last BETWEEN '" + trim(lowLast) +
                                "' AND '" + trim(highLast) + "'";
    t0 = Clock::now();
    exec(sq, partial.c_str());
    sqSub.push_back(since(t0));
    if (db::ordDestroy(Value::string("SUB")) != 0) std::exit(1);
  }
  const double fullM = median(full), subM = median(sub);
  line("build LAST+FIRST, full", fullM, median(sqFull), "s ", "");
  line("build over 1% (sub-index / partial index)", subM, median(sqSub), "s ", "");
  std::printf("  %-44s %11.2f %%  %11.2f %%   %s\n", "  sub-index / full build", 100 * subM / fullM,
              100 * median(sqSub) / median(sqFull),
              n < 1000000 ? "(the goal is for 1,000,000)" : subM < 0.05 * fullM ? "< 5%: MET" : "< 5%: NOT MET");

  // ---- OB_KEYNO after each skip, OB_KEYCOUN asked again ----
  db::ordSetFocus(Value::string("LF"));
  Value cleared;
  (void)expr::evaluateText("OB_CLRSCOP()", nullptr, cleared);
  const Value keyno = compiled("OB_KEYNO()"), keycount = compiled("OB_KEYCOUN()");
  const int calls = 2000, sqCalls = n >= 1000000 ? 20 : 200;
  sqlite3_stmt* rank = nullptr;
  check(sqlite3_prepare_v2(sq, "SELECT COUNT(*) FROM t WHERE (last, first) < (?, ?)", -1, &rank, nullptr), sq);
  sqlite3_stmt* all = nullptr;
  check(sqlite3_prepare_v2(sq, "SELECT COUNT(*) FROM t", -1, &all, nullptr), sq);
  std::vector<double> kn, kc, sqKn, sqKc;
  std::int64_t sum = 0;
  for (int round = 0; round < kRounds; ++round) {
    db::goTop();
    (void)evalInt(keyno);  // the first call counts the pages
    double spent = 0;
    for (int i = 0; i < calls; ++i) {
      db::skip(1);
      const auto t0 = Clock::now();
      const std::int64_t at = evalInt(keyno);
      spent += since(t0);
      if (at != i + 2) {
        std::fprintf(stderr, "OB_KEYNO() gave %lld for key %d\n", static_cast<long long>(at), i + 2);
        std::exit(1);
      }
      sum += at;
    }
    kn.push_back(spent / calls * 1e6);
    if (evalInt(keycount) != static_cast<std::int64_t>(n)) std::exit(1);
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) sum += evalInt(keycount);
    kc.push_back(since(t0) / calls * 1e6);
    t0 = Clock::now();
    for (int i = 0; i < sqCalls; ++i) {
      const auto& [l, f] = names[(static_cast<std::size_t>(i) * 7919) % n];
      sqlite3_bind_text(rank, 1, l.data(), static_cast<int>(l.size()), SQLITE_STATIC);
      sqlite3_bind_text(rank, 2, f.data(), static_cast<int>(f.size()), SQLITE_STATIC);
      if (sqlite3_step(rank) == SQLITE_ROW) sum += sqlite3_column_int64(rank, 0);
      sqlite3_reset(rank);
    }
    sqKn.push_back(since(t0) / sqCalls * 1e6);
    t0 = Clock::now();
    for (int i = 0; i < sqCalls; ++i) {
      if (sqlite3_step(all) == SQLITE_ROW) sum += sqlite3_column_int64(all, 0);
      sqlite3_reset(all);
    }
    sqKc.push_back(since(t0) / sqCalls * 1e6);
  }
  sqlite3_finalize(rank);
  sqlite3_finalize(all);
  const double knM = median(kn), kcM = median(kc);
  line("OB_KEYNO() after a skip / rank query", knM, median(sqKn), "us", knM <= 5 ? "<= 5 us: MET" : "<= 5 us: NOT MET");
  line("OB_KEYCOUN() again / COUNT(*)", kcM, median(sqKc), "us", kcM <= 5 ? "<= 5 us: MET" : "<= 5 us: NOT MET");

  // ---- counting a 1% scope against the whole order ----
  std::vector<double> whole, scoped, sqWhole, sqScoped;
  std::uint64_t seenWhole = 0, seenScoped = 0;
  const std::string rangeCount = "SELECT COUNT(*) FROM t WHERE (last, first) BETWEEN ('" + trim(lowLast) + "', '" +
                                 trim(low.substr(20)) + "') AND ('" + trim(highLast) + "', '" + trim(high.substr(20)) +
                                 "')";
  for (int round = 0; round < kRounds; ++round) {
    Value ignored;
    (void)expr::evaluateText("OB_CLRSCOP()", nullptr, ignored);
    auto t0 = Clock::now();
    seenWhole = 0;
    for (db::goTop(); !db::eof(); db::skip(1)) ++seenWhole;
    whole.push_back(since(t0));
    (void)expr::evaluateText("OB_SETSCOP(0, LO)", nullptr, ignored);
    (void)expr::evaluateText("OB_SETSCOP(1, HI)", nullptr, ignored);
    t0 = Clock::now();
    seenScoped = 0;
    for (db::goTop(); !db::eof(); db::skip(1)) ++seenScoped;
    scoped.push_back(since(t0));
    t0 = Clock::now();
    sum += scalar(sq, "SELECT COUNT(*) FROM t INDEXED BY i_lf WHERE last >= ''");
    sqWhole.push_back(since(t0));
    t0 = Clock::now();
    sum += scalar(sq, rangeCount.c_str());
    sqScoped.push_back(since(t0));
  }
  const double wholeM = median(whole), scopedM = median(scoped);
  line("count, the whole order", wholeM, median(sqWhole), "s ", "");
  line("count, a 1% scope", scopedM, median(sqScoped), "s ", "");
  std::printf("  %-44s %11.1fx  %11.1fx   %s\n", "  whole / scoped", wholeM / scopedM, median(sqWhole) / median(sqScoped),
              wholeM >= 50 * scopedM ? ">= 50x: MET" : ">= 50x: NOT MET");
  std::printf("  (scoped %llu of %llu records; checksum %lld)\n", static_cast<unsigned long long>(seenScoped),
              static_cast<unsigned long long>(seenWhole), static_cast<long long>(sum));
  db::closeArea();
  sqlite3_close(sq);
}

}  // namespace

int main(int argc, char** argv) {
  orbobx::libraryStartup();
  return runSizes(argc, argv, {10000, 100000, 1000000}, "bench_keys", runSize);
}
