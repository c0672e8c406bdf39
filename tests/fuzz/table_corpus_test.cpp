// Runs every seed file of the table fuzzers' corpora through the same
// harness the fuzzers use: each file, valid or damaged, is read every way
// without a crash, a hang or a change to the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "table_fuzz.h"

namespace orb::test {
namespace {

using Runner = int (*)(const std::uint8_t*, std::size_t);

int runCorpus(const char* folder, Runner run) {
  const std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "tests/fuzz/corpus" / folder;
  EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(run(bytes.data(), bytes.size()), 0) << entry.path();
    ++files;
  }
  return files;
}

TEST(TableCorpus, EveryDbfFileReadsOrFailsCleanly) { EXPECT_GT(runCorpus("dbf", fuzz::runDbf), 0); }

TEST(TableCorpus, EveryObxFileReadsOrFailsCleanly) { EXPECT_GT(runCorpus("obx", fuzz::runObx), 0); }

TEST(TableCorpus, EveryMemoFileReadsOrFailsCleanly) { EXPECT_GT(runCorpus("memo", fuzz::runMemo), 0); }

}  // namespace
}  // namespace orb::test
