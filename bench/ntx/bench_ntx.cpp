// The speed comparison's workloads, run against ORBOBX (three tags in one
// OBX file) and against DBFNTX (three NTX files), each on its own copy of
// the same TBLGEN table, exclusive and then shared:
//   index     INDEX ON LAST+FIRST, CITY, MARRIED: time and total file size
//             (always on the table opened exclusively)
//   skip      the LAST+FIRST order from top to bottom
//   seek      1,000 seeks of last names, 75% found
//   append    500 appends with every field set, the three orders open
// Each figure is the median of 7 rounds that alternate between the drivers.
// Usage: bench_ntx [records...] (default 2500 100000); works in a temporary
// directory that it removes.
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
#include "ntx/dbfntx.h"

using namespace orb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 7;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Key {
  const char* name;
  const char* text;
};
constexpr Key kKeys[] = {{"INDEX1", "LAST+FIRST"}, {"INDEX2", "CITY"}, {"INDEX3", "MARRIED"}};

// One driver's run of every workload on its table; seconds (and bytes for
// the index files) of this round.
struct Figures {
  double index = 0, skip = 0, seek = 0, append = 0, bytes = 0;
};

Figures runOnce(bool obx, bool shared, const std::string& table, const std::vector<std::string>& probes) {
  const char* driver = obx ? "ORBOBX" : "DBFNTX";
  Figures f;
  for (const Key& k : kKeys) std::filesystem::remove(std::string(k.name) + ".NTX");
  std::filesystem::remove("INDEXES.OBX");
  std::filesystem::remove(table + ".OBX");
  // The indexes are built with the table open exclusively in both modes
  // (ORBOBX refuses INDEX ON of a shared table with a lock error today); a
  // shared round then reopens the table shared with its index files.
  if (db::useArea(driver, table) != 0) std::exit(1);
  auto t0 = Clock::now();
  for (const Key& k : kKeys) {
    OrderCondInfo additive;
    additive.active = additive.additive = true;
    db::ordCondSet(additive);
    // ORBOBX: three tags of one file; DBFNTX: one file each.
    if (db::ordCreate(obx ? "INDEXES" : k.name, k.name, k.text) != 0) {
      std::fprintf(stderr, "%s: INDEX ON %s failed\n", driver, k.text);
      std::exit(1);
    }
  }
  f.index = since(t0);
  if (shared) {
    db::closeAll();
    if (db::useArea(driver, table, "", true) != 0) std::exit(1);
    if (obx) db::ordListAdd("INDEXES");
    else
      for (const Key& k : kKeys) db::ordListAdd(k.name);
  }
  db::ordSetFocus(Value::string("INDEX1"));
  t0 = Clock::now();
  std::uint32_t visited = 0;
  for (db::goTop(); !db::eof(); db::skip(1)) ++visited;
  f.skip = since(t0);
  t0 = Clock::now();
  std::uint32_t hits = 0;
  for (const auto& p : probes) hits += db::seek(Value::string(p)) ? 1 : 0;
  f.seek = since(t0);
  t0 = Clock::now();
  for (int i = 0; i < 500; ++i) {
    db::append();
    db::fieldPut(1, Value::string("First" + std::to_string(i)));
    db::fieldPut(2, Value::string(probes[static_cast<std::size_t>(i) % probes.size()]));
    db::fieldPut(4, Value::string("City" + std::to_string(i % 37)));
    db::fieldPut(8, Value::logical(i % 2 == 0));
    db::fieldPut(9, Value::integer(20 + i % 40));
  }
  db::commit();
  f.append = since(t0);
  db::closeAll();
  if (obx) f.bytes = static_cast<double>(std::filesystem::file_size("INDEXES.OBX"));
  else
    for (const Key& k : kKeys) f.bytes += static_cast<double>(std::filesystem::file_size(std::string(k.name) + ".NTX"));
  if (visited == 0 || hits == 0) {
    std::fprintf(stderr, "%s: %u records visited, %u seeks found\n", driver, visited, hits);
    std::exit(1);
  }
  return f;
}

void runSize(std::uint32_t n, const std::string& dir) {
  std::filesystem::current_path(dir);
  const std::string gen = "ORB_TBLGEN_SEED=1 '" ORB_TBLGEN_PATH "' " + std::to_string(n) + " >/dev/null 2>&1";
  if (std::system(gen.c_str()) != 0) {
    std::fprintf(stderr, "tblgen failed\n");
    std::exit(1);
  }
  // 750 last names of random records and 250 that do not occur.
  std::vector<std::string> probes;
  std::mt19937 rng(7);
  if (db::useArea("DBFNTX", "TEST") != 0) std::exit(1);
  for (int i = 0; i < 750; ++i) {
    db::goTo(1 + rng() % n);
    std::string last = db::fieldGet(2).asString();
    while (!last.empty() && last.back() == ' ') last.pop_back();
    probes.push_back(last);
  }
  db::closeAll();
  for (int i = 0; i < 250; ++i) probes.push_back("Zz" + probes[static_cast<std::size_t>(i)]);
  std::shuffle(probes.begin(), probes.end(), rng);

  for (bool shared : {false, true}) {
    std::printf("\n== %u records, %s ==\n", n, shared ? "SHARED" : "EXCLUSIVE");
    std::vector<Figures> obx, ntx;
    for (int round = 0; round < kRounds; ++round)
      for (bool useObx : {round % 2 == 0, round % 2 != 0}) {
        const std::string table = useObx ? "OBXT" : "NTXT";
        std::filesystem::copy_file("TEST.DBF", table + ".DBF", std::filesystem::copy_options::overwrite_existing);
        (useObx ? obx : ntx).push_back(runOnce(useObx, shared, table, probes));
      }
    auto line = [&](const char* what, double Figures::*m, bool bytes) {
      std::vector<double> a, b;
      for (const auto& f : obx) a.push_back(f.*m);
      for (const auto& f : ntx) b.push_back(f.*m);
      const double o = median(a), t = median(b);
      if (bytes)
        std::printf("  %-26s %12.0f B  %12.0f B  %7.2fx\n", what, o, t, t / o);
      else
        std::printf("  %-26s %12.4f s  %12.4f s  %7.2fx\n", what, o, t, t / o);
    };
    std::printf("  %-26s %14s %14s %8s\n", "workload", "ORBOBX", "DBFNTX", "NTX/OBX");
    line("index size (3 keys)", &Figures::bytes, true);
    line("INDEX ON (3 keys)", &Figures::index, false);
    line("SKIP from BOF() to EOF()", &Figures::skip, false);
    line("1000 SEEKs (75% found)", &Figures::seek, false);
    line("APPEND 500 records", &Figures::append, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  orbobx::registerDriver();
  dbfntx::registerDriver();
  std::vector<std::uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::uint32_t>(std::atol(argv[i])));
  if (sizes.empty()) sizes = {2500, 100000};
  char tmpl[] = "/tmp/bench_ntx-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  for (std::uint32_t n : sizes) runSize(n, dir);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
