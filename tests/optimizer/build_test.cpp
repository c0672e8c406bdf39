// Bitmaps built from range scans: each comparison at the edges of its key
// range, merged ranges, the remainder, and the scan interface model itself.
#include "optimizer_fixture.h"

namespace orb::test {
namespace {

using namespace optimizer;

// Most tests here compare the optimizer's records with those of plain(), and also check the level,
// so a right answer reached by the wrong route still fails.
class Build : public OptimizerTest {
 protected:
  // The records the optimizer shows for the condition; expects the level.
  std::set<std::uint32_t> records(const std::string& text, std::uint16_t level = kLevelFull) {
    OptimizeRequest req;
    EXPECT_EQ(run(text, req), 0) << text << " code " << lastError();
    EXPECT_EQ(req.level, level) << text;
    // Keep the remainder before the request goes out of scope. Each call overwrites it, so a test
    // must read it directly after the condition it belongs to.
    rest = req.restText;
    return shown(req);
  }
  void expectPlain(const std::string& text, std::uint16_t level = kLevelFull) {
    EXPECT_EQ(records(text, level), plain(text)) << text;
  }
  std::string rest;
};

TEST_F(Build, EveryComparisonAtTheEdgesOfItsRange) {
  order("AGE");
  // Serves the LAST terms below by key prefix. The YEAR terms likewise use the DTOS order.
  order("LAST+FIRST");
  order("SALARY");
  order("MARRIED");
  order("DTOS(HIREDATE)");
  order("HIREDATE");
  // Neighbouring values such as AGE < 18 and AGE < 19, or AGE > 70 and AGE > 69, move the bound by
  // a single key. A bound wrongly taken as open or closed then shows up in one of the pair.
  for (const char* text : {"AGE = 26", "AGE == 26", "AGE != 26", "AGE # 18", "AGE <> 70", "AGE < 18", "AGE < 19",
                           "AGE <= 70", "AGE <= 69", "AGE > 70", "AGE > 69", "AGE >= 18", "AGE >= 71", "AGE = 27",
                           "SALARY > 999.99", "SALARY >= 999.99", "SALARY < 0", "SALARY = 0",
                           "LAST = 'Smith'", "LAST = 'Smith '", "LAST = 'S'", "LAST = ''", "LAST < ''", "LAST > ''",
                           "LAST != ''",
                           "LAST == 'Smith'", "LAST == 'Smith       '", "LAST < 'E'", "LAST <= 'E'", "LAST > 'E'",
                           "LAST >= 'e'", "LAST != 'Smith'", "MARRIED", "!MARRIED", "MARRIED = .F.", "EMPTY(AGE)",
                           "EMPTY(LAST)", "EMPTY(HIREDATE)", "EMPTY(MARRIED)", "YEAR(HIREDATE) = 1990",
                           "YEAR(HIREDATE) < 1991", "YEAR(HIREDATE) >= 1991", "YEAR(HIREDATE) != 1990",
                           "HIREDATE = STOD('19900315')", "HIREDATE < STOD('19900315')", "AGE = 26 .OR. AGE = 21",
                           ".NOT. (AGE = 26 .OR. MARRIED)", "AGE > 20 .AND. AGE < 30"}) {
    expectPlain(text);
  }
}

TEST_F(Build, ConstantsLongerThanTheOperand) {
  const std::uint16_t last = order("LAST");
  // The constant has 14 characters and LAST has 12, so it is longer than any key of this order.
  // The terms are still answered in full.
  for (const char* text : {"LAST = 'Smithersxxxxxx'", "LAST < 'Smithersxxxxxx'", "LAST >= 'Smithersxxxxxx'"})
    expectPlain(text);
  // In LAST+FIRST keys the tail would meet FIRST: "Smith       Ann" is no LAST.
  model.orders[last - 1].keyText = "LAST+FIRST";
  // The key text was changed in place, so the keys must be built again before a scan reads them.
  model.rebuild();
  OptimizeRequest req;
  for (const char* text : {"LAST = 'Smith       Ann'", "LAST < 'Smith       Ann'"}) {
    ASSERT_EQ(run(text, req), 0);
    EXPECT_EQ(req.level, kLevelNone) << text;
  }
  // Exactly 12 characters end where LAST ends and never reach into FIRST, so the compound order
  // can still answer this one.
  expectPlain("LAST = 'Smith       '");
}

TEST_F(Build, RangePairsAreOneScan) {
  order("AGE");
  // Two bounds on one key become a single range, in whichever order they are written and with open
  // or closed ends.
  for (const char* text : {"AGE >= 30 .AND. AGE <= 65", "AGE <= 65 .AND. AGE >= 30", "AGE > 21 .AND. AGE < 65"}) {
    model.scansOpened = 0;
    expectPlain(text);
    EXPECT_EQ(model.scansOpened, 1u) << text;
  }
  model.scansOpened = 0;
  // The merged range would run from 70 to 65. It is known to be empty without a scan, and the
  // level is still full.
  EXPECT_TRUE(records("AGE >= 70 .AND. AGE <= 65").empty());
  EXPECT_EQ(model.scansOpened, 0u);
}

TEST_F(Build, AnEmptySideEndsTheOtherSide) {
  order("AGE");
  order("STATE");
  model.scansOpened = 0;
  // No record has AGE 99, so the .AND. is already decided and the scan on STATE is never opened.
  EXPECT_TRUE(records("AGE = 99 .AND. STATE = 'CA'").empty());
  EXPECT_EQ(model.scansOpened, 1u);
}

TEST_F(Build, PrefixesSubstringsAndExactLengths) {
  order("STATE+LAST");
  order("LAST");
  EXPECT_EQ(records("STATE = 'CA'"), (std::set<std::uint32_t>{1, 3, 8}));
  EXPECT_TRUE(records("LAST == 'Smith'").empty());  // the constant is shorter than the field
  EXPECT_EQ(records("LAST == 'Smith       '"), (std::set<std::uint32_t>{1}));
  // Pieces "CA", "A ", " N", "NY": Adams (STATE "A ") and Flo (" N") too.
  EXPECT_EQ(records("STATE $ 'CA NY'"), (std::set<std::uint32_t>{1, 2, 3, 5, 6, 7, 8}));
  expectPlain("STATE $ 'CA NY'");
  // The constant is 24 characters and LAST is 12, which gives 13 pieces to look up. The first term
  // has its constant on the left of $, so it goes to the remainder and makes the level partial.
  expectPlain("'' $ LAST .AND. LAST $ 'Smithers    Zorn        '", kLevelPartial);
}

TEST_F(Build, NotEqualWithoutThatKeySelectsEveryRecord) {
  order("AGE");
  // The result is the complement of the records with that key. With no such key the complement is
  // the whole table.
  EXPECT_EQ(records("AGE != 31").size(), model.rows().size());
}

TEST_F(Build, RemainderOfPartialConditions) {
  order("AGE");
  order("STATE");
  expectPlain("AGE = 26 .AND. STATE = 'CA'");
  EXPECT_EQ(rest, "");
  expectPlain("AGE = 26 .AND. STATE = 'CA' .AND. MARRIED", kLevelPartial);
  // Only the term without an order is left to test. The two terms already answered by scans are
  // not repeated.
  EXPECT_EQ(rest, "MARRIED");
  expectPlain("(AGE = 26 .AND. MARRIED) .AND. (STATE = 'CA' .AND. FIRST = 'Cy')", kLevelPartial);
  // Each side of the outer .AND. leaves a remainder of its own, and the two are joined by .AND.
  EXPECT_EQ(rest, "MARRIED.AND.FIRST='Cy'");
  EXPECT_TRUE(records("(AGE = 26 .AND. MARRIED) .AND. (STATE = 'ZZ' .AND. FIRST = 'Cy')", kLevelPartial).empty());
  // An .OR. or .NOT. over a side that is not exact goes to the remainder whole.
  expectPlain("(AGE = 26 .OR. MARRIED) .AND. STATE = 'CA'", kLevelPartial);
  // Testing MARRIED alone would wrongly drop an unmarried customer of 26, who meets the .OR.
  // through AGE.
  EXPECT_EQ(rest, "(AGE=26.OR.MARRIED)");
  expectPlain(".NOT. (AGE = 26 .AND. MARRIED) .AND. STATE = 'CA'", kLevelPartial);
  // Inverting the candidates of AGE = 26 would lose an unmarried customer of 26, who does meet the
  // negated condition.
  EXPECT_EQ(rest, "!(AGE=26.AND.MARRIED)");
  // An empty side of an inner .AND. drops only its own remainder.
  expectPlain("(FIRST = 'Cy' .AND. AGE = 26) .AND. (STATE = 'CA' .OR. (AGE = 99 .AND. STATE = 'NY'))",
              kLevelPartial);
  EXPECT_EQ(rest, "FIRST='Cy'");
}

TEST_F(Build, UpperCaseOrderLeavesTheCaseToTheRemainder) {
  order("UPPER(LAST)");
  // Smith, smith and SMITH share one key in this order, so the scan returns them all and the
  // remainder picks the right spelling.
  expectPlain("LAST = 'SMITH'", kLevelPartial);
  // Upper-casing never moves a name up in byte order, so whatever sorts below 'F' also has a key
  // below 'F'. The scan misses nothing.
  expectPlain("LAST < 'F'", kLevelPartial);
  expectPlain("LAST $ 'SMITHERS    '", kLevelPartial);
}

TEST_F(Build, DeletedRecordsUnderSetDeleted) {
  order("AGE");
  // The vector starts at 0, so this marks record 3.
  model.deleted()[2] = true;  // Evans, 26
  settings().deleted = true;
  OptimizeRequest req;
  ASSERT_EQ(run("AGE = 26", req), 0);
  // No order covers the mark, so the caller is told to test it on the records it visits. Once the
  // DELETED() order exists, the bitmap itself leaves record 3 out.
  EXPECT_TRUE(req.checkDeleted);
  EXPECT_EQ(shown(req), (std::set<std::uint32_t>{2}));
  order("DELETED()");
  ASSERT_EQ(run("AGE = 26", req), 0);
  EXPECT_FALSE(req.checkDeleted);
  EXPECT_EQ(shown(req), (std::set<std::uint32_t>{2}));
  ASSERT_EQ(run("DELETED()", req), 0);  // asks for deleted records, which SET DELETED hides
  EXPECT_TRUE(shown(req).empty());
}

TEST_F(Build, LimitToAScopedControllingOrder) {
  order("AGE");
  const std::uint16_t st = order("STATE");
  model.orders[st - 1].top = "CA";
  model.orders[st - 1].bottom = "NY";
  model.area()->currentOrder = st;
  OptimizeRequest req;
  ASSERT_EQ(run("AGE > 20", req, true), 0);
  EXPECT_EQ(req.level, kLevelFull);
  EXPECT_EQ(shown(req), (std::set<std::uint32_t>{1, 2, 3, 7}));  // CA and NY only
  // .T. selects everything, so the result is simply the scope. Record 8 is in it but fails AGE >
  // 20 above.
  ASSERT_EQ(run(".T.", req, true), 0);
  EXPECT_EQ(shown(req), (std::set<std::uint32_t>{1, 2, 3, 7, 8}));
  // The inversion alone would bring in states outside the scope, such as "A ". The limit has to
  // apply after it.
  ASSERT_EQ(run("!(STATE = 'CA')", req, true), 0);  // a term on the order itself is limited too
  EXPECT_EQ(shown(req), (std::set<std::uint32_t>{2, 7}));
}

TEST_F(Build, NotOptimizableIsNoFailure) {
  order("AGE");
  OptimizeRequest req;
  // Plant an old count to show that a query without a bitmap resets it to 0 instead of leaving it
  // behind.
  state().lastCount = 5;
  ASSERT_EQ(run("FIRST = 'Ann'", req), 0);
  EXPECT_EQ(req.level, kLevelNone);
  EXPECT_FALSE(req.bitmap);
  EXPECT_EQ(lastError(), kNotOptimizable);
  EXPECT_EQ(state().lastCount, 0u);
  ASSERT_EQ(run("AGE = 26", req), 0);
  EXPECT_EQ(state().lastCount, 2u);
  EXPECT_EQ(req.bitmap->exprText, "AGE=26");
  EXPECT_EQ(req.bitmap->level, kLevelFull);
  EXPECT_FALSE(model.scanOpen());
}

TEST_F(Build, KeyArithmetic) {
  EXPECT_EQ(incrementKey("CA"), "CB");
  // A last byte of FF wraps to 0 and carries into the byte before it, and the length stays the
  // same. The explicit length 2 keeps the zero byte in the expected string.
  EXPECT_EQ(incrementKey(std::string("A\xFF", 2)), std::string("B\0", 2));
  // An empty key, or one made only of FF bytes, has no successor of its length, so there is no
  // upper bound to return.
  EXPECT_EQ(incrementKey(""), std::nullopt);
  EXPECT_EQ(incrementKey("\xFF\xFF"), std::nullopt);
  // The second argument sets the length compared, so a longer key that begins with it counts as
  // equal. The reverse is not equal, so the arguments cannot be swapped.
  EXPECT_EQ(compareKey("CAT", "CA"), 0);
  EXPECT_LT(compareKey("CA", "CAT"), 0);
  EXPECT_GT(compareKey("\x90", "\x10"), 0);  // unsigned bytes
}

// The model follows the scan interface's contract.
TEST_F(Build, ModelScanInterface) {
  const std::uint16_t age = order("AGE");
  EXPECT_EQ(model.openScan(model.area(), 0, 0, false, true), nullptr);  // no controlling order
  // The result is updated in place: the seek and steps below are read through this same pointer.
  ScanResult* r = model.openScan(model.area(), age, 1, false, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(model.openScan(model.area(), age, 1, false, true), nullptr);  // one scan at a time
  // A key past the last one is no failure. The call returns 0, sets eof and puts the record number
  // one past the table.
  EXPECT_EQ(model.seek(model.numberToKey(100), 0), 0);
  EXPECT_TRUE(r->eof);
  EXPECT_EQ(r->recno, model.rows().size() + 1);
  model.closeScanReset();
  EXPECT_EQ(model.first(), -1);  // no scan

  model.orders[age - 1].bottom = model.numberToKey(26);
  model.orders[age - 1].top = model.numberToKey(21);
  for (const bool scopes : {false, true}) {
    // The scopes set above, 21 to 26, apply only if the scan asks for them: 3 records with them,
    // the whole table without.
    r = model.openScan(model.area(), age, 1, scopes, true);
    ASSERT_EQ(model.first(), 0);
    std::vector<std::uint32_t> seen;
    while (!r->eof) {
      seen.push_back(r->recno);
      ASSERT_EQ(model.step(1), 0);
    }
    // Close before the next pass, since a second open while a scan is active returns null.
    model.closeScanKeep();
    EXPECT_EQ(seen.size(), scopes ? 3u : model.rows().size());
  }
}

}  // namespace
}  // namespace orb::test
