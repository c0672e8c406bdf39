// Runs every seed file of the expander fuzzer's corpus through the harness
// the fuzzer uses: valid, cut, lying or garbage, each expands within its
// targets and consistently.
#include <gtest/gtest.h>

#include <filesystem>

#include "lzss_harness.h"
#include "test_io.h"

namespace orb::test {
namespace {

TEST(LzssCorpus, EveryFileExpandsWithinItsTarget) {
  const std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "tests/fuzz/corpus/lzss";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::vector<std::uint8_t> bytes = readFileBytes(entry.path().string());
    EXPECT_EQ(fuzz::runLzss(bytes.data(), bytes.size()), 0) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace orb::test
