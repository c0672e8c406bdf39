// Runs every seed of the dictionary fuzzer's corpus through its harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ini_fuzz_harness.h"

namespace orb::test {
namespace {

TEST(IniCorpus, EveryDictionaryReadsWithoutFault) {
  // The corpus is found through ORB_SOURCE_DIR and not through the working directory.
  const std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "tests/fuzz/corpus/ini";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Binary mode keeps the bytes as stored; the braces keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(fuzz::runIni(bytes.data(), bytes.size()), 0) << entry.path();
    ++files;
  }
  // An empty corpus directory would otherwise pass without testing anything.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace orb::test
