// Optimizer workloads, each printed as the median of 7 alternating rounds:
//   bitmaps   a 1,000,000-record bitmap: setting every record, and, or,
//             invert, count, stepping through every member; its memory
//   counts    COUNT FOR of the demonstration's conditions on a table of
//             200,000 records (fixed seed) in the model work area: the
//             bitmap built from range scans of the model's orders and
//             counted, beside evaluating the condition on every record
// Usage: bench_optimizer [records] (default 200000).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "expr_fake_area.h"
#include "host/core/error.h"
#include "host/expr/expr.h"
#include "host/core/text.h"
#include "model_scan.h"
#include "optimizer/filter_build.h"

using namespace orb;
using namespace orb::optimizer;
using Clock = std::chrono::steady_clock;

namespace {

// An odd number of rounds gives median a true middle value: index 3 of 7.
constexpr int kRounds = 7;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Takes its own copy, so sorting leaves the caller's samples in round order. The vector must not
// be empty, and an even count would give the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians of alternating rounds of two workloads.
std::pair<double, double> race(const std::function<void()>& ours, const std::function<void()>& theirs) {
  std::vector<double> a, b;
  // The two workloads take turns, so a slow spell of the machine tends to fall on both sides
  // rather than on one.
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    ours();
    a.push_back(since(t0));
    t0 = Clock::now();
    theirs();
    b.push_back(since(t0));
  }
  return {median(a), median(b)};
}

// Races f against an empty workload and keeps only f's median. f runs kRounds times, so whatever
// it changes carries over into its next round.
double time(const std::function<void()>& f) { return race(f, [] {}).first; }

// The steps share bitmap a, so their order decides what each one measures. Setting leaves a full;
// "and" cuts it down to b's members in round one, and the later rounds repeat that on an unchanged
// set. Seven inverts then leave the complement, and the seven inside the count step bring b's
// members back for the stepping.
void bitmapWorkloads() {
  constexpr std::uint32_t n = 1000000;
  std::printf("bitmaps of %u records (median of %d rounds)\n", n, kRounds);
  OwnedBitmap a(bitmaps().create(n)), b(bitmaps().create(n));
  std::printf("  %-34s %10.3f ms\n", "set every record", 1e3 * time([&] {
                a->clearAll();
                for (std::uint32_t r = 1; r <= n; ++r) (void)a->set(r);
              }));
  // Every third record, 1, 4, 7 and so on up to 1,000,000: 333,334 members.
  for (std::uint32_t r = 1; r <= n; r += 3) (void)b->set(r);
  std::printf("  %-34s %10.3f ms\n", "and", 1e3 * time([&] { (void)a->andWith(*b); }));
  std::printf("  %-34s %10.3f ms\n", "invert", 1e3 * time([&] { (void)a->invert(n); }));
  // Each round inverts first so that the count has changed contents to work on; the printed time
  // therefore includes an invert.
  std::printf("  %-34s %10.3f ms\n", "count (stale)", 1e3 * time([&] {
                (void)a->invert(n);
                (void)a->count();
              }));
  std::uint64_t sum = 0;
  // The cursor goes back to 0 in each round; otherwise later rounds would start where the last one
  // ended. A step result of 0 ends the loop, which works because record numbers start at 1.
  std::printf("  %-34s %10.3f ms\n", "step through every member", 1e3 * time([&] {
                a->setCursor(0);
                for (std::uint32_t r; (r = a->step(1)) != 0;) sum += r;
              }));
  OwnedBitmap full(bitmaps().create(n));
  (void)full->invert(n);
  // 125 KB of bits for 1,000,000 records, plus the table of block pointers.
  const double fullKb = static_cast<double>(full->memoryBytes()) / 1024;
  // The bits take 1,000,000 / 8 = 125,000 bytes, about 122.1 KB of 1024 bytes. Added to that are
  // 16 bytes for each allocated block and one more, and 1 KB of slack.
  const double goalKb = (static_cast<double>(n) / 8 + static_cast<double>(full->allocatedBlocks() + 1) * 16) / 1024 + 1;
  std::printf("  %-34s %10.1f KB (goal: 125 KB plus the block table) %s\n", "memory of a full bitmap", fullKb,
              fullKb <= goalKb ? "MET" : "NOT MET");
  // Uses sum, so the compiler cannot drop the stepping loop as having no effect.
  if (sum == 1) std::puts("");
}

void countWorkloads(std::uint32_t records) {
  std::mt19937 rng(7);
  static const char* const states[] = {"CA", "NY", "TX", "FL", "WA", "OR", "NV", "AZ"};
  static const char* const lasts[] = {"Evans", "Smith", "Jones", "Brown", "Adams", "Clark", "Lewis", "Young"};
  std::vector<std::vector<Value>> rows;
  rows.reserve(records);
  // Fills the text with spaces to the field's width, as "Evans" gets nine to reach 14.
  auto pad = [](std::string s, std::size_t w) { s.resize(w, ' '); return Value::string(s); };
  for (std::uint32_t i = 0; i < records; ++i) {
    // The values must follow the field order given to the model below. Ages run from 18 to 67, so
    // AGE > 22 .AND. AGE < 30 covers seven of 50 ages, about 28,000 of 200,000 records.
    rows.push_back({pad(lasts[rng() % 8], 14), pad(states[rng() % 8], 2), Value::number(18 + rng() % 50, 2),
                    Value::logical(rng() % 2), Value::date(julianFromYmd(1980 + rng() % 20, 1 + rng() % 12, 1)),
                    Value::number(static_cast<double>(rng() % 100000), 9, 2)});
  }
  test::ModelScan model({test::fakeField("LAST", kFieldCharacter, 14), test::fakeField("STATE", kFieldCharacter, 2),
                         test::fakeField("AGE", kFieldNumeric, 2), test::fakeField("MARRIED", kFieldLogical, 1),
                         test::fakeField("HIREDATE", kFieldDate, 8), test::fakeField("SALARY", kFieldNumeric, 9, 2)},
                        std::move(rows));
  // One order per field, keyed on the bare field name, so each condition below compares a field
  // that has an order.
  for (const char* key : {"LAST", "STATE", "AGE", "MARRIED", "HIREDATE", "SALARY"}) {
    test::ModelOrder o;
    o.tagName = o.keyText = key;
    model.addOrder(std::move(o));
  }
  model.rebuild();
  std::printf("\ncounts on %u records (median of %d alternating rounds)\n", records, kRounds);
  std::printf("  %-34s %12s %12s %9s %8s\n", "COUNT FOR", "bitmap", "plain", "speed-up", "records");
  for (const char* cond : {"STATE = \"CA\"", "AGE = 21 .OR. AGE = 26", "AGE = 26 .AND. MARRIED",
                           "AGE > 22 .AND. AGE < 30", "LAST = \"Evans\""}) {
    std::uint32_t ours = 0, theirs = 0;
    const auto [a, b] = race(
        [&] {
          OptimizeRequest req;
          req.text = cond;
          // Building and counting are both timed. If the build fails or gives no bitmap, ours
          // keeps its earlier value, 0 at first.
          if (build(contextFor(model.area(), model), req, false) == 0 && req.bitmap) ours = req.bitmap->count();
        },
        [&] {
          Value block, v;
          theirs = 0;
          // The condition is compiled once per round, inside the timed part, then evaluated for
          // each record.
          if (expr::compile(cond, model.area(), block) != 0) return;
          for (std::uint32_t r = 1; r <= model.area()->recordCount; ++r) {
            model.area()->recordNumber = r;
            // A record whose evaluation fails counts as not matching.
            if (expr::evaluate(block, v) == 0 && v.asLogical()) ++theirs;
          }
        });
    std::printf("  %-34s %10.3f ms %10.3f ms %8.1fx %8u%s\n", cond, 1e3 * a, 1e3 * b, b / a, ours,
                ours == theirs ? "" : "  (counts differ)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  setErrorHandler([](ErrorInfo&) -> std::uint16_t { return 0; });
  // The argument sizes only the count table; the bitmap workloads keep their fixed 1,000,000
  // records.
  const std::uint32_t records = argc > 1 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 200000;
  bitmapWorkloads();
  countWorkloads(records);
  return 0;
}
