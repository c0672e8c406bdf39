// Conditions the optimizer must refuse cleanly: texts that do not compile,
// values that are not logical, missing fields and functions, texts far past
// the limits of the term table and the token string; and the corpus of the
// condition fuzz target.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "condition_harness.h"
#include "optimizer_fixture.h"

namespace orb::test {
namespace {

using namespace optimizer;

class BadInput : public OptimizerTest {
 protected:
  BadInput() {
    order("AGE");
    order("LAST");
  }
  struct Outcome {
    int rc;
    std::uint16_t level;
    Code code;
  };
  Outcome query(const std::string& text, bool analyseOnly) {
    setLastError(kOk);
    OptimizeRequest req;
    req.text = text;
    const int rc = build(ctx(), req, analyseOnly);
    EXPECT_FALSE(model.scanOpen()) << text;
    return {rc, req.level, lastError()};
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(BadInput, RefusedWithTheirCodes) {
  struct Case {
    std::string text;
    int rc;
    Code code;  // of the level query
  } cases[] = {
      {"AGE = NOSUCH(1)", -1, kNoCompile},
      {"NOSUCH(1) = 3", 0, kTypeMismatch},  // no order, and the term does not compile
      {"NOFIELD = 1", 0, kTypeMismatch},
      {"AGE", -1, kTypeMismatch},           // AGE = .T.: a logical for a numeric key
      {"AGE + 1", 0, kTypeMismatch},        // not logical
      {"LAST = 'x' .AND. SALARY * 2", 0, kTypeMismatch},
      {"AGE = 1 .AND. ", -1, kNoCompile},
      {"AGE = (1", -1, kUnbalanced},
      {"AGE = 1 .XOR. AGE = 2", -1, kNoCompile},  // ".X" does not end an operand: 1.XOR.AGE=2 is the value
      {"AGE = 1 .AND. .XOR. AGE = 2", -1, kBadWordOperator},
      {"LAST = \"abc", -1, kOpenQuote},
      {repeat("AGE = 1 .OR. ", 800) + "AGE = 2", -1, kNotOptimizable},  // 801 terms, 10,000+ characters
      {"LAST = '" + std::string(10000, 'x') + "'", 0, kTooLong},
      {repeat("(", 1000) + "AGE = 1" + repeat(")", 1000), -1, kNotOptimizable},
      {repeat("(", 1000) + "AGE = 1", -1, kNotOptimizable},
      {repeat("!", 1000) + "AGE = 1", -1, kNotOptimizable},
      {repeat("(", 120) + "AGE = 1" + repeat(")", 120), -1, kNotOptimizable},  // operator stack past 100
  };
  for (const Case& c : cases) {
    const std::string shown = c.text.substr(0, 60);
    const Outcome level = query(c.text, true);
    EXPECT_EQ(level.rc, c.rc) << shown;
    EXPECT_EQ(level.code, c.code) << shown;
    if (level.rc == 0) {
      EXPECT_EQ(level.level, kLevelNone) << shown;
    }
    const Outcome built = query(c.text, false);
    EXPECT_TRUE(built.rc == -1 || built.level != kLevelNone || built.code != kOk) << shown;
  }
  EXPECT_EQ(bitmaps().size(), 0u);
}

TEST_F(BadInput, DeepButWithinTheLimitsStillWorks) {
  const std::string text = repeat("(", 40) + "AGE = 26" + repeat(")", 40) + " .AND. " + repeat("!", 4) + "AGE = 21";
  OptimizeRequest req;
  ASSERT_EQ(run(text, req), 0);
  EXPECT_EQ(req.level, kLevelFull);
  EXPECT_EQ(shown(req), plain(text));
}

TEST(ConditionCorpus, EveryFileRunsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "tests/fuzz/corpus/condition";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    EXPECT_TRUE(runCondition(buf.str())) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace orb::test
