// Runs the built tblgen binary as a subprocess in a given directory and
// reads what it wrote; plus small readers for the bytes of its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orb::tblgen::test {

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Environment for a run. By default the seed is fixed and the disk check
// sees plenty of space; std::nullopt leaves a variable unset.
struct RunEnv {
  std::optional<std::string> seed = "4711";
  std::optional<std::string> freeBytes = "1000000000000";
  std::optional<std::uint64_t> fileSizeLimit;  // RLIMIT_FSIZE: writes past it fail

  static RunEnv seeded(std::string s) {
    RunEnv e;
    e.seed = std::move(s);
    return e;
  }
  static RunEnv freeSpace(std::uint64_t bytes) {
    RunEnv e;
    e.freeBytes = std::to_string(bytes);
    return e;
  }
  static RunEnv realDisk() {
    RunEnv e;
    e.freeBytes.reset();
    return e;
  }
  static RunEnv fileLimit(std::uint64_t bytes) {
    RunEnv e;
    e.fileSizeLimit = bytes;
    return e;
  }
};

RunResult runTblgen(const std::filesystem::path& dir, const std::vector<std::string>& args,
                    const RunEnv& env = {});

std::string readFile(const std::filesystem::path& path);
std::set<std::string> filesIn(const std::filesystem::path& dir);

inline std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s.at(at)) | static_cast<std::uint8_t>(s.at(at + 1)) << 8;
}
inline std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }
inline std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(s.at(at + i));
  return v;
}

// Record k (1-based) of a table image, from its header length and record length.
inline std::string recordOf(const std::string& table, std::uint32_t k) {
  const std::size_t length = le16(table, 10);
  return table.substr(le16(table, 8) + (k - 1) * length, length);
}

inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

extern const std::string kBanner;

}  // namespace orb::tblgen::test
