// The OBT engine against a model: random writes, rewrites and blankings of
// text and typed values of 0 to 70,000 bytes on a few hundred records,
// compared with a std::map and run through the memo checker after every
// batch; then the same after reopening and after memo pack.
// ORB_TEST_SEED replays one sequence (the seed is printed on failure).
#include <cstdlib>
#include <map>
#include <random>

#include "memo_fixture.h"

namespace orb::test {
namespace {

class MemoModel : public MemoTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  const std::uint32_t seed =
      std::getenv("ORB_TEST_SEED") ? static_cast<std::uint32_t>(std::atoll(std::getenv("ORB_TEST_SEED"))) : 20261224u;
  std::mt19937 rng{seed};

  std::size_t randomLength() {
    const std::uint32_t k = rng() % 100;
    if (k < 60) return 1 + rng() % 2000;
    if (k < 90) return 2000 + rng() % 18000;
    return 20000 + rng() % 50001;
  }
  Value randomValue() {
    const std::uint32_t k = rng() % 100;
    if (k < 12) return Value::string("");
    if (k < 17) return Value::integer(static_cast<std::int32_t>(rng()));
    if (k < 20) return Value::logical(rng() % 2 == 0);
    if (k < 25) {
      ValueArray elements;
      for (std::uint32_t i = rng() % 40; i > 0; --i)
        elements.push_back(i % 3 ? Value::integer(i) : Value::string(std::string(rng() % 400, 'q')));
      return Value::array(std::move(elements));
    }
    std::string s(randomLength(), '\0');
    for (char& c : s) c = static_cast<char>(rng() % 256);
    return Value::string(std::move(s));
  }

  // What reading gives back for what was written: text as memo text.
  static std::string expected(const Value& written) {
    return written.isString() ? show(Value::memo(written.asString())) : show(written);
  }

  void compareAll(const std::map<std::uint32_t, std::string>& model, std::uint32_t records) {
    for (std::uint32_t r = 1; r <= records; ++r) {
      const auto it = model.find(r);
      const std::string want = it == model.end() ? show(Value::memo("")) : it->second;
      const std::string got = show(get(r));
      if (got != want) {
        ADD_FAILURE() << "record " << r << ": got " << got.size() << " characters, want " << want.size();
        return;
      }
    }
  }
};

TEST_P(MemoModel, RandomWritesMatchTheModelAndSurviveMemoPack) {
  SCOPED_TRACE(testing::Message() << "ORB_TEST_SEED=" << seed);
  const std::uint32_t blockSize = GetParam();
  constexpr std::uint32_t kRecords = 300;
  makeTable(kRecords, blockSize);
  std::map<std::uint32_t, std::string> model;
  for (int batch = 0; batch < 12; ++batch) {
    for (int op = 0; op < 250; ++op) {
      const std::uint32_t r = 1 + rng() % kRecords;
      const Value v = randomValue();
      ASSERT_EQ(put(r, v), 0);
      model[r] = expected(v);
    }
    compareAll(model, kRecords);
    expectClean();
    const memo::MemoStats st = memo::stats(area());
    EXPECT_LE(st.liveBlocks + st.freeBlocks, st.nextFree - st.firstBlock);
    if (HasFailure()) return;
  }
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  compareAll(model, kRecords);
  expectClean();
  ASSERT_EQ(memo::pack(area()), 0);
  compareAll(model, kRecords);
  expectClean();
  EXPECT_TRUE(freeRuns().empty());
  const memo::MemoStats st = memo::stats(area());
  EXPECT_EQ(st.blockSize, blockSize);
  EXPECT_EQ(memoSize(), static_cast<std::int64_t>((st.firstBlock + st.liveBlocks) * blockSize));
  EXPECT_EQ(st.nextFree, st.firstBlock + st.liveBlocks);
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  compareAll(model, kRecords);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MemoModel, ::testing::Values(64u, 16u, 1024u));

}  // namespace
}  // namespace orb::test
