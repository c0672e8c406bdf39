// ORBOBX over OBDBF: INDEX ON, navigation through the order, key upkeep on
// edits and appends, order management, and several processes sharing one
// table with three open tags.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "host/api.h"
#include "host/areas.h"
#include "host/error.h"
#include "index/orbobx.h"
#include "temp_dir.h"

namespace orb {
namespace {

// Runs the index driver through the db calls on a fresh PEOPLE table with four fields, made and
// opened anew for each test in a temporary directory. Tests fill records, create tags, then
// compare the record numbers that navigation returns with hand-worked orders. After changes,
// expectClean has the driver check its open index files, so a wrong key shows even where no walk
// would pass it. Processes come last: the parent closes everything, forks writers, waits for them
// and only then reopens the table to count and check.
class OrbobxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orbobx::registerDriver());
    cwd_ = std::make_unique<test::ScopedCwd>(dir_.path());
    ASSERT_EQ(db::createTable("PEOPLE", {db::field("LAST", 'C', 12), db::field("FIRST", 'C', 8),
                                         db::field("AGE", 'N', 3), db::field("MARRIED", 'L')},
                              "ORBOBX"),
              0);
    ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  }
  void TearDown() override { db::closeAll(); }
  // ASSERT needs a void function and returns only from this helper, so after a failure here the
  // calling test still runs on.
  void add(const std::string& last, const std::string& first, int age, bool married) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("LAST", Value::string(last)), 0);
    ASSERT_EQ(db::fieldPut("FIRST", Value::string(first)), 0);
    ASSERT_EQ(db::fieldPut("AGE", Value::number(age, 3)), 0);
    ASSERT_EQ(db::fieldPut("MARRIED", Value::logical(married)), 0);
  }
  // Returns record numbers in the controlling order, or in natural order if none controls. An
  // empty table gives an empty list, since the end test comes before the first read. The cap of
  // 100000 ends the loop if a broken index makes skip go round in circles.
  std::vector<std::uint32_t> walk(int dir = 1) {
    std::vector<std::uint32_t> out;
    dir > 0 ? db::goTop() : db::goBottom();
    while (!(dir > 0 ? db::eof() : db::bof()) && out.size() < 100000) {
      out.push_back(db::recno());
      db::skip(dir);
    }
    return out;
  }
  void expectClean() {
    auto issues = orbobx::checkArea(db::currentWorkArea());
    // ADD_FAILURE doesn't stop the test, so all issues found are reported together.
    for (auto& i : issues) ADD_FAILURE() << i;
  }
  test::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the ScopedCwd ends while the directory object
  // still exists.
  std::unique_ptr<test::ScopedCwd> cwd_;
};

TEST_F(OrbobxTest, IndexOnSeekSkipAndUpkeep) {
  const char* names[] = {"SMITH", "JONES", "SMART", "ADAMS", "SMITH", "BAKER", "ZED", "JONES"};
  // MARRIED is true for odd i, which is records 2, 4, 6 and 8; these alone enter the AGE tag
  // below.
  for (int i = 0; i < 8; ++i) add(names[i], "X", 20 + i, i % 2);
  ASSERT_EQ(db::ordCreate("", "LAST", "last"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE", false, "MARRIED"), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
  // Equal keys stand in record order: JONES is 2 then 8, SMITH 1 then 5. The backward walk must be
  // the exact reverse.
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{4, 6, 2, 8, 3, 1, 5, 7}));
  EXPECT_EQ(walk(-1), (std::vector<std::uint32_t>{7, 5, 1, 3, 8, 2, 6, 4}));
  EXPECT_TRUE(db::seek(Value::string("SM")));  // partial: first key starting SM
  EXPECT_EQ(db::recno(), 3u);
  EXPECT_TRUE(db::seek(Value::string("SMITH")));
  EXPECT_EQ(db::recno(), 1u);
  EXPECT_FALSE(db::seek(Value::string("SMO"), true));  // soft: lands on the greater key
  EXPECT_EQ(db::recno(), 7u);
  EXPECT_FALSE(db::seek(Value::string("ZZZ"), true));
  EXPECT_TRUE(db::eof());
  EXPECT_EQ(db::skip(-1), 0);  // from end of file to the last key
  EXPECT_EQ(db::recno(), 7u);
  // Edits move keys; a FOR condition that turns false removes the key.
  ASSERT_EQ(db::goTo(7), 0);
  ASSERT_EQ(db::fieldPut("LAST", Value::string("AARON")), 0);
  ASSERT_EQ(db::goTo(2), 0);
  ASSERT_EQ(db::fieldPut("MARRIED", Value::logical(false)), 0);
  ASSERT_EQ(db::goTop(), 0);
  EXPECT_EQ(db::recno(), 7u);
  ASSERT_EQ(db::ordSetFocus(Value::string("AGE")), 0);
  // Record 2 (age 21) has left the tag, leaving ages 23, 25 and 27.
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{4, 6, 8}));
  expectClean();
  EXPECT_EQ(db::orderInfo(2, Value::string("LAST")).asString(), "LAST");
  EXPECT_EQ(db::orderInfo(1).asString(), "MARRIED");
  EXPECT_EQ(db::orderInfo(8).asString(), ".OBX");
  // REINDEX gives the same keys.
  ASSERT_EQ(db::ordListRebuild(), 0);
  expectClean();
}

TEST_F(OrbobxTest, StructuralIndexOpensWithTheTable) {
  // 7919 leaves 119 modulo 300, which shares no factor with 300, so the 300 names are distinct and
  // arrive unsorted: N0, N119, N238, N57.
  for (int i = 0; i < 300; ++i) add("N" + std::to_string(i * 7919 % 300), "F", i % 90, i % 3 == 0);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  // Blank runs outside quotes shrink to one and letters become capitals; the quoted text keeps its
  // case and both blanks.
  EXPECT_EQ(orbobx::normaliseExpression("obchar(  10 )  +  last + 'a  b'"), "OBCHAR( 10 ) + LAST + 'a  b'");
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::orderInfo(5, Value::integer(1)).asString(), "LAST");
  EXPECT_EQ(db::orderInfo(3).asInteger(), 0);  // natural order in force
  db::goTop();
  EXPECT_EQ(db::recno(), 1u);
  ASSERT_EQ(db::ordListClear(), 0);
  EXPECT_EQ(db::orderInfo(5, Value::integer(1)).asString(), "LAST");  // kept
  // A second file: its numbers follow the structural index's.
  ASSERT_EQ(db::ordCreate("OTHER", "", "FIRST", false), 0);
  auto* a = db::currentWorkArea();
  EXPECT_GE(a->orderCount, 2);
  EXPECT_EQ(db::orderInfo(7).asString(), "OTHER.OBX");
  expectClean();
  // Destroying the only tag of a file deletes it.
  ASSERT_EQ(db::ordDestroy(Value::string("OTHER")), 0);
  EXPECT_FALSE(fileio::exists("OTHER.OBX"));
}

TEST_F(OrbobxTest, ProcessesShareTableAndTags) {
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  ASSERT_EQ(db::ordCreate("", "BOTH", "LAST+FIRST"), 0);
  // Closed before the fork so that no child inherits an open work area; each opens the table for
  // itself.
  db::closeAll();
  const int kProcs = 3, kEach = 150;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      int bad = 0;
      if (db::useArea("ORBOBX", "PEOPLE", "", true) != 0) _exit(3);
      for (int i = 0; i < kEach; ++i) {
        if (db::append() != 0) { bad++; continue; }
        // 37 and 150 share no factor, so each process writes 150 different names out of order, and
        // the P0_, P1_, P2_ prefixes keep processes apart.
        std::string last = "P" + std::to_string(p) + "_" + std::to_string((i * 37) % kEach);
        db::fieldPut("LAST", Value::string(last));
        db::fieldPut("FIRST", Value::string(std::to_string(i)));
        db::fieldPut("AGE", Value::number(i % 50, 3));
        // True at i = 4, 9, 14 and so on: 30 times per process the child commits and gives up its
        // locks, letting the others in between batches.
        if (i % 5 == 4) {
          // Edit an earlier own record.
          db::commit();
          db::dbUnlock();
        }
      }
      db::commit();
      db::dbUnlock();
      db::closeAll();
      // _exit skips the test framework's cleanup and the destructors, which belong to the parent.
      // Status 3 means the open failed, 1 that some append did.
      _exit(bad ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::reccount(), static_cast<std::uint32_t>(kProcs * kEach));
  expectClean();
  ASSERT_EQ(db::ordSetFocus(Value::string("BOTH")), 0);
  // Three times 150 gives 450 keys; a lost or doubled key would change the length of the walk.
  EXPECT_EQ(walk().size(), static_cast<std::size_t>(kProcs * kEach));
}

}  // namespace
}  // namespace orb
