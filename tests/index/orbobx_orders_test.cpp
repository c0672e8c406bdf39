// Order management across several index files, expression texts as stored,
// and the index driver's part of the table lifecycle: newArea, the missing
// structural index (690) and its retry, pack and zap, the last-error code,
// sort, and GETFUNCTABLE handing the finished table to Q7INIT.
#include <filesystem>

#include "driver/errors.h"
#include "driver/obdbf.h"
#include "host/api.h"
#include "host/db_commands.h"
#include "host/registry.h"
#include "host/symbols.h"
#include "host/workarea.h"
#include "index/obx_format.h"
#include "memo/memo.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

class Orders : public IndexDriverTest {
 protected:
  void SetUp() override {
    IndexDriverTest::SetUp();
    ASSERT_EQ(db::createTable("PEOPLE", {db::field("LAST", 'C', 12), db::field("FIRST", 'C', 8),
                                         db::field("AGE", 'N', 3)}),
              0);
    ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
    const char* last[] = {"SMITH", "ADAMS", "JONES", "BAKER", "ZED", "MILLS", "COOK", "HILL", "EVANS", "LEE"};
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut("LAST", Value::string(last[i])), 0);
      ASSERT_EQ(db::fieldPut("FIRST", Value::string(std::string(1, static_cast<char>('J' - i)))), 0);
      ASSERT_EQ(db::fieldPut("AGE", Value::number(30 + (i * 7) % 10, 3)), 0);
    }
  }
  static std::int64_t orderNumber(const char* tag) { return db::orderInfo(3, Value::string(tag)).asInteger(); }
};

TEST_F(Orders, OrderInfoEightNeedsNoOrder) {
  EXPECT_EQ(db::currentWorkArea()->orderCount, 0);
  EXPECT_EQ(db::orderInfo(8).asString(), ".OBX");
  EXPECT_EQ(db::orderInfo(5).asString(), "");
  EXPECT_EQ(db::orderInfo(3).asInteger(), 0);
}

TEST_F(Orders, OrderNumbersRunAcrossFilesInOpeningOrder) {
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  ASSERT_EQ(db::ordCreate("B1", "F1", "FIRST"), 0);
  ASSERT_EQ(db::ordCreate("B1", "F2", "FIRST+LAST"), 0);
  ASSERT_EQ(db::ordCreate("B2", "G1", "LAST+FIRST"), 0);
  ASSERT_EQ(db::ordListClear(), 0);
  EXPECT_EQ(db::currentWorkArea()->orderCount, 2);  // the structural index stays
  // The first file added while no order controls: its first tag controls.
  ASSERT_EQ(db::ordListAdd("B1"), 0);
  EXPECT_EQ(db::orderInfo(5).asString(), "F1");
  // A second file keeps the controlling order.
  ASSERT_EQ(db::ordListAdd("b2.obx"), 0);
  EXPECT_EQ(db::orderInfo(5).asString(), "F1");
  EXPECT_EQ(orderNumber("LAST"), 1);
  EXPECT_EQ(orderNumber("AGE"), 2);
  EXPECT_EQ(orderNumber("F1"), 3);
  EXPECT_EQ(orderNumber("F2"), 4);
  EXPECT_EQ(orderNumber("G1"), 5);
  EXPECT_EQ(db::orderInfo(7, Value::integer(5)).asString(), "B2.OBX");
  EXPECT_EQ(db::orderInfo(5, Value(), "B2").asString(), "G1");  // a file alone: its first tag
  ASSERT_EQ(db::ordSetFocus(Value::integer(5)), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{2, 4, 7, 9, 8, 3, 10, 6, 1, 5}));
  // Destroying one of two tags: the file keeps its length, later numbers move down.
  ASSERT_EQ(db::ordSetFocus(Value::string("F2")), 0);
  const auto b1Size = std::filesystem::file_size(path("B1.OBX"));
  ASSERT_EQ(db::ordDestroy(Value::string("F1")), 0);
  EXPECT_EQ(std::filesystem::file_size(path("B1.OBX")), b1Size);
  EXPECT_EQ(orderNumber("F2"), 3);
  EXPECT_EQ(orderNumber("G1"), 4);
  EXPECT_EQ(db::orderInfo(5).asString(), "F2");  // the controlling order followed its slot
  // Destroying the only tag of a file deletes the file.
  ASSERT_EQ(db::ordDestroy(Value::string("G1")), 0);
  EXPECT_FALSE(std::filesystem::exists(path("B2.OBX")));
  EXPECT_EQ(db::currentWorkArea()->orderCount, 3);
  expectClean();
  // An unknown name: 1050 with retry allowed, nothing destroyed.
  errors.clear();
  EXPECT_NE(db::ordDestroy(Value::string("NOPE")), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, 1050);
  EXPECT_EQ(errors[0].genCode, gen::kNoOrder);
  EXPECT_TRUE(errors[0].canRetry());
  EXPECT_EQ(db::currentWorkArea()->orderCount, 3);
}

TEST_F(Orders, ExpressionTextsAreStoredNormalised) {
  // OBCHAR(n) as a plain function giving n blanks is enough to compile the key.
  ASSERT_TRUE(registerFunction("OBCHAR", [](HostCall& c) { c.retString(std::string(c.getLong(1), ' ')); }));
  ASSERT_EQ(db::ordCreate("", "OBC", "obchar(  10 )"), 0);
  ASSERT_EQ(db::ordCreate("", "MIX", "last  +  'a  b'+\"c  d\"", false, "age  >  3 .and.  first # 'x  y'"), 0);
  unregisterFunction("OBCHAR");
  EXPECT_EQ(db::orderInfo(2, Value::string("OBC")).asString(), "OBCHAR( 10 )");
  EXPECT_EQ(db::orderInfo(2, Value::string("MIX")).asString(), "LAST + 'a  b'+\"c  d\"");
  EXPECT_EQ(db::orderInfo(1, Value::string("MIX")).asString(), "AGE > 3 .AND. FIRST # 'x  y'");
  // The file holds the normalised texts.
  ASSERT_EQ(db::commit(), 0);
  const auto b = bytes("PEOPLE.OBX");
  const std::uint32_t obc = obx::get32(&b[obx::kDirectory + obx::kDirHeaderPage]);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[obc + obx::kTagKeyText]), "OBCHAR( 10 )");
  const std::uint32_t mix = obx::get32(&b[obx::kDirectory + obx::kDirEntrySize + obx::kDirHeaderPage]);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[mix + obx::kTagForText]), "AGE > 3 .AND. FIRST # 'x  y'");
}

TEST_F(Orders, PackAndZapCutTheTableAndRebuildTheTags) {
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  for (std::uint32_t r : {2u, 5u, 6u, 9u}) {
    ASSERT_EQ(db::goTo(r), 0);
    ASSERT_EQ(db::deleteRecord(), 0);
  }
  WorkArea* a = db::currentWorkArea();
  const std::uint64_t head = a->headerLength, len = a->recordLength;
  driver::setLastError(634);
  ASSERT_EQ(db::pack(), 0);
  EXPECT_EQ(driver::lastError(), 0);
  EXPECT_EQ(db::reccount(), 6u);
  EXPECT_EQ(std::filesystem::file_size(path("PEOPLE.DBF")), head + 6 * len + 1);
  expectClean();
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
  // SMITH JONES BAKER COOK HILL LEE, renumbered 1..6.
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{3, 4, 5, 2, 6, 1}));
  driver::setLastError(634);
  ASSERT_EQ(db::zap(), 0);
  EXPECT_EQ(driver::lastError(), 0);
  EXPECT_EQ(std::filesystem::file_size(path("PEOPLE.DBF")), head + 1);
  EXPECT_TRUE(walk().empty());
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("LAST", Value::string("NEW")), 0);
  ASSERT_EQ(db::commit(), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1}));
  expectClean();
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_EQ(std::filesystem::file_size(path("PEOPLE.DBF")), head + len + 1);
  // Shared: refused, nothing changes.
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  errors.clear();
  EXPECT_NE(db::zap(), 0);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].subCode, driver::kErrShared);
  EXPECT_EQ(db::reccount(), 1u);
}

TEST_F(Orders, LastErrorIsClearedOnEntryOfOpenCloseAndSort) {
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  driver::setLastError(634);
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_EQ(driver::lastError(), 0);
  driver::setLastError(634);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(driver::lastError(), 0);
  // No structural index is no error either.
  ASSERT_EQ(db::closeArea(), 0);
  std::filesystem::remove(path("PEOPLE.OBX"));
  driver::setLastError(634);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(driver::lastError(), 0);
  EXPECT_EQ(db::currentWorkArea()->orderCount, 0);
  driver::setLastError(634);
  ASSERT_EQ(db::sortTo("SORTED", {{"LAST"}}, ScopeInfo{}), 0);
  EXPECT_EQ(driver::lastError(), 0);
}

TEST_F(Orders, SortRunsInNaturalOrderUnlessAskedToKeepTheOrder) {
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ScopeInfo next2;
  next2.next = 2;
  auto sortedLasts = [&](const char* file) {
    EXPECT_EQ(db::goTop(), 0);  // ADAMS, record 2
    EXPECT_EQ(db::sortTo(file, {{"AGE"}}, next2), 0);
    const std::uint16_t here = db::currentArea();
    EXPECT_EQ(db::useArea("ORBOBX", file, "", false, false, true), 0);
    std::vector<std::string> out;
    for (db::goTop(); !db::eof(); db::skip()) {
      std::string s = db::fieldGet("LAST").asString();
      out.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
    }
    db::closeArea();
    db::select(here);
    return out;
  };
  // Natural order: records 2 and 3 (ADAMS 37, JONES 34).
  EXPECT_EQ(sortedLasts("NAT"), (std::vector<std::string>{"JONES", "ADAMS"}));
  EXPECT_EQ(db::orderInfo(5).asString(), "LAST");  // restored
  orbobx::driverSettings().keepOrder = true;
  // Order LAST: ADAMS 37, BAKER 31.
  EXPECT_EQ(sortedLasts("KEPT"), (std::vector<std::string>{"BAKER", "ADAMS"}));
  EXPECT_FALSE(orbobx::driverSettings().keepOrder);  // used once
}

TEST_F(Orders, NewAreaPointsAtTheMemoInterface) {
  EXPECT_EQ(db::currentWorkArea()->memoInterface, &memo::memoInterface());
  ASSERT_EQ(db::createTable("NOTES", {db::field("NAME", 'C', 8), db::field("BODY", 'M')}), 0);
  static int loads = 0;
  static int flag = -1;
  MemoInterface mine = driver::defaultMemoInterface();
  mine.loadHeader = [](WorkArea*, int createFlag) {
    ++loads;
    flag = createFlag;
    return 0;
  };
  orbobx::setMemoInterface(&mine);
  ASSERT_EQ(db::useArea("ORBOBX", "NOTES", "", false, false, true), 0);
  EXPECT_EQ(db::currentWorkArea()->memoInterface, &mine);
  EXPECT_EQ(loads, 1);  // the index driver's open loads the memo header
  EXPECT_EQ(flag, 1);
  db::closeArea();
  orbobx::setMemoInterface(nullptr);
  EXPECT_EQ(orbobx::memoInterface(), &memo::memoInterface());
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

// A table file cut short behind the driver's back: the build must fail with
// a read error rather than leave an index of only the readable records.
TEST_F(Orders, BuildFailsWhenTheTableFileIsShort) {
  ASSERT_EQ(db::commit(), 0);
  WorkArea* a = db::currentWorkArea();
  const auto cut = a->headerLength + 4 * a->recordLength;
  std::filesystem::resize_file(path("PEOPLE.DBF"), cut);
  errors.clear();
  EXPECT_NE(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().subCode, 1010);
  EXPECT_EQ(errors.back().genCode, gen::kRead);
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

TEST_F(Orders, KeysThatWriteAreRefusedAtCreation) {
  errors.clear();
  EXPECT_NE(db::ordCreate("", "BAD", "STR(FIELDPUT(3, 1))"), 0);
  EXPECT_NE(db::ordCreate("", "BAD", "LAST", false, "(AGE := 1) > 0"), 0);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].subCode, 1026);
  // Nothing was written to the table.
  db::goTop();
  EXPECT_EQ(db::fieldGet("AGE").asInteger(), 30);
}

}  // namespace
}  // namespace orb::test
