// Conditional, restricted, sub-index and custom tags: what the pending
// conditions of _OBCONDSET make a build hold, the tag flags they leave, and
// how record changes keep each kind of tag.
#include <algorithm>
#include <set>

#include "key_functions_fixture.h"

namespace orb::test {
namespace {

const std::vector<int> kSalaries = {5000, 12000, 8000, 15000, 3000, 9000, 20000, 7000, 11000, 6000};

class Conditions : public KeyFunctionsTest {
 protected:
  void SetUp() override {
    KeyFunctionsTest::SetUp();
    makeStaff(kSalaries);
  }
  static std::set<std::uint32_t> setOf(const std::vector<std::uint32_t>& v) { return {v.begin(), v.end()}; }
  static void setSalary(std::uint32_t rec, int salary) {
    ASSERT_EQ(db::goTo(rec), 0);
    ASSERT_EQ(db::fieldPut("SALARY", Value::integer(salary)), 0);
    ASSERT_EQ(db::commit(), 0);
  }
};

TEST_F(Conditions, ForTagLosesAndRegainsKeysAsTheSalaryMoves) {
  ASSERT_TRUE(ev("_OBCONDSET('SALARY < 10000')").asLogical());
  ASSERT_EQ(db::ordCreate("", "LOW", "NAME"), 0);
  EXPECT_EQ(db::orderInfo(1).asString(), "SALARY < 10000");
  EXPECT_EQ(tagFlags("STAFF.OBX", "LOW"), 0);  // a FOR condition alone is no restriction
  EXPECT_EQ(setOf(records()), (std::set<std::uint32_t>{1, 3, 5, 6, 8, 10}));
  struct Move {
    std::uint32_t record;
    int salary;
    bool inTag;
  } moves[] = {
      {1, 10000, false},  // raised to the limit: the key goes
      {1, 9999, true},    // lowered again: back
      {2, 9000, true},    // enters
      {3, 8500, true},    // stays (same key)
      {3, 25000, false},  // leaves
      {7, 20001, false},  // outside before and after
  };
  for (const Move& m : moves) {
    setSalary(m.record, m.salary);
    const auto in = setOf(records());
    EXPECT_EQ(in.count(m.record) == 1, m.inTag) << "record " << m.record << " salary " << m.salary;
    expectClean();
  }
}

TEST_F(Conditions, SubIndexOverAScopedOrderHoldsTheScopeThatPassesTheFor) {
  ASSERT_EQ(db::ordCreate("", "SAL", "SALARY"), 0);
  ev("OB_SETSCOP(0, 6000)");
  ev("OB_SETSCOP(1, 12000)");
  ASSERT_TRUE(ev("_OBCONDSET(\"LEFT(NAME, 2) != 'N1'\", , , , , , , , , , , , , .T.)").asLogical());
  ASSERT_EQ(db::ordCreate("", "SUB", "NAME"), 0);
  EXPECT_EQ(db::orderInfo(5).asString(), "SUB");
  EXPECT_EQ(tagFlags("STAFF.OBX", "SUB"), obx::kTagRestricted);
  EXPECT_EQ(setOf(records()), (std::set<std::uint32_t>{2, 3, 6, 8, 9}));
  expectClean();
  // Records changed later enter or leave by the FOR condition alone: record
  // 5 was outside the scope; a new key passes the FOR and enters.
  ASSERT_EQ(db::goTo(5), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("M5")), 0);
  ASSERT_EQ(db::commit(), 0);
  EXPECT_EQ(setOf(records()).count(5), 1u);
  expectClean();
  // A rebuild without new conditions: every record that passes the FOR.
  ASSERT_EQ(db::ordListRebuild(), 0);
  EXPECT_EQ(setOf(recordsOf("SUB")), (std::set<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  expectClean();
}

TEST_F(Conditions, RecordScopesWithoutAnOrderWalkRecordNumbers) {
  struct Case {
    const char* condset;
    std::uint32_t current;  // the record the area is on before the build
    std::vector<std::uint32_t> expected;
  } cases[] = {
      // WHILE from the start record, to the first record where it is false.
      {"_OBCONDSET(, , , {|| SALARY < 16000}, , , 2)", 1, {2, 3, 4, 5, 6}},
      {"_OBCONDSET(, , , , , , 4, 3)", 1, {4, 5, 6}},                    // NEXT 3 from 4
      {"_OBCONDSET(, , , , , , , , 7)", 1, {7}},                         // RECORD 7
      {"_OBCONDSET(, , , , , , , 2, 7)", 1, {7, 8}},                     // RECORD 7 with NEXT 2
      {"_OBCONDSET(, , , , , , 8, , , .T.)", 1, {8, 9, 10}},             // REST from 8
      {"_OBCONDSET(, , , , , , , , , .T.)", 9, {9, 10}},                 // REST from the current record
      {"_OBCONDSET('SALARY > 8000', , , , , , 3, 4)", 1, {4, 6}},        // NEXT 4 from 3 with a FOR
      {"_OBCONDSET(, , , , , , 9, 5)", 1, {9, 10}},                      // NEXT beyond the end
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = "R" + std::to_string(++n);
    ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
    ASSERT_EQ(db::goTo(c.current), 0);
    ASSERT_TRUE(ev(c.condset).asLogical()) << c.condset;
    ASSERT_EQ(db::ordCreate("", tag, "NAME"), 0) << c.condset;
    std::vector<std::uint32_t> got = records();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.condset;
    EXPECT_EQ(tagFlags("STAFF.OBX", tag), obx::kTagRestricted) << c.condset;
  }
  expectClean();
}

TEST_F(Conditions, NextWithAControllingOrderWalksIndexOrder) {
  ASSERT_EQ(db::ordCreate("", "SAL", "SALARY"), 0);
  ASSERT_EQ(db::goTo(6), 0);  // 9000: then 11000 (9) and 12000 (2)
  ASSERT_TRUE(ev("_OBCONDSET(, , , , , , RECNO(), 3)").asLogical());
  ASSERT_EQ(db::ordCreate("", "NEXT3", "NAME"), 0);
  EXPECT_EQ(setOf(records()), (std::set<std::uint32_t>{6, 9, 2}));
  // WHILE over the controlling order from the current record.
  ASSERT_EQ(db::ordSetFocus(Value::string("SAL")), 0);
  ASSERT_EQ(db::goTo(8), 0);  // 7000, 8000, 9000, 11000, 12000, 15000 | 20000
  ASSERT_TRUE(ev("_OBCONDSET(, , , {|| SALARY < 16000}, , , RECNO())").asLogical());
  ASSERT_EQ(db::ordCreate("", "WHILE", "NAME"), 0);
  EXPECT_EQ(setOf(records()), (std::set<std::uint32_t>{8, 3, 6, 9, 2, 4}));
  expectClean();
}

TEST_F(Conditions, CustomTagsStartEmpty) {
  // Custom without FOR: 0x05, nothing indexed, appends add nothing.
  ASSERT_TRUE(ev("_OBCONDSET(, , , , , , , , , , , , , , .T.)").asLogical());
  ASSERT_EQ(db::ordCreate("", "CUST", "NAME"), 0);
  EXPECT_EQ(tagFlags("STAFF.OBX", "CUST"), obx::kTagRestricted | obx::kTagCustomNoFor);
  EXPECT_TRUE(records().empty());
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("NEW")), 0);
  ASSERT_EQ(db::commit(), 0);
  EXPECT_TRUE(recordsOf("CUST").empty());
  // An edited record whose key changes takes its new key.
  ASSERT_EQ(db::goTo(3), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("RENAMED")), 0);
  ASSERT_EQ(db::commit(), 0);
  EXPECT_EQ(recordsOf("CUST"), (std::vector<std::uint32_t>{3}));
  expectClean();
  // Custom with a FOR condition: 0x01, empty too.
  ASSERT_TRUE(ev("_OBCONDSET('SALARY > 0', , , , , , , , , , , , , , .T.)").asLogical());
  ASSERT_EQ(db::ordCreate("", "CUSTFOR", "NAME"), 0);
  EXPECT_EQ(tagFlags("STAFF.OBX", "CUSTFOR"), obx::kTagRestricted);
  EXPECT_TRUE(records().empty());
}

TEST_F(Conditions, FreeFormatTagIsUntouchedByRecordChanges) {
  ASSERT_EQ(db::ordCreate("", "WORDS", "obchar(  15 )"), 0);
  EXPECT_EQ(db::orderInfo(2).asString(), "OBCHAR( 15 )");
  EXPECT_EQ(tagFlags("STAFF.OBX", "WORDS"), obx::kTagRestricted | obx::kTagFreeFormat | obx::kTagCustom);
  EXPECT_TRUE(records().empty());
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("NEW")), 0);
  ASSERT_EQ(db::goTo(2), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("EDITED")), 0);
  ASSERT_EQ(db::commit(), 0);
  EXPECT_TRUE(recordsOf("WORDS").empty());
  expectClean();
}

TEST_F(Conditions, EvalBlockRunsEveryNRecordsAndCanStopTheBuild) {
  expr::setVariable("CALLS", Value::integer(0));
  expr::setVariable("SEEN", Value::string(""));
  expr::setVariable("STEP", Value::integer(0));
  ASSERT_TRUE(ev("_OBCONDSET(, , , , {|| CALLS := CALLS + 1, SEEN := SEEN + STR(OB_KEYSINC(), 3), "
                 "STEP := OB_STEP(), .T.}, 3)").asLogical());
  ASSERT_EQ(db::ordCreate("", "ALL", "NAME"), 0);
  // Once before, after records 3, 6 and 9, once after.
  EXPECT_EQ(num("CALLS"), 5);
  EXPECT_EQ(ev("SEEN").asString(), "  0  3  6  9 10");
  EXPECT_EQ(num("STEP"), 3);
  EXPECT_EQ(records().size(), 10u);
  EXPECT_EQ(num("OB_KEYSINC()"), 0);  // outside a build
  EXPECT_EQ(ev("OB_I_TAGNA()").asString(), "");

  // A false answer ends the walk with the keys so far and leaves -999.
  expr::setVariable("CALLS", Value::integer(0));
  ASSERT_TRUE(ev("_OBCONDSET(, , , , {|| CALLS := CALLS + 1, CALLS < 3}, 2)").asLogical());
  ASSERT_EQ(db::ordCreate("", "PART", "NAME"), 0);
  EXPECT_EQ(records().size(), 4u);  // records 1..4: the block said no after record 4
  EXPECT_EQ(num("CALLS"), 4);       // before, after 2, after 4, after the walk
  EXPECT_EQ(lastError(), static_cast<std::uint16_t>(-999));
  EXPECT_EQ(tagFlags("STAFF.OBX", "PART"), obx::kTagRestricted);  // a subset: records may lack keys
  expectClean();
  // A reindex runs the pending EVAL block for each tag, with OB_ISREIND set.
  expr::setVariable("SEEN", Value::string(""));
  ASSERT_TRUE(ev("_OBCONDSET(, , , , {|| SEEN := SEEN + IIF(OB_ISREIND(), 'R', 'r') + OB_I_TAGNA() + ' ', .T.}, 100)")
                  .asLogical());
  ASSERT_EQ(db::ordListRebuild(), 0);
  EXPECT_EQ(ev("SEEN").asString(), "RALL RALL RPART RPART ");
  EXPECT_FALSE(ev("OB_ISREIND()").asLogical());
  EXPECT_EQ(recordsOf("PART").size(), 10u);  // rebuilt whole
}

TEST_F(Conditions, FileOptionsAndObeyOrder) {
  ASSERT_EQ(db::ordCreate("", "SAL", "SALARY"), 0);
  ASSERT_EQ(db::ordCreate("OTHER", "NAME", "NAME"), 0);  // a second file; replaces the list
  auto isOpen = [](const char* tag) { return db::orderInfo(3, Value::string(tag)).asInteger() != 0; };
  // Tag mode with a file name puts the tag into that file; ADDITIVE keeps
  // the other files open.
  ASSERT_TRUE(ev("_OBCONDSET(, , , , , , , , , , , .T., 'third', , , , .T.)").asLogical());
  ASSERT_EQ(db::ordCreate("", "T1", "NAME"), 0);
  EXPECT_EQ(db::orderInfo(7).asString(), "THIRD.OBX");
  EXPECT_TRUE(isOpen("NAME"));
  // Without ADDITIVE the other files close (the structural index stays).
  ASSERT_EQ(db::ordCreate("", "T2", "NAME"), 0);
  EXPECT_FALSE(isOpen("NAME"));
  EXPECT_FALSE(isOpen("T1"));
  EXPECT_TRUE(isOpen("SAL"));
  // A sub-index over an order of another file: that file stays open for the
  // build and is closed afterwards.
  ASSERT_EQ(db::ordListAdd("OTHER"), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("NAME")), 0);
  ASSERT_TRUE(ev("_OBCONDSET('SALARY > 9000', , , , , , , , , , , , , .T.)").asLogical());
  ASSERT_EQ(db::ordCreate("", "SUBN", "SALARY"), 0);
  EXPECT_EQ(setOf(records()), (std::set<std::uint32_t>{2, 4, 7, 9}));
  EXPECT_FALSE(isOpen("NAME"));
  // Obey order: the area's own order and filter decide what is seen.
  ASSERT_EQ(db::ordSetFocus(Value::string("SAL")), 0);
  ASSERT_EQ(db::setFilter("SALARY < 9000"), 0);
  ASSERT_TRUE(ev("_OBCONDSET(, , , , , , , , , , , , , , , , , , .T.)").asLogical());
  ASSERT_EQ(db::ordCreate("", "OBEY", "NAME"), 0);
  ASSERT_EQ(db::clearFilter(), 0);
  EXPECT_EQ(setOf(recordsOf("OBEY")), (std::set<std::uint32_t>{1, 3, 5, 8, 10}));
  expectClean();
}

TEST_F(Conditions, PendingConditionsAreConsumedAndCleared) {
  // _OBCONDSET() with no arguments clears what was pending.
  ASSERT_TRUE(ev("_OBCONDSET('SALARY < 0')").asLogical());
  ASSERT_TRUE(ev("_OBCONDSET()").asLogical());
  ASSERT_EQ(db::ordCreate("", "A", "NAME"), 0);
  EXPECT_EQ(records().size(), 10u);
  // Conditions apply to one creation only.
  ASSERT_TRUE(ev("_OBCONDSET('SALARY < 6000')").asLogical());
  ASSERT_EQ(db::ordCreate("", "B", "NAME"), 0);
  EXPECT_EQ(records().size(), 2u);
  ASSERT_EQ(db::ordCreate("", "C", "NAME"), 0);
  EXPECT_EQ(records().size(), 10u);
  // Arguments of the wrong type are ignored.
  ASSERT_TRUE(ev("_OBCONDSET(12, 'x', , 'y', 3, 'z', 'w', .T., .F.)").asLogical());
  ASSERT_EQ(db::ordCreate("", "D", "NAME"), 0);
  EXPECT_EQ(records().size(), 10u);
  EXPECT_EQ(tagFlags("STAFF.OBX", "D"), 0);
  // A FOR block without its text applies to the build, and the tag, which
  // cannot keep it, is flagged restricted.
  ASSERT_TRUE(ev("_OBCONDSET(, {|| SALARY > 10000})").asLogical());
  ASSERT_EQ(db::ordCreate("", "BLK", "NAME"), 0);
  EXPECT_EQ(setOf(records()), (std::set<std::uint32_t>{2, 4, 7, 9}));
  EXPECT_EQ(tagFlags("STAFF.OBX", "BLK"), obx::kTagRestricted);
  EXPECT_EQ(db::orderInfo(1).asString(), "");
  setSalary(2, 100);  // no condition kept: the record stays
  EXPECT_EQ(setOf(recordsOf("BLK")).count(2), 1u);
  expectClean();
  // The host's ordCondSet lands in the same pending conditions.
  OrderCondInfo c;
  c.active = true;
  c.nextCount = 2;
  c.startRecord = 5;
  ASSERT_EQ(db::ordCondSet(c), 0);
  ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
  ASSERT_EQ(db::ordCreate("", "E", "NAME"), 0);
  EXPECT_EQ(setOf(records()), (std::set<std::uint32_t>{5, 6}));
  OrderCondInfo w;
  w.active = true;
  w.whileText = "SALARY != 15000";
  w.startRecord = 2;
  ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
  ASSERT_EQ(db::ordCondSet(w), 0);
  ASSERT_EQ(db::ordCreate("", "F", "NAME"), 0);
  EXPECT_EQ(setOf(records()), (std::set<std::uint32_t>{2, 3}));
}

}  // namespace
}  // namespace orb::test
