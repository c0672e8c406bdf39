// The cost of a trigger function that does nothing, against the same table
// without one (the peer: the driver as it opens by default, whose default
// trigger removes itself at the open):
//   scan     every field of every record read through the driver
//   eval     a character field read by expression evaluation, where an area
//            without a trigger takes the fast field-read path
//   append   N appends with three fields set
// Each workload runs in five alternating rounds (peer first) and prints the
// medians. Usage: bench_services [records] (default 100,000); works in a
// temporary directory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/core/startup.h"
#include "host/core/symbols.h"
#include "host/rdd/workarea.h"

using namespace orb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
double sink = 0;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void open(bool withTrigger) {
  if (withTrigger) {
    Value out;
    std::vector<Value> args = {Value::integer(5), Value::string("NOOPTRIG")};
    (void)callFunction("OB_SETTRIG", args, out);
  }
  if (db::useArea("ORBOBX", "BENCH") != 0) std::exit(1);
  if (static_cast<bool>(db::currentWorkArea()->triggersActive) != withTrigger) std::exit(2);
}

double scan(bool withTrigger) {
  open(withTrigger);
  const auto t0 = Clock::now();
  for (db::goTop(); !db::eof(); db::skip())
    for (std::uint16_t f = 1; f <= 3; ++f) sink += db::fieldGet(f).isNil() ? 0 : 1;
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  db::closeArea();
  return s;
}

double eval(bool withTrigger) {
  open(withTrigger);
  Value block;
  if (expr::compile("NAME", db::currentWorkArea(), block) != 0) std::exit(3);
  Value out;
  const auto t0 = Clock::now();
  for (db::goTop(); !db::eof(); db::skip()) {
    (void)expr::evaluate(block, out);
    sink += out.isString() ? out.asString().size() : 0;
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  db::closeArea();
  return s;
}

std::uint32_t gRecords = 0;

double append(bool withTrigger) {
  std::filesystem::remove("BENCH.DBF");
  if (db::createTable("BENCH", {db::field("NAME", 'C', 20), db::field("QTY", 'N', 8), db::field("PAID", 'L')},
                      "ORBOBX") != 0)
    std::exit(4);
  open(withTrigger);
  const auto t0 = Clock::now();
  for (std::uint32_t i = 1; i <= gRecords; ++i) {
    db::append();
    db::fieldPut(1, Value::string("item " + std::to_string(i)));
    db::fieldPut(2, Value::integer(i));
    db::fieldPut(3, Value::logical(i % 2));
  }
  db::closeArea();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void run(const char* name, const std::function<double(bool)>& workload, std::uint64_t units) {
  std::vector<double> plain, triggered;
  for (int r = 0; r < kRounds; ++r) {
    plain.push_back(workload(false));
    triggered.push_back(workload(true));
  }
  const double p = median(plain), t = median(triggered);
  std::printf("%-8s %8llu  no trigger %12.0f /s   do-nothing trigger %12.0f /s   cost %+.1f%%\n", name,
              static_cast<unsigned long long>(units), units / p, units / t, (t / p - 1) * 100);
}

}  // namespace

int main(int argc, char** argv) {
  gRecords = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  char tmpl[] = "/tmp/bench_services_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);
  if (!runStartupEntries()) return 1;
  registerDirectFunction("NOOPTRIG", [](std::span<Value>, Value& out) {
    out = Value::logical(true);
    return true;
  });
  run("append", append, gRecords);
  run("scan", scan, gRecords * 3ull);
  run("eval", eval, gRecords);
  std::printf("(checksum %.0f)\n", sink);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
