/*
 * Tests OB_ROLLBAC, which drops pending changes to an area's current record and brings back the
 * stored values. Each test builds T and rolls back, then looks at the fields and, where it
 * matters, at index and memo soundness through expectClean or at the bytes on disk. The argument
 * picks the area: none means the current one, 0 adds its related children, and another number
 * names an area.
 */
#include "driver/errors.h"
#include "services_fixture.h"

namespace orb::test {
namespace {

class RollbackTest : public ServicesTest {
 protected:
  // Whole contents of table, index and memo files, so a single changed byte makes two snapshots
  // differ. Take them while T is closed.
  struct Files {
    std::vector<std::uint8_t> dbf, obx, obt;
    bool operator==(const Files&) const = default;
  };
  Files files() const { return {bytes("T.DBF"), bytes("T.OBX"), bytes("T.OBT")}; }
  static bool rollback(std::vector<Value> args = {}) { return call("OB_ROLLBAC", std::move(args)).asLogical(); }
};

TEST_F(RollbackTest, EditedRecordReadsAsStoredAndNothingIsWritten) {
  makeTable();
  const Files before = files();
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("NAME")), 0);
  ASSERT_EQ(db::goTo(2), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("ZED")), 0);
  ASSERT_EQ(db::fieldPut("AGE", Value::integer(1)), 0);
  ASSERT_EQ(db::deleteRecord(), 0);
  EXPECT_TRUE(rollback());
  EXPECT_EQ(driver::lastError(), 0);
  EXPECT_EQ(db::fieldGet("NAME").asString(), "BOB       ");
  EXPECT_EQ(db::fieldGet("AGE").asInteger(), 40);
  EXPECT_FALSE(db::deleted());
  // Moving away would write a record still marked as changed, and the checks below would then show
  // it.
  ASSERT_EQ(db::goTop(), 0);
  expectClean();
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_TRUE(files() == before);
}

// A memo assignment has written the memo file already: it stands, while the
// other fields return to their stored values.
TEST_F(RollbackTest, MemoAssignmentsStandAndTheMemoFileStaysSound) {
  makeTable();
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(db::goTo(1), 0);
  ASSERT_EQ(db::fieldPut("NOTES", Value::string(std::string(300, 'a'))), 0);
  ASSERT_EQ(db::goTo(1), 0);
  ASSERT_EQ(db::fieldPut("NOTES", Value::string("short")), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("ZED")), 0);
  EXPECT_TRUE(rollback());
  EXPECT_EQ(db::fieldGet("NAME").asString(), "ANN       ");
  EXPECT_EQ(db::fieldGet("NOTES").asString(), "short");
  // The freed blocks of the long value are reused without harm.
  ASSERT_EQ(db::goTo(2), 0);
  ASSERT_EQ(db::fieldPut("NOTES", Value::string(std::string(200, 'b'))), 0);
  ASSERT_EQ(db::goTo(1), 0);
  // Had the new value taken a block that record 1 still refers to, this would no longer read
  // "short".
  EXPECT_EQ(db::fieldGet("NOTES").asString(), "short");
  expectClean();
}

TEST_F(RollbackTest, AppendedRecordKeepsItsBlankContentsAndItsKeys) {
  makeTable();
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("NEW")), 0);
  ASSERT_EQ(db::fieldPut("AGE", Value::integer(7)), 0);
  EXPECT_TRUE(rollback());
  // The append itself is not undone: three records have become four, and the stored form of the
  // new one is blank.
  EXPECT_EQ(db::reccount(), 4u);
  EXPECT_EQ(db::fieldGet("NAME").asString(), std::string(10, ' '));
  ASSERT_EQ(db::goTop(), 0);
  expectClean();
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(db::goTo(4), 0);
  EXPECT_EQ(db::fieldGet("NAME").asString(), std::string(10, ' '));
  expectClean();
  // 130 header bytes, four records of 24 bytes (delete flag 1, NAME 10, AGE 3, memo reference 10)
  // and one closing byte make 227. A record written twice would add another 24.
  EXPECT_EQ(bytes("T.DBF").size(), 32u * 3 + 34 + 4u * 24 + 1);
}

TEST_F(RollbackTest, ParentWithRelatedChildrenAndTheAreaArgument) {
  makeTable();
  ASSERT_EQ(db::createTable("C", {db::field("NAME", 'C', 10), db::field("QTY", 'N', 4)}, "ORBOBX"), 0);
  db::select(2);
  ASSERT_EQ(db::useArea("ORBOBX", "C"), 0);
  for (const char* n : {"ANN", "BOB"}) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("NAME", Value::string(n)), 0);
    ASSERT_EQ(db::fieldPut("QTY", Value::integer(5)), 0);
  }
  ASSERT_EQ(db::ordCreate("C", "NAME", "NAME"), 0);
  ASSERT_EQ(db::closeArea(), 0);
  const std::vector<std::uint8_t> childBefore = bytes("C.DBF");
  ASSERT_EQ(db::useArea("ORBOBX", "C"), 0);
  // The relation looks up the parent's NAME in the child's controlling order, so the focus has to
  // be set here. Going to record 2 of T then brings the child to BOB.
  ASSERT_EQ(db::ordSetFocus(Value::string("NAME")), 0);
  db::select(1);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(db::setRelation("C", "NAME"), 0);
  ASSERT_EQ(db::goTo(2), 0);
  // Leaves a pending change in parent and child, and returns to area 1 so that the rollback starts
  // from the parent.
  auto editBoth = [] {
    ASSERT_EQ(db::fieldPut("AGE", Value::integer(1)), 0);
    db::select(2);
    ASSERT_EQ(db::fieldGet("NAME").asString(), "BOB       ");
    ASSERT_EQ(db::fieldPut("QTY", Value::integer(99)), 0);
    db::select(1);
  };
  // The current area alone: the child keeps its change.
  editBoth();
  EXPECT_TRUE(rollback());
  EXPECT_EQ(db::fieldGet("AGE").asInteger(), 40);
  db::select(2);
  EXPECT_EQ(db::fieldGet("QTY").asInteger(), 99);
  EXPECT_TRUE(rollback({Value::integer(2)}));  // the child by its number
  EXPECT_EQ(db::fieldGet("QTY").asInteger(), 5);
  db::select(1);
  // 0: the current area with its children.
  editBoth();
  EXPECT_TRUE(rollback({Value::integer(0)}));
  EXPECT_EQ(db::fieldGet("AGE").asInteger(), 40);
  db::select(2);
  EXPECT_EQ(db::fieldGet("QTY").asInteger(), 5);
  expectClean();
  db::closeAll();
  EXPECT_EQ(bytes("C.DBF"), childBefore);
}

// An unchanged record counts as success, while an area without a table is a failure, whether it is
// given by number or is the current one.
TEST_F(RollbackTest, NothingToUndoAndAreasThatAreNotTables) {
  makeTable();
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_TRUE(rollback());  // a clean record: nothing to undo, still true
  EXPECT_EQ(db::fieldGet("NAME").asString(), "ANN       ");
  EXPECT_FALSE(rollback({Value::integer(7)}));
  EXPECT_EQ(driver::lastError(), driver::kLastNoTable);
  EXPECT_FALSE(rollback({Value::integer(9999)}));
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_FALSE(rollback());
  EXPECT_EQ(driver::lastError(), driver::kLastNoTable);
}

}  // namespace
}  // namespace orb::test
