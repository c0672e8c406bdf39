/*
 * Measures index builds one at a time, each in a fresh process image. The parent forks and
 * re-executes its own binary with the mode and budget as arguments; the child enters the table's
 * directory, runs one build on TEST.DBF, prints its figures and returns a step-specific code. The
 * parent waits for each child, so builds never overlap, and prints a line itself only when one
 * fails.
 */
#include "bench/index/spill.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/index/fixture.h"
#include "host/api/api.h"
#include "host/io/file_io.h"
#include "index/build.h"
#include "index/obx_file.h"
#include "index/orbobx/orbobx.h"

using namespace orb;
using Clock = std::chrono::steady_clock;

namespace bench {

namespace {

// The peak resident set of this process image (VmHWM: unlike getrusage's
// ru_maxrss it does not carry the parent's peak across fork and exec).
long peakRssKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  // strtol skips the blanks after the colon and stops before the unit; without a VmHWM line the
  // result stays -1.
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kb;
}

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int driverBuild() {
  orbobx::registerDriver();
  std::filesystem::remove("SPILL.OBX");
  if (db::useArea("ORBOBX", "TEST") != 0) return 2;
  const std::uint32_t n = db::reccount();
  const long before = peakRssKb();
  auto t0 = Clock::now();
  if (db::ordCreate("SPILL", "LF", "LAST+FIRST") != 0) return 3;
  // Committing inside the timed span charges the write-out to the build.
  db::commit();
  const double t = since(t0);
  db::closeArea();
  // The whole process's peak, as `time -v` would show it for orbtool.
  const double peakMb = peakRssKb() / 1024.0, goalMb = n <= 1000000 ? 16 : 32;
  std::printf("  driver INDEX ON LAST+FIRST, %u keys, default sort budget: %.2f s, OBX %.1f MB,"
              " peak RSS %.1f MB (%.1f MB before the build); goal peak <= %.0f MB: %s\n",
              n, t, fileSize("SPILL.OBX") / 1048576.0, peakMb, before / 1024.0, goalMb,
              peakMb <= goalMb ? "MET" : "NOT MET");
  std::filesystem::remove("SPILL.OBX");
  return 0;
}

// The engine alone: LAST+FIRST (40 bytes) straight from the record bytes.
int engineBuild(std::size_t budget) {
  std::vector<std::uint8_t> keys;
  std::uint32_t n = 0;
  const bool ok = forEachRow("TEST.DBF", [&](std::uint32_t, const Row& r) {
    char k[41];
    // Pads or cuts each name to exactly 20 characters: "Smith" gets 15 blanks. The 41st byte holds
    // only the terminator, which is not copied.
    std::snprintf(k, sizeof k, "%-20.20s%-20.20s", r.last.c_str(), r.first.c_str());
    keys.insert(keys.end(), k, k + 40);
    ++n;
  });
  if (!ok) return 2;
  // A high-water mark never falls, so this already includes the key array, 40 MB for 1,000,000
  // records, and the later peak does too.
  const long before = peakRssKb();
  fileio::Handle h = fileio::create("ENGINE.OBX", ".OBX", 0x0182);
  if (h == fileio::kInvalidHandle) return 3;
  int rc = 0;
  {
    PageCache cache(256);
    obx::IndexFile f(h, cache);
    if (f.initNew() != kSuccess) return 4;
    obx::SortedBuild sb(f, 2048, 40, obx::kFillText, false, obx::widthFor(n));
    auto t0 = Clock::now();
    if (sb.start(n, budget) != kSuccess) return 5;
    // Record numbers start at 1, so record 3 has its key at byte 80. Widening to size_t keeps the
    // offset from wrapping at 32 bits.
    for (std::uint32_t r = 1; r <= n && rc == 0; ++r)
      if (sb.add(keys.data() + std::size_t{r - 1} * 40, r) != kSuccess) rc = 6;
    std::uint32_t root = 0, next = 0;
    // Later steps run only while rc is 0, so the code returned names the first that failed.
    if (rc == 0 && sb.finish(&root, &next) != kSuccess) rc = 7;
    if (rc == 0 && !f.flush(false)) rc = 8;
    const double t = since(t0);
    std::printf("  engine sorted build, %u keys of 44 bytes, sort budget %zu MB: %.2f s, %zu runs spilled,"
                " peak RSS %.1f MB (%.1f MB with the keys in memory before)\n",
                n, budget >> 20, t, sb.runs(), peakRssKb() / 1024.0, before / 1024.0);
  }
  fileio::close(h);
  std::filesystem::remove("ENGINE.OBX");
  return rc;
}

void runChild(const std::string& dir, const char* mode, const char* budgetMb) {
  // Flushes first so that the parent's earlier lines precede the child's when output is buffered.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    const char* args[] = {"/proc/self/exe", "--spill", dir.c_str(), mode, budgetMb, nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(args));
    // Reached only if execv fails; _exit skips the exit handlers and stdio buffers inherited from
    // the parent.
    _exit(127);
  }
  int status = 0;
  // Prints the raw wait status: exit code 3 shows as 768.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::printf("  (%s build failed, status %d)\n", mode, status);
}

}  // namespace

int spillChild(int argc, char** argv) {
  if (argc < 5) return 1;
  std::filesystem::current_path(argv[2]);
  if (std::strcmp(argv[3], "driver") == 0) return driverBuild();
  // Megabytes to bytes: 64 becomes 67,108,864.
  return engineBuild(static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10)) << 20);
}

void reportSpill(const std::string& dir) {
  runChild(dir, "driver", "64");
  runChild(dir, "engine", "32");
  runChild(dir, "engine", "64");
}

}  // namespace bench
