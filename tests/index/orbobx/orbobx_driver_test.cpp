// ORBOBX over OBDBF: INDEX ON, navigation through the order, key upkeep on
// edits and appends, order management, and several processes editing and
// appending one shared table with three open tags.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "host/api/api.h"
#include "host/rdd/areas.h"
#include "host/core/error.h"
#include "index/orbobx/orbobx.h"
#include "orbobx_fixture.h"

namespace orb {
namespace {

class OrbobxTest : public test::IndexDriverTest {
 protected:
  void SetUp() override {
    IndexDriverTest::SetUp();
    ASSERT_EQ(db::createTable("PEOPLE", {db::field("LAST", 'C', 12), db::field("FIRST", 'C', 8),
                                         db::field("AGE", 'N', 3), db::field("MARRIED", 'L')},
                              "ORBOBX"),
              0);
    ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  }
  void add(const std::string& last, const std::string& first, int age, bool married) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("LAST", Value::string(last)), 0);
    ASSERT_EQ(db::fieldPut("FIRST", Value::string(first)), 0);
    ASSERT_EQ(db::fieldPut("AGE", Value::number(age, 3)), 0);
    ASSERT_EQ(db::fieldPut("MARRIED", Value::logical(married)), 0);
  }
};

TEST_F(OrbobxTest, IndexOnSeekSkipAndUpkeep) {
  const char* names[] = {"SMITH", "JONES", "SMART", "ADAMS", "SMITH", "BAKER", "ZED", "JONES"};
  for (int i = 0; i < 8; ++i) add(names[i], "X", 20 + i, i % 2);
  ASSERT_EQ(db::ordCreate("", "LAST", "last"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE", false, "MARRIED"), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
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
  for (int i = 0; i < 300; ++i) add("N" + std::to_string(i * 7919 % 300), "F", i % 90, i % 3 == 0);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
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

// Several processes append to one shared table with three tags and change
// keys of their own earlier records under RLOCK. Each process checks its
// changed keys at once through a tag; at the end every tag holds exactly
// the keys of the table and every process's records.
TEST_F(OrbobxTest, ProcessesEditAndAppendUnderThreeTags) {
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  ASSERT_EQ(db::ordCreate("", "BOTH", "LAST+FIRST"), 0);
  db::closeAll();
  const int kProcs = 4, kEach = 120;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      int bad = 0;
      if (db::useArea("ORBOBX", "PEOPLE", "", true) != 0) _exit(3);
      std::vector<std::uint32_t> mine;
      auto tag = [](int p, int i) { return "P" + std::to_string(p) + "_" + std::to_string(1000 + i); };
      for (int i = 0; i < kEach; ++i) {
        if (db::append() != 0) { bad++; continue; }
        db::fieldPut("LAST", Value::string(tag(p, i)));
        db::fieldPut("FIRST", Value::string("A"));
        db::fieldPut("AGE", Value::number(i % 50, 3));
        if (db::commit() != 0) bad++;
        mine.push_back(db::recno());
        if (i % 3 != 2) continue;
        // Change the keys of an earlier own record.
        const std::uint32_t r = mine[(i * 7) % mine.size()];
        std::string last = tag(p, i) + "E";
        if (db::goTo(r) != 0 || !db::rlock()) { bad++; continue; }
        db::fieldPut("LAST", Value::string(last));
        db::fieldPut("FIRST", Value::string("E"));
        db::fieldPut("AGE", Value::number(100 + i % 50, 3));
        if (db::commit() != 0) bad++;
        db::dbUnlock();
        db::ordSetFocus(Value::string("LAST"));
        if (!db::seek(Value::string(last)) || db::recno() != r) bad++;
        db::ordSetFocus(Value::string("BOTH"));
        if (!db::seek(Value::string(last)) || db::recno() != r) bad++;
        db::ordSetFocus(Value::integer(0));
      }
      db::dbUnlock();
      db::closeAll();
      _exit(bad ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  }
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::reccount(), static_cast<std::uint32_t>(kProcs * kEach));
  expectClean();
  int edited = 0;
  for (const char* t : {"LAST", "AGE", "BOTH"}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(db::ordSetFocus(Value::string(t)), 0);
    std::vector<int> perProcess(kProcs);
    for (std::uint32_t r : walk()) {
      ASSERT_EQ(db::goTo(r), 0);
      std::string last = db::fieldGet("LAST").asString();
      int p = last[1] - '0';
      ASSERT_TRUE(last[0] == 'P' && p >= 0 && p < kProcs) << last;
      perProcess[p]++;
      if (std::string(t) == "LAST") edited += db::fieldGet("FIRST").asString()[0] == 'E';
    }
    EXPECT_EQ(perProcess, std::vector<int>(kProcs, kEach));
  }
  EXPECT_GT(edited, kProcs * 10);
}

// A process that holds a position in a tag sees the key another process
// added in between once the change counter has moved.
TEST_F(OrbobxTest, HeldPositionSeesAnotherProcessesNewKey) {
  add("BROWN", "A", 1, false);
  add("DAVIS", "A", 2, false);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  db::closeAll();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    close(go[1]);
    if (read(go[0], &c, 1) != 1) _exit(2);
    if (db::useArea("ORBOBX", "PEOPLE", "", true) != 0 || db::append() != 0) _exit(3);
    db::fieldPut("LAST", Value::string("CLARK"));
    db::commit();
    db::closeAll();
    _exit(0);
  }
  close(go[0]);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
  ASSERT_TRUE(db::seek(Value::string("BROWN")));
  ASSERT_EQ(db::skip(1), 0);  // DAVIS: its page is cached now
  ASSERT_EQ(db::recno(), 2u);
  ASSERT_EQ(db::skip(-1), 0);
  ASSERT_EQ(db::recno(), 1u);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_EQ(db::skip(1), 0);
  EXPECT_EQ(db::recno(), 3u);  // CLARK, between the two
  ASSERT_EQ(db::skip(1), 0);
  EXPECT_EQ(db::recno(), 2u);
  ASSERT_EQ(db::skip(-2), 0);
  EXPECT_EQ(db::recno(), 1u);
}

}  // namespace
}  // namespace orb
