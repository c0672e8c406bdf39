// The optimizer on real tables and tags against the host's plain filtering:
// random tables with deleted records, tags on numeric, character, date and
// logical fields (one conditional, the controlling order sometimes scoped),
// random conditions from the differential grammar. For each condition the
// filtered walk (both directions), COUNT and SUM through the optimizer are
// those of plain evaluation, with SET DELETED on and off; then, under an
// active optimized filter, random appends, edits and deletions, and the
// walk again. A failure prints its seed; ORB_TEST_SEED=n replays it,
// ORB_TEST_SEEDS=n runs n seeds.
#include <cstdio>
#include <cstdlib>

#include "condition_generator.h"
#include "host/expr/expr.h"
#include "optimizer/command_layer.h"
#include "table_fixture_q7.h"

namespace orb::test {
namespace {

class TableDifferential : public OptimizedTableTest {
 protected:
  void makeTable(Generator& g) {
    const int n = 200 + g.pick(2500);
    std::vector<std::vector<Value>> rows;
    std::vector<bool> deleted;
    for (int i = 0; i < n; ++i) {
      rows.push_back(g.row());
      deleted.push_back(g.chance(10));
    }
    createCustomers(rows, deleted);
    for (const auto& [tag, key] : {std::pair{"NAME", "LAST+FIRST"}, {"STATE", "STATE"}, {"AGE", "AGE"},
                                   {"MARRIED", "MARRIED"}, {"HIREDATE", "HIREDATE"}, {"SALARY", "SALARY"},
                                   {"ULAST", "UPPER(LAST)"}, {"DHIRE", "DTOS(HIREDATE)"}})
      ASSERT_EQ(db::ordCreate("", tag, key), 0) << tag;
    ASSERT_EQ(db::ordCreate("", "WEDAGE", "AGE", false, "MARRIED"), 0);
    if (g.chance(60)) {
      ASSERT_EQ(db::ordCreate("", "DEL", "DELETED()"), 0);
    }
    static const char* const focus[] = {"", "", "STATE", "AGE", "WEDAGE"};
    const char* f = focus[g.pick(5)];
    ASSERT_EQ(db::ordSetFocus(*f ? Value::string(f) : Value::integer(0)), 0);
    if (std::string(f) == "STATE" && g.chance(70)) {
      ASSERT_TRUE(orbobx::setScopeFromText(db::currentWorkArea(), 0, kStates[g.pick(3)]));
      if (g.chance(60)) {
        ASSERT_TRUE(orbobx::setScopeFromText(db::currentWorkArea(), 1, "NY"));
      }
    }
  }

  // COUNT and SUM FOR the condition, through the optimizer or plainly.
  static std::pair<std::uint32_t, double> countAndSum(const std::string& text, bool optimize) {
    optimizer::state().settings.optimize = optimize;
    std::uint32_t n = 0;
    std::vector<double> sums;
    if (optimize) {
      (void)optimizer::countFor(db::currentWorkArea(), text, n);
    } else {
      ScopeInfo scope;
      db::ScopeClauses c;
      c.forText = text;
      if (db::makeScope(c, scope) == 0) (void)db::count(scope, n);
    }
    ScopeInfo scope;
    db::ScopeClauses c;
    c.forText = text;
    if (db::makeScope(c, scope) == 0) (void)db::sum({"SALARY"}, scope, sums);
    optimizer::state().settings.optimize = 1;
    return {n, sums.empty() ? 0.0 : sums[0]};
  }

  static bool compiles(const std::string& text) {
    Value block, v;
    return expr::compile(text, db::currentWorkArea(), block) == 0 && expr::evaluate(block, v) == 0 && v.isLogical();
  }

  void check(const std::string& text) {
    if (!compiles(text)) return;
    ++conditions;
    SCOPED_TRACE(text);
    const auto want = filtered(text, false);
    ASSERT_EQ(filtered(text, true), want);
    shown += want.size();
    optimized += areaLevel(text) != 0;
    ASSERT_EQ(filtered(text, true, -1), filtered(text, false, -1));
    const auto plain = countAndSum(text, false), opt = countAndSum(text, true);
    ASSERT_EQ(opt.first, plain.first);
    ASSERT_NEAR(opt.second, plain.second, 1e-6);
    // The command function, given the condition through a variable.
    expr::setVariable("COND", Value::string(text));
    Value counted;
    ASSERT_EQ(expr::evaluateText("Q7_COUNTFO('(COND)', {|| (COND)})", db::currentWorkArea(), counted), 0);
    ASSERT_EQ(counted.asInteger(), plain.first);
  }

  static int areaLevel(const std::string& text) {
    if (db::setFilter(text) != 0) return 0;
    (void)db::goTop();
    const int level = areaState().filterState;
    (void)db::clearFilter();
    return level == optimizer::kLevelFull || level == optimizer::kLevelPartial;
  }

  std::size_t shown = 0;
  int optimized = 0, conditions = 0;

  // Appends, edits, deletions and recalls under an optimized filter; the
  // walk must still be that of plain filtering.
  void changeUnderFilter(Generator& g, const std::string& text) {
    if (!compiles(text)) return;
    SCOPED_TRACE("changes under " + text);
    ASSERT_EQ(db::setFilter(text), 0);
    (void)walk();  // the first move analyses the filter
    for (int i = 0; i < 30; ++i) {
      if (g.chance(30)) {
        ASSERT_EQ(db::append(), 0);
      } else {
        ASSERT_EQ(db::goTo(1 + g.pick(static_cast<int>(db::reccount()))), 0);
      }
      if (g.chance(70)) putRow(g.row());
      if (g.chance(20)) {
        ASSERT_EQ(db::deleted() ? db::recall() : db::deleteRecord(), 0);
      }
    }
    ASSERT_EQ(db::commit(), 0);
    const auto got = walk();
    (void)db::clearFilter();
    ASSERT_EQ(got, filtered(text, false));
  }
};

TEST_F(TableDifferential, FilteredWalksCountsAndSumsMatchPlainEvaluation) {
  std::uint32_t firstSeed = 1, seeds = 200;
  if (const char* s = std::getenv("ORB_TEST_SEEDS")) seeds = static_cast<std::uint32_t>(std::atol(s));
  if (const char* s = std::getenv("ORB_TEST_SEED")) firstSeed = static_cast<std::uint32_t>(std::atol(s)), seeds = 1;
  for (std::uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
    SCOPED_TRACE("ORB_TEST_SEED=" + std::to_string(seed));
    Generator g(seed);
    makeTable(g);
    if (HasFatalFailure()) return;
    settings().deleted = g.chance(50);
    settings().exact = g.chance(40);
    for (int i = 0; i < 6; ++i) {
      check(g.condition(3));
      if (HasFatalFailure()) return;
    }
    settings().deleted = !settings().deleted;
    check(g.condition(2));
    changeUnderFilter(g, g.condition(2));
    if (HasFatalFailure()) return;
    settings().deleted = false;
    settings().exact = false;
    db::closeAll();
    (void)std::remove("CUST.DBF");
    (void)std::remove("CUST.OBX");
  }
  if (seeds > 1) {
    EXPECT_GT(optimized, conditions / 2) << "the grammar should mostly reach the optimizer";
    EXPECT_GT(shown, 100u * seeds);
  }
}

}  // namespace
}  // namespace orb::test
