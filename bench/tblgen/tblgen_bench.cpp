// Workload: "tblgen 1000000 /mS" in a fresh temporary directory, against dd
// writing the same number of bytes (from /dev/zero, 1 MiB blocks) in the same
// directory. Prints records per second and both times; the goal is a tblgen
// time within 1.5 times the dd time. Medians of kRounds alternating rounds.
//
// Usage: tblgen_bench [records]   (default 1000000)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 5;

// Runs argv in dir with stdout and stderr sent to /dev/null; seconds taken.
double timed(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

std::uintmax_t bytesIn(const std::filesystem::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) total += e.file_size();
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void empty(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string records = argc > 1 ? argv[1] : "1000000";
  std::string tmpl = (std::filesystem::temp_directory_path() / "tblgen-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;

  std::vector<double> ours, dd;
  std::uintmax_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    ours.push_back(timed(dir, {TBLGEN_PATH, records, "/mS"}));
    bytes = bytesIn(dir);
    empty(dir);
    dd.push_back(timed(dir, {"dd", "if=/dev/zero", "of=dd.out", "bs=1M", "count=" + std::to_string(bytes),
                             "iflag=count_bytes"}));
    empty(dir);
  }
  const double ourTime = median(ours), ddTime = median(dd);
  std::filesystem::remove(dir);

  const double n = std::stod(records);
  std::printf("tblgen %s /mS: %.3f s, %.0f records/s, %ju bytes (%.0f MB/s)\n", records.c_str(), ourTime, n / ourTime,
              bytes, static_cast<double>(bytes) / ourTime / 1e6);
  std::printf("dd same bytes : %.3f s (%.0f MB/s)\n", ddTime, static_cast<double>(bytes) / ddTime / 1e6);
  std::printf("ratio tblgen/dd: %.2f (goal: at most 1.50) %s\n", ourTime / ddTime,
              ourTime / ddTime <= 1.5 ? "MET" : "NOT MET");
  return 0;
}
