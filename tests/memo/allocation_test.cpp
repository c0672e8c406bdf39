// Block allocation in OBT files, seen through the records' memo fields, the
// header copy and the file: where values land, how freed runs are reused,
// merged and cut off, and the free-run list at its limit.
#include "memo_fixture.h"

namespace orb::test {
namespace {

using memo::FreeRun;
using Allocation = MemoTest;

TEST_F(Allocation, FirstValueGoesToTheFirstBlockAfterTheHeader) {
  struct Case {
    std::uint32_t blockSize, firstBlock;
  };
  for (const Case c : {Case{16, 32}, Case{64, 8}, Case{1024, 1}}) {
    SCOPED_TRACE(c.blockSize);
    makeTable(2, c.blockSize);
    EXPECT_EQ(nextFree(), c.firstBlock);
    ASSERT_EQ(put(1, Value::string(text(c.blockSize))), 0);
    const memo::FieldRef r = ref(1);
    EXPECT_EQ(r.type, memo::kTypeCharacter);
    EXPECT_EQ(r.length, c.blockSize);
    EXPECT_EQ(r.first, c.firstBlock);
    EXPECT_EQ(nextFree(), c.firstBlock + 1);
    ASSERT_EQ(put(2, Value::string("x")), 0);
    EXPECT_EQ(ref(2).first, c.firstBlock + 1);
    ASSERT_EQ(db::closeArea(), 0);
    const auto file = bytes("T.OBT");
    ASSERT_GE(file.size(), c.firstBlock * c.blockSize + c.blockSize);
    EXPECT_EQ(std::string(file.begin() + c.firstBlock * c.blockSize, file.begin() + (c.firstBlock + 1) * c.blockSize),
              text(c.blockSize));
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 14), "OrbOBT");
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    EXPECT_EQ(get(1).asString(), text(c.blockSize));
    EXPECT_EQ(get(2).asString(), "x");
    expectClean();
    db::closeArea();
  }
}

TEST_F(Allocation, ShrinkKeepsThePlaceAndGivesTheTailBack) {
  makeTable(2);
  ASSERT_EQ(put(1, Value::string(text(300))), 0);  // blocks 8..12
  ASSERT_EQ(put(2, Value::string(text(10))), 0);   // block 13
  ASSERT_EQ(put(1, Value::string(text(100))), 0);  // keeps 8..9
  EXPECT_EQ(ref(1).first, 8u);
  EXPECT_EQ(freeRuns(), (std::vector<FreeRun>{{3, 10}}));
  EXPECT_EQ(get(1).asString(), text(100));
  // When the tail is the end of the file, the file is cut instead.
  ASSERT_EQ(put(2, Value::string(text(200))), 0);  // grows at the end: 13..16
  EXPECT_EQ(ref(2).first, 10u);                     // first fit takes 10..13 after giving 13 back
  const std::uint32_t end = nextFree();
  ASSERT_EQ(put(2, Value::string(text(5))), 0);
  EXPECT_EQ(nextFree(), end - 3);
  EXPECT_EQ(memoSize(), static_cast<std::int64_t>(nextFree()) * 64);
  expectClean();
}

TEST_F(Allocation, GrowthExtendsInPlaceOrMoves) {
  makeTable(3);
  ASSERT_EQ(put(1, Value::string(text(64))), 0);   // 8
  ASSERT_EQ(put(2, Value::string(text(128))), 0);  // 9..10
  ASSERT_EQ(put(3, Value::string(text(64))), 0);   // 11
  ASSERT_EQ(put(2, Value::string("")), 0);         // frees 9..10
  EXPECT_EQ(freeRuns(), (std::vector<FreeRun>{{2, 9}}));
  // The free run behind record 1 takes its growth.
  ASSERT_EQ(put(1, Value::string(text(150))), 0);
  EXPECT_EQ(ref(1).first, 8u);
  EXPECT_TRUE(freeRuns().empty());
  // Record 3 is last in the file: it is given back, the file cut, and the
  // value appended at the same block.
  ASSERT_EQ(put(3, Value::string(text(500))), 0);
  EXPECT_EQ(ref(3).first, 11u);
  EXPECT_EQ(nextFree(), 19u);
  // Record 1 cannot extend (record 3 follows): it moves to the end.
  ASSERT_EQ(put(1, Value::string(text(300))), 0);
  EXPECT_EQ(ref(1).first, 19u);
  EXPECT_EQ(freeRuns(), (std::vector<FreeRun>{{3, 8}}));
  EXPECT_EQ(get(1).asString(), text(300));
  EXPECT_EQ(get(3).asString(), text(500));
  expectClean();
}

TEST_F(Allocation, ValueMovesDownToALowerFreeRun) {
  makeTable(3);
  ASSERT_EQ(put(1, Value::string(text(128))), 0);  // 8..9
  ASSERT_EQ(put(2, Value::string(text(64))), 0);   // 10
  ASSERT_EQ(put(3, Value::string(text(128))), 0);  // 11..12
  ASSERT_EQ(put(1, Value::string("")), 0);
  // Same block count: the value moves into the lower run 8..9.
  ASSERT_EQ(put(3, Value::string(text(100, 'k'))), 0);
  EXPECT_EQ(ref(3).first, 8u);
  EXPECT_EQ(nextFree(), 11u);  // 11..12 went back at the end of the file
  EXPECT_TRUE(freeRuns().empty());
  EXPECT_EQ(get(3).asString(), text(100, 'k'));
  expectClean();
}

TEST_F(Allocation, EmptyStringFreesTheRunAndZeroesTheField) {
  makeTable(2);
  ASSERT_EQ(put(1, Value::string(text(100))), 0);
  ASSERT_EQ(put(2, Value::string(text(10))), 0);
  ASSERT_EQ(put(1, Value::string("")), 0);
  db::goTo(1);
  db::deleted();
  const std::uint8_t* f = area()->recordBuffer.data() + area()->fieldOffsets[1];
  EXPECT_EQ(std::vector<std::uint8_t>(f, f + 10), std::vector<std::uint8_t>(10, 0));
  EXPECT_EQ(freeRuns(), (std::vector<FreeRun>{{2, 8}}));
  EXPECT_EQ(get(1).asString(), "");
  // Again, and NIL: nothing changes.
  ASSERT_EQ(put(1, Value::string("")), 0);
  ASSERT_EQ(put(1, Value()), 0);
  EXPECT_EQ(freeRuns(), (std::vector<FreeRun>{{2, 8}}));
  // A blank record's field (two spaces) is empty too.
  EXPECT_TRUE(ref(2).first != 0);
  ASSERT_EQ(db::append(), 0);
  EXPECT_TRUE(ref(3).blank);
  EXPECT_EQ(get(3).asString(), "");
  expectClean();
}

// One-block values from block 8 on; from block 9, groups of four blocks
// whose first block is freed: 82 free runs of one block at 9, 13, ..., 333,
// each followed by three live blocks.
class FullList : public MemoTest {
 protected:
  static constexpr std::uint32_t kGroup = 4;
  static std::uint32_t recordAt(std::uint32_t block) { return block - 7; }
  void SetUp() override {
    MemoTest::SetUp();
    const std::uint32_t records = 1 + 82 * kGroup + 1;
    makeTable(static_cast<int>(records));
    for (std::uint32_t r = 1; r <= records; ++r) ASSERT_EQ(put(r, Value::string(text(10))), 0);
    for (std::uint32_t k = 0; k < 82; ++k) ASSERT_EQ(put(recordAt(9 + kGroup * k), Value::string("")), 0);
    ASSERT_EQ(freeRuns().size(), 82u);
  }
};

TEST_F(FullList, ARunInFrontOfEveryListedRunIsLost) {
  ASSERT_EQ(put(recordAt(8), Value::string("")), 0);
  EXPECT_EQ(freeRuns().size(), 82u);
  EXPECT_EQ(freeRuns().front(), (FreeRun{1, 9}));
  expectClean();
}

TEST_F(FullList, ARunBetweenListedRunsPushesTheHighestOut) {
  ASSERT_EQ(put(recordAt(11), Value::string("")), 0);
  const auto runs = freeRuns();
  ASSERT_EQ(runs.size(), 82u);
  EXPECT_EQ(runs[1], (FreeRun{1, 11}));
  EXPECT_EQ(runs.back(), (FreeRun{1, 9 + kGroup * 80}));
  // A run touching a listed run's end merges with it and adds no entry.
  ASSERT_EQ(put(recordAt(10), Value::string("")), 0);
  EXPECT_EQ(freeRuns()[0], (FreeRun{2, 9}));
  EXPECT_EQ(freeRuns()[1], (FreeRun{1, 11}));  // the gap closed, the runs stay apart
  // Block 14 cannot grow in place (15 is live): it goes back, merging with
  // the run at 13, and first fit hands out the merged run at 9.
  ASSERT_EQ(put(recordAt(14), Value::string(text(100))), 0);
  EXPECT_EQ(ref(recordAt(14)).first, 9u);
  EXPECT_EQ(freeRuns()[1], (FreeRun{2, 13}));
  expectClean();
}

TEST_F(Allocation, ZapEmptiesTheMemoFile) {
  makeTable(3);
  for (std::uint32_t r = 1; r <= 3; ++r) ASSERT_EQ(put(r, Value::string(text(200))), 0);
  ASSERT_EQ(put(2, Value::string("")), 0);
  ASSERT_EQ(db::zap(), 0);
  EXPECT_EQ(memoSize(), 512);
  EXPECT_EQ(nextFree(), 8u);
  EXPECT_TRUE(freeRuns().empty());
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("NOTES", Value::string("again")), 0);
  EXPECT_EQ(ref(1).first, 8u);
}

TEST_F(Allocation, MissingSignatureIsRepairedWithAnEmptyList) {
  makeTable(2);
  ASSERT_EQ(put(1, Value::string(text(10))), 0);
  ASSERT_EQ(put(2, Value::string(text(10))), 0);
  ASSERT_EQ(put(1, Value::string("")), 0);
  ASSERT_EQ(db::closeArea(), 0);
  auto b = bytes("T.OBT");
  ASSERT_EQ(b[18], 1);  // one free run on disk
  b[8] = 'X';
  writeBytes("T.OBT", b);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_TRUE(freeRuns().empty());
  EXPECT_TRUE(memo::controlOf(area())->changed);
  EXPECT_EQ(get(2).asString(), text(10));
  ASSERT_EQ(db::closeArea(), 0);
  b = bytes("T.OBT");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 14), "OrbOBT");
  EXPECT_EQ(b[18], 0);
}

}  // namespace
}  // namespace orb::test
