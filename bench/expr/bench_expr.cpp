// Workloads: one compiled expression evaluated over and over on a loaded
// record of an in-memory area (the fake driver of the tests, with the
// character fields also in a record buffer as the DBF layer keeps them).
//   field        LAST
//   concat       UPPER(LAST)+UPPER(FIRST)
//   range        AGE > 22 .AND. AGE < 30
//   dtos         DTOS(HIREDATE)
// Goal: at least 5 million evaluations per second for the first three.
#include <benchmark/benchmark.h>

#include <cstring>

#include "expr_fake_area.h"
#include "host/expr/expr.h"
#include "host/core/text.h"

namespace {

using namespace orb;

WorkArea* benchArea() {
  static WorkArea* area = [] {
    std::string last = "Smith";
    last.resize(20, ' ');
    std::string first = "Anna";
    first.resize(15, ' ');
    WorkArea* a = test::installFakeArea(
        1, "TEST",
        {test::fakeField("LAST", kFieldCharacter, 20), test::fakeField("FIRST", kFieldCharacter, 15),
         test::fakeField("AGE", kFieldNumeric, 2), test::fakeField("HIREDATE", kFieldDate, 8)},
        {{Value::string(last), Value::string(first), Value::integer(25, 2), Value::date(julianFromDigits("19830124"))}});
    a->fieldOffsets = {1, 21, 36, 38};
    a->recordBuffer.assign(46, ' ');
    std::memcpy(a->recordBuffer.data() + 1, last.data(), 20);
    std::memcpy(a->recordBuffer.data() + 21, first.data(), 15);
    a->bufferValid = 1;
    areas::select(1);
    return a;
  }();
  return area;
}

void run(benchmark::State& state, const char* text) {
  WorkArea* area = benchArea();
  Value block, out;
  if (expr::compile(text, area, block) != 0) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state) {
    expr::evaluate(block, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Field(benchmark::State& s) { run(s, "LAST"); }
void BM_Concat(benchmark::State& s) { run(s, "UPPER(LAST)+UPPER(FIRST)"); }
void BM_Range(benchmark::State& s) { run(s, "AGE > 22 .AND. AGE < 30"); }
void BM_Dtos(benchmark::State& s) { run(s, "DTOS(HIREDATE)"); }
void BM_Compile(benchmark::State& s) {
  WorkArea* area = benchArea();
  for (auto _ : s) {
    Value block;
    benchmark::DoNotOptimize(expr::compile("UPPER(LAST)+UPPER(FIRST)", area, block));
  }
  s.SetItemsProcessed(s.iterations());
}

BENCHMARK(BM_Field);
BENCHMARK(BM_Concat);
BENCHMARK(BM_Range);
BENCHMARK(BM_Dtos);
BENCHMARK(BM_Compile);

}  // namespace

BENCHMARK_MAIN();
