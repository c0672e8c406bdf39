// Runs every file of the expression fuzzer's corpus through compile and
// evaluate: whatever the text, both return (an error is fine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "expr_test_util.h"

namespace orb::test {
namespace {

TEST(ExprCorpus, EveryFileCompilesOrFailsCleanly) {
  ExprEnvironment env;
  const std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "tests/fuzz/corpus/expr";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0, compiled = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    Value block, out;
    expr::CompileError err;
    if (expr::compile(text, nullptr, block, &err) == 0) {
      ++compiled;
      (void)expr::evaluate(block, out);
      (void)expr::displayString(out);
    } else {
      EXPECT_NE(err.code, 0) << entry.path();
      EXPECT_LE(err.position, text.size()) << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(compiled, 0);
}

}  // namespace
}  // namespace orb::test
