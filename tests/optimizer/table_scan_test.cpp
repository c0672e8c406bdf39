// The index scan interface on real ORBOBX tags, the optimizer's filter in a
// work area (its states, edges and the command filter), its host functions,
// and filters and counts while another process changes the table.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "host/expr/expr.h"
#include "host/core/symbols.h"
#include "optimizer/command_layer.h"
#include "host/rdd/scan_interface.h"
#include "table_fixture_q7.h"

namespace orb::test {
namespace {

using namespace optimizer;

std::vector<Value> person(const std::string& last, const std::string& state, int age, bool married) {
  auto pad = [](std::string s, std::size_t n) { s.resize(n, ' '); return Value::string(s); };
  return {pad(last, 12), pad("F", 8), pad(state, 2), Value::number(age, 3), Value::logical(married),
          Value::date(0), Value::number(age * 100.0, 9, 2), pad(last, 12)};
}

class OptimizerArea : public OptimizedTableTest {
 protected:
  // 100 records: LAST Pnn, STATE of five, AGE 20 + r % 10, MARRIED every third.
  // Shared: made exclusive with its tags, then opened shared.
  void people(bool shared = false, bool withTags = true) {
    static const char* const states[] = {"AZ", "CA", "NY", "TX", "WA"};
    std::vector<std::vector<Value>> rows;
    for (int r = 1; r <= 100; ++r)
      rows.push_back(person("P" + std::to_string(r), states[r % 5], 20 + r % 10, r % 3 == 0));
    createCustomers(rows);
    if (!withTags) return;
    ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
    ASSERT_EQ(db::ordCreate("", "STATE", "STATE"), 0);
    ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
    ASSERT_EQ(db::ordCreate("", "MARRIED", "MARRIED"), 0);
    if (shared) {
      db::closeAll();
      ASSERT_EQ(db::useArea("ORBOBX", "CUST", "CUSTOMER", true, false), 0);
    }
    ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
  }
  static WorkArea* area() { return db::currentWorkArea(); }
  static void expectCleanIndexes() {
    for (auto& issue : orbobx::checkArea(area())) ADD_FAILURE() << issue;
  }
  static ScanInterface& scan() { return *area()->scanInterface; }
  static std::uint16_t orderNumber(const std::string& tag) {
    OrderInfo info;
    for (std::uint16_t n = 1; n <= area()->orderCount; ++n)
      if (scan().orderInfo(area(), n, 1, info) == 0 && info.tagName == tag) return n;
    return 0;
  }
  // Every record a scan visits from first() forward.
  static std::vector<std::uint32_t> scanAll(ScanResult* sr) {
    std::vector<std::uint32_t> out;
    if (scan().first() != 0) return out;
    while (!sr->eof && out.size() < 1000) {
      out.push_back(sr->recno);
      if (scan().step(1) != 0) break;
    }
    return out;
  }
  // Host code evaluated in the area.
  static Value eval(const std::string& text) {
    Value v;
    EXPECT_EQ(expr::evaluateText(text, db::currentWorkArea(), v), 0) << text;
    return v;
  }
  static Value call(const char* name, std::vector<Value> args = {}) {
    Value out;
    EXPECT_TRUE(callFunction(name, args, out)) << name;
    return out;
  }
};

TEST_F(OptimizerArea, ScansWalkATagInKeyOrderOneAtATime) {
  people();
  ASSERT_NE(area()->scanInterface, nullptr);
  EXPECT_EQ(scan().openScan(area(), 0, 0, true, true), nullptr) << "no controlling order";
  ASSERT_EQ(db::ordSetFocus(Value::string("AGE")), 0);
  const auto inOrder = walk();
  ScanResult* sr = scan().openScan(area(), 0, 0, true, true);
  ASSERT_NE(sr, nullptr);
  EXPECT_EQ(scan().openScan(area(), 1, 0, false, false), nullptr) << "one scan at a time";
  EXPECT_EQ(sr->keyLength, 8);
  EXPECT_EQ(sr->keyType, 8);
  EXPECT_EQ(scanAll(sr), inOrder);
  // A soft seek beyond every key.
  ASSERT_EQ(scan().seek(scan().numberToKey(99), 0), 0);
  EXPECT_TRUE(sr->eof);
  EXPECT_EQ(sr->recno, db::reccount() + 1);
  EXPECT_EQ(sr->positioned, 0);
  // The entry of a key and record; the first key at or after a key.
  ASSERT_EQ(scan().seek(scan().numberToKey(25), 15), 0);
  EXPECT_EQ(sr->recno, 15u);
  ASSERT_EQ(scan().seek(scan().numberToKey(24.5), 0), 0);
  EXPECT_EQ(sr->recno, 5u);
  EXPECT_EQ(sr->positioned, 1);
  EXPECT_EQ(scan().currentKey(), scan().numberToKey(25));
  scan().closeScanReset();
  EXPECT_EQ(scan().first(), -1) << "no scan";
  EXPECT_EQ(scan().step(1), -1);
  // Character keys: a shorter sought key finds the first key it begins
  // with; a longer one orders after the keys it begins with.
  OrderInfo info;
  const std::uint16_t last = orderNumber("LAST");
  ASSERT_EQ(scan().orderInfo(area(), last, 1, info), 0);
  EXPECT_EQ(info.keyText, "LAST");
  EXPECT_EQ(info.tagName, "LAST");
  EXPECT_EQ(info.keyType, 1024);
  sr = scan().openScan(area(), last, 1, false, true);
  ASSERT_NE(sr, nullptr);
  ASSERT_EQ(scan().seek("P5", 0), 0);
  EXPECT_EQ(sr->recno, 5u);
  ASSERT_EQ(scan().seek("P5" + std::string(10, ' ') + "X", 0), 0);
  EXPECT_EQ(sr->recno, 50u);  // P50 follows "P5          "
  ASSERT_EQ(scan().step(-1), 0);
  EXPECT_EQ(sr->recno, 5u);
  scan().closeScanKeep();
}

TEST_F(OptimizerArea, ScansHonourScopesOnlyWhenAsked) {
  people();
  ASSERT_EQ(db::ordSetFocus(Value::string("STATE")), 0);
  ASSERT_TRUE(orbobx::setScopeFromText(area(), 0, "CA"));
  ASSERT_TRUE(orbobx::setScopeFromText(area(), 1, "NY"));
  const auto scoped = walk();
  ASSERT_EQ(scoped.size(), 40u);
  ScanResult* sr = scan().openScan(area(), 0, 0, true, true);
  ASSERT_NE(sr, nullptr);
  EXPECT_EQ(scanAll(sr), scoped);
  EXPECT_TRUE(sr->eof) << "a forward step past the bottom scope ends the scan";
  ASSERT_EQ(scan().step(-1), 0);
  EXPECT_EQ(sr->recno, scoped.back()) << "back from the end: the last key inside";
  ASSERT_EQ(scan().first(), 0);
  ASSERT_EQ(scan().step(-1), 0);
  EXPECT_EQ(sr->atStart, 1) << "back from the first key inside the top scope";
  ASSERT_EQ(scan().seek("AZ", 0), 0);
  EXPECT_EQ(sr->recno, scoped.front()) << "below the top scope: the first key inside";
  ASSERT_EQ(scan().seek("TX", 0), 0);
  EXPECT_TRUE(sr->eof);
  scan().closeScanReset();
  sr = scan().openScan(area(), 0, 0, false, true);
  ASSERT_NE(sr, nullptr);
  EXPECT_EQ(scanAll(sr).size(), 100u);
  scan().closeScanKeep();
  // The area goes on from its own record after either kind of close.
  ASSERT_EQ(db::goTop(), 0);
  ASSERT_EQ(db::skip(1), 0);
  EXPECT_EQ(db::recno(), scoped[1]);
}

TEST_F(OptimizerArea, TagsThatNeedNotHoldEveryRecordAnswerNoTerm) {
  people();
  ASSERT_EQ(db::goTop(), 0);
  OrderCondInfo c;
  c.active = true;
  c.nextCount = 10;  // a restricted tag: the first ten records only
  ASSERT_EQ(db::ordCondSet(c), 0);
  ASSERT_EQ(db::ordCreate("", "FEW", "SALARY"), 0);
  ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
  OrderInfo info;
  ASSERT_EQ(scan().orderInfo(area(), orderNumber("FEW"), 1, info), 0);
  EXPECT_NE(info.optionFlags, 0);
  const Explanation e = explain(area(), "SALARY = 2500");
  ASSERT_EQ(e.terms.size(), 1u);
  EXPECT_EQ(e.terms[0].tag, "");
  EXPECT_EQ(e.level, kLevelNone);
  std::uint32_t n = 0;
  ASSERT_EQ(countFor(area(), "SALARY = 2500", n), 0);
  EXPECT_EQ(n, 10u);
}

TEST_F(OptimizerArea, FilterStatesAndEdges) {
  // Without indexes the host filters the slow way.
  people(false, false);
  ASSERT_EQ(db::setFilter("AGE = 21"), 0);
  EXPECT_EQ(areaState().filterState, kFilterUnanalysed);
  EXPECT_EQ(walk().size(), 10u);
  EXPECT_EQ(areaState().filterState, kLevelNone);
  EXPECT_EQ(optimizer::lastError(), kNoOrder);
  db::closeAll();
  (void)std::remove("CUST.DBF");

  people();
  // A full filter: the bitmap alone decides.
  ASSERT_EQ(db::setFilter("AGE = 22 .OR. STATE = \"CA\""), 0);
  EXPECT_EQ(walk().size(), 30u);
  EXPECT_EQ(areaState().filterState, kLevelFull);
  EXPECT_EQ(walk(-1).size(), 30u);
  // No record satisfies it: GO TOP stands at BOF and EOF on the phantom.
  ASSERT_EQ(db::setFilter("AGE = 77"), 0);
  ASSERT_EQ(db::goTop(), 0);
  EXPECT_TRUE(db::bof() && db::eof());
  EXPECT_EQ(db::recno(), 101u);
  // A partial filter: records the remainder rejects leave the bitmap (setting 4 = 0) ...
  ASSERT_EQ(db::setFilter("AGE = 21 .AND. RECNO() > 50"), 0);
  EXPECT_EQ(walk().size(), 5u);
  EXPECT_EQ(areaState().filterState, kLevelPartial);
  EXPECT_EQ(areaState().filterBitmap->count(), 5u);
  // ... and stay with setting 4 = 1.
  state().settings.keepBitmaps = 1;
  ASSERT_EQ(db::setFilter("AGE = 21 .AND. RECNO() > 50"), 0);
  EXPECT_EQ(walk().size(), 5u);
  EXPECT_EQ(areaState().filterBitmap->count(), 10u);
  state().settings.keepBitmaps = 0;
  // Records changed and appended under the filter; past the capacity margin
  // the optimized filter is given up, and the host filters.
  ASSERT_EQ(db::setFilter("AGE = 21"), 0);
  EXPECT_EQ(walk().size(), 10u);
  ASSERT_EQ(db::goTo(1), 0);
  ASSERT_EQ(db::fieldPut("AGE", Value::number(30, 3)), 0);
  ASSERT_EQ(db::goTo(2), 0);
  ASSERT_EQ(db::fieldPut("AGE", Value::number(21, 3)), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("AGE", Value::number(21, 3)), 0);
  ASSERT_EQ(db::commit(), 0);
  auto shown = walk();
  EXPECT_EQ(shown.size(), 11u);
  EXPECT_EQ(shown.front(), 2u);
  EXPECT_EQ(shown.back(), 101u);
  EXPECT_EQ(areaState().filterState, kLevelFull);
  for (int i = 0; i < 1100; ++i) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("AGE", Value::number(i % 2 ? 21 : 22, 3)), 0);
  }
  ASSERT_EQ(db::commit(), 0);
  EXPECT_EQ(walk().size(), 11u + 550u);
  EXPECT_EQ(areaState().filterState, kLevelNone);
  ASSERT_EQ(db::clearFilter(), 0);
  EXPECT_EQ(areaState().filterState, kFilterUnanalysed);
  EXPECT_EQ(areaState().filterBitmap, nullptr);
}

TEST_F(OptimizerArea, CommandFilterRestoresTheAreasFilter) {
  people();
  ASSERT_EQ(db::setFilter("STATE = \"CA\""), 0);
  (void)walk();
  RecordBitmap* before = areaState().filterBitmap;
  ASSERT_NE(before, nullptr);
  // Within the area's filter: CA records of age 21 (r % 5 = 1, r % 10 = 1).
  EXPECT_EQ(call("_Q7SETCMDF", {Value::string("AGE = 21")}).asInteger(), 2);
  EXPECT_EQ(call("Q7_RECCOUN").asInteger(), 10);
  EXPECT_EQ(walk().size(), 10u);
  call("_Q7RESTCMD");
  EXPECT_EQ(areaState().filterBitmap, before);
  EXPECT_EQ(areaState().filterState, kLevelFull);
  EXPECT_EQ(db::filterText(), "STATE = \"CA\"");
  EXPECT_EQ(walk().size(), 20u);
  // A record command through the host: the command filter comes and goes.
  ScopeInfo scope;
  db::ScopeClauses clauses;
  clauses.forText = "MARRIED";
  ASSERT_EQ(db::makeScope(clauses, scope), 0);
  std::uint32_t n = 0;
  ASSERT_EQ(db::count(scope, n), 0);
  EXPECT_EQ(n, 7u);  // CA and married: r % 5 = 1 and r % 3 = 0
  EXPECT_EQ(areaState().filterBitmap, before);
  EXPECT_EQ(areaState().commandSave, nullptr);
}

TEST_F(OptimizerArea, HostFunctions) {
  people();
  EXPECT_EQ(call("Q7_ISOPTIM", {Value::string("AGE = 21")}).asInteger(), 2);
  EXPECT_EQ(call("Q7_ISOPTIM", {Value::string("AGE = 21 .AND. RECNO() > 3")}).asInteger(), 1);
  EXPECT_EQ(call("Q7_ISOPTIM", {Value::string("RECNO() > 3")}).asInteger(), 0);
  EXPECT_EQ(call("Q7_ERROR", {Value::integer(1), Value::integer(2207)}).asInteger(), kNotOptimizable);
  EXPECT_EQ(call("Q7_ERROR").asInteger(), 2207);
  EXPECT_EQ(call("Q7_COUNTFO", {Value::string("AGE = 21 .OR. AGE = 22")}).asInteger(), 20);
  // SET DELETED with no tag on DELETED(): the count still leaves out deleted records.
  ASSERT_EQ(db::goTo(1), 0);
  ASSERT_EQ(db::deleteRecord(), 0);
  settings().deleted = true;
  EXPECT_EQ(call("Q7_COUNTFO", {Value::string("AGE = 21 .OR. AGE = 22")}).asInteger(), 19);
  settings().deleted = false;
  // Settings: optimization off.
  EXPECT_TRUE(call("Q7_SET", {Value::integer(2), Value::logical(false)}).asLogical());
  ASSERT_EQ(db::setFilter("AGE = 21"), 0);
  EXPECT_EQ(call("Q7_ISFILTE").asInteger(), 0);
  EXPECT_EQ(call("Q7_ERROR").asInteger(), kOptimizeOff);
  EXPECT_EQ(walk().size(), 10u);
  EXPECT_FALSE(call("Q7_SET", {Value::integer(2), Value::string("on")}).asLogical());
  ASSERT_EQ(db::setFilter("AGE = 21"), 0);
  EXPECT_EQ(call("Q7_ISFILTE").asInteger(), 2);
  call("_Q7SET", {Value::integer(4), Value::logical(true)});
  EXPECT_EQ(state().settings.keepBitmaps, 1);
  // The temporary path: the stored one, else Q7TEMP.
  ::setenv("Q7TEMP", "/tmp/q7", 1);
  EXPECT_EQ(call("Q7_SETTEMP", {Value::string("/var/tmp")}).asString(), "/tmp/q7");
  EXPECT_EQ(call("Q7_SETTEMP").asString(), "/var/tmp");
  ::unsetenv("Q7TEMP");
}

TEST_F(OptimizerArea, ApplicationFilters) {
  people();
  const Value h = call("_Q7EMPTYFI");
  ASSERT_GT(h.asInteger(), 0);
  EXPECT_TRUE(call("q7_FiltAddRec", {h, Value::integer(100)}).asLogical());
  EXPECT_FALSE(call("q7_FiltAddRec", {h, Value::integer(101)}).asLogical());
  EXPECT_EQ(call("Q7_ERROR").asInteger(), kOutOfRange);
  EXPECT_TRUE(call("Q7_FILTCHG", {h, Value::integer(7)}).asLogical());
  EXPECT_TRUE(call("Q7_ISFILTR", {h, Value::integer(7)}).asLogical());
  EXPECT_TRUE(call("Q7_FILTCHG", {h, Value::integer(7)}).asLogical());
  EXPECT_FALSE(call("Q7_ISFILTR", {h, Value::integer(7)}).asLogical());
  EXPECT_EQ(call("Q7_ERROR").asInteger(), 0);
  EXPECT_EQ(call("Q7_FILTCOU", {h}).asInteger(), 1);
  EXPECT_TRUE(call("Q7_FILTINV", {h}).asLogical());
  EXPECT_EQ(call("Q7_FILTCOU", {h}).asInteger(), 99);
  EXPECT_EQ(call("Q7_FILTCOU", {Value::integer(998)}).asInteger(), 0);
  EXPECT_EQ(call("Q7_ERROR").asInteger(), kNoSuchFilter);
  // From a condition, joined, described.
  const Value young = call("Q7_NEWFILT", {Value::string("AGE < 22")});
  ASSERT_GT(young.asInteger(), 0);
  EXPECT_EQ(call("Q7_FILTCOU", {young}).asInteger(), 20);
  EXPECT_TRUE(call("q7_FiltJoin", {h, young, Value::integer(2)}).asLogical());
  EXPECT_EQ(call("Q7_FILTCOU", {h}).asInteger(), 19);  // record 100 (age 20) left h at the inversion
  EXPECT_EQ(call("Q7_FILTCOU", {young}).asInteger(), 0) << "the second filter is consumed";
  EXPECT_FALSE(call("q7_FiltJoin", {h, h}).asLogical());
  EXPECT_EQ(call("Q7_ERROR").asInteger(), kBadJoin);
  const Value info = call("q7_FiltInfo", {h});
  ASSERT_TRUE(info.isArray());
  // Attached to the area: the walk shows its records; clearing destroys it.
  EXPECT_TRUE(call("Q7_SETAREA", {h}).asLogical());
  EXPECT_EQ(call("Q7_GETAREA").asInteger(), h.asInteger());
  EXPECT_FALSE(call("Q7_SETAREA", {h}).asLogical()) << "already attached";
  const auto shown = walk();
  ASSERT_EQ(shown.size(), 19u);
  EXPECT_EQ(shown.front(), 1u);
  ASSERT_EQ(db::clearFilter(), 0);
  EXPECT_EQ(call("Q7_FILTCOU", {h}).asInteger(), 0);
  EXPECT_EQ(call("Q7_ERROR").asInteger(), kNoSuchFilter);
  // Given back to the application first, it outlives the area's filter.
  const Value kept = call("_Q7EMPTYFI");
  EXPECT_TRUE(call("Q7_SETAREA", {kept}).asLogical());
  EXPECT_TRUE(call("Q7_CHGOWNE", {kept}).asLogical());
  ASSERT_EQ(db::clearFilter(), 0);
  EXPECT_TRUE(call("q7_FreeFilter", {kept}).asLogical());
  EXPECT_FALSE(call("q7_FreeFilter", {kept}).asLogical());
  // A filter's bitmap analysed again on request.
  ASSERT_EQ(db::setFilter("AGE = 21"), 0);
  (void)walk();
  EXPECT_TRUE(call("q7_Refilter").asLogical());
  EXPECT_EQ(walk().size(), 10u);
  // Key ranges of the controlling order added to a filter.
  ASSERT_EQ(db::clearFilter(), 0);
  const Value range = call("_Q7EMPTYFI");
  ASSERT_EQ(db::ordSetFocus(Value::string("AGE")), 0);
  EXPECT_EQ(call("Q7_ADDSCOP", {range, Value::number(21, 3), Value::number(22, 3)}).asInteger(), 20);
  EXPECT_EQ(call("Q7_ADDSCOP", {range, Value::number(29, 3)}).asInteger(), 30);
  EXPECT_EQ(call("Q7_ADDSCOP", {range, Value(), Value::number(20, 3)}).asInteger(), 40);
  EXPECT_EQ(call("Q7_ADDSCOP", {range, Value::string("A")}).asInteger(), 0);
  EXPECT_EQ(call("Q7_ERROR").asInteger(), kTypeMismatch);
  EXPECT_EQ(call("Q7_ADDSCOP", {range, Value::string("P1"), Value::string("P1"), Value::integer(1)}).asInteger(), 46)
      << "P1, P10..P19 and P100 of the LAST order add P13..P18";
  EXPECT_EQ(db::currentWorkArea()->currentOrder, orderNumber("AGE")) << "the order is restored";
  EXPECT_EQ(call("Q7_ADDSCOP", {range}).asInteger(), 100);
  EXPECT_TRUE(call("_Q7ISCLIPV", {Value::string("customer->age")}).asLogical());
  EXPECT_FALSE(call("_Q7ISCLIPV", {Value::string("AGE+1")}).asLogical());
}

// Filters no analysis should trip over: the walk is that of plain filtering.
TEST_F(OptimizerArea, HostileFiltersWalkAsThePlainOnes) {
  people();
  std::string many = "AGE = 21";
  while (many.size() < 10000) many += " .OR. AGE = " + std::to_string(20 + many.size() % 10);
  const std::string deep = std::string(1000, '(') + "AGE = 21" + std::string(1000, ')');
  const std::string longString = "LAST = \"" + std::string(300, 'P') + "\"";
  for (const std::string& text : {many, deep, longString, std::string("AGE = 21 .AND. LAST $ 'P1'"),
                                  std::string("'2' $ STR(AGE)"), std::string(".NOT. .NOT. MARRIED")}) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(filtered(text, true), filtered(text, false));
    std::uint32_t fast = 0, slow = 0;
    const ErrCode optimized = countFor(area(), text, fast);
    state().settings.optimize = 0;
    const ErrCode plain = countFor(area(), text, slow);  // the host may refuse to compile it
    state().settings.optimize = 1;
    EXPECT_EQ(optimized, plain);
    EXPECT_EQ(fast, slow);
  }
}

// The command layer's record commands, written as host code calls them.
TEST_F(OptimizerArea, CommandLayerFunctions) {
  people();
  expr::setVariable("N", Value::integer(0));
  eval("Q7_DBEVAL({|| N := N + 1}, 'AGE = 21 .AND. MARRIED')");
  EXPECT_EQ(eval("N").asInteger(), 3);  // r % 10 = 1 and r % 3 = 0: 21, 51, 81
  eval("Q7_SETFILT({|| AGE = 21}, 'AGE = 21')");
  EXPECT_EQ(walk().size(), 10u);
  EXPECT_EQ(areaState().filterState, kLevelFull);
  eval("Q7_SETFILT({|| AGE = 21}, 'AGE = 21', .T.)");
  EXPECT_EQ(walk().size(), 10u);
  EXPECT_EQ(areaState().filterState, kLevelNone) << "set without optimization";
  ASSERT_EQ(db::clearFilter(), 0);
  EXPECT_TRUE(eval("_Q7ISKEYTY('AGE')").asLogical());
  EXPECT_FALSE(eval("_Q7ISKEYTY('{1, 2}')").asLogical());
  EXPECT_FALSE(eval("_Q7ISKEYTY('NOSUCHFIELD')").asLogical());
  eval("Q7_COPY('YOUNG', , 'AGE < 22')");
  ASSERT_EQ(db::useArea("ORBOBX", "YOUNG", "", false, false, true), 0);
  EXPECT_EQ(db::reccount(), 20u);
}

// Tags made through the command layer: a FOR condition the optimizer can
// answer builds from its bitmap and stays the tag's FOR condition; the kept
// conditions are gone afterwards.
TEST_F(OptimizerArea, IndexCreationThroughTheOptimizer) {
  people();
  auto keys = [](const std::string& tag) {
    orbobx::OrderSummary s;
    const std::uint16_t n = orderNumber(tag);
    EXPECT_TRUE(n && orbobx::summariseOrder(area(), n, s)) << tag;
    return s.keys;
  };
  eval("Q7_ORDCOND('AGE = 21 .AND. RECNO() > 30')");
  eval("Q7_ORDCREA(, 'YOUNG', 'LAST')");
  EXPECT_EQ(keys("YOUNG"), 7u);
  OrderInfo info;
  ASSERT_EQ(scan().orderInfo(area(), orderNumber("YOUNG"), 1, info), 0);
  EXPECT_EQ(info.forText, "AGE = 21 .AND. RECNO() > 30");
  expectCleanIndexes();
  eval("Q7_ORDCREA(, 'ALLOFTHEM', 'LAST')");
  EXPECT_EQ(keys("ALLOFTHEM"), 100u) << "no condition is left over";
  eval("Q7_ORDCOND('SALARY > 2500')");  // no tag answers it: built the plain way
  eval("Q7_ORDCREA(, 'RICH', 'LAST')");
  EXPECT_EQ(keys("RICH"), 40u);
  // A FOR text "(variable)" holding the condition.
  expr::setVariable("COND", Value::string("AGE = 22"));
  expr::setVariable("CFOR", Value::string("(COND)"));
  Value bfor;
  ASSERT_EQ(expr::compile("COND", area(), bfor), 0);
  expr::setVariable("BFOR", bfor);
  eval("_Q7CONVERT(@CFOR, @BFOR)");
  EXPECT_EQ(eval("CFOR").asString(), "AGE = 22");
  EXPECT_TRUE(eval("BFOR").isBlock());
}

// A child process that appends records of age 21 and moves records between
// ages 21 and 26 (so the count of AGE = 21 .OR. AGE = 26 only grows), while
// the parent counts: every count lies between the first and the last the
// table held and never falls.
TEST_F(OptimizerArea, CountWhileAnotherProcessAppendsAndEdits) {
  people(true);
  db::closeAll();
  const std::string cond = "AGE = 21 .OR. AGE = 26";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = db::useArea("ORBOBX", "CUST", "CUSTOMER", true, false) == 0 ? 0 : 1;
    for (int i = 0; rc == 0 && i < 300; ++i) {
      if (i % 2 == 0) {
        if (db::append() != 0) rc = 2;
        else if (db::fieldPut("AGE", Value::number(21, 3)) != 0) rc = 3;
      } else {
        const std::uint32_t r = 1 + (static_cast<std::uint32_t>(i) * 7) % 100;
        if (db::goTo(r) != 0 || !db::rlock()) { rc = 4; break; }
        const int age = static_cast<int>(db::fieldGet("AGE").asInteger());
        if (age == 21 || age == 26) (void)db::fieldPut("AGE", Value::number(age == 21 ? 26 : 21, 3));
      }
      (void)db::commit();
      (void)db::dbUnlock();
    }
    db::closeAll();
    _exit(rc);
  }
  ASSERT_EQ(db::useArea("ORBOBX", "CUST", "CUSTOMER", true, false), 0);
  ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
  std::uint32_t previous = 20, n = 0;
  int counts = 0;
  for (int status = 0; counts < 2000; ++counts) {
    ASSERT_EQ(countFor(area(), cond, n), 0);
    EXPECT_GE(n, previous);
    EXPECT_LE(n, 20u + 150u);
    previous = n;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      pid = 0;
      break;
    }
  }
  if (pid != 0) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(countFor(area(), cond, n), 0);
  EXPECT_EQ(n, 170u);
}

// The bitmap of a kept filter is built again once another process changed
// the index: its new record shows, its changed one no longer does.
TEST_F(OptimizerArea, KeptFilterFollowsAnotherProcessesChanges) {
  people(true);
  ASSERT_EQ(db::setFilter("AGE = 21"), 0);
  const auto before = walk();
  ASSERT_EQ(before.size(), 10u);
  ASSERT_EQ(areaState().filterState, kLevelFull);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    db::closeAll();
    int rc = db::useArea("ORBOBX", "CUST", "CUSTOMER", true, false) == 0 ? 0 : 1;
    if (rc == 0 && (db::append() != 0 || db::fieldPut("AGE", Value::number(21, 3)) != 0)) rc = 2;
    if (rc == 0 && (db::goTo(before[0]) != 0 || !db::rlock() || db::fieldPut("AGE", Value::number(40, 3)) != 0))
      rc = 3;
    (void)db::commit();
    db::closeAll();
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto after = walk();
  ASSERT_EQ(after.size(), 10u);
  EXPECT_EQ(after.front(), before[1]);
  EXPECT_EQ(after.back(), 101u);
  EXPECT_EQ(areaState().filterState, kLevelFull);
}

}  // namespace
}  // namespace orb::test
