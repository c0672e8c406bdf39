// The optimizer against plain evaluation: random tables and random
// conditions from a grammar of the optimizable shapes mixed with terms no
// order answers. The records a filtered pass would show (bitmap, remainder,
// deletion check) must be the records plain evaluation selects, among the
// records the controlling order shows. A failure prints its seed;
// ORB_TEST_SEED=n replays that one seed.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "condition_generator.h"
#include "optimizer_fixture.h"

namespace orb::test {
namespace {

using namespace optimizer;


class Differential : public OptimizerTest {
 protected:
  // Orders of the demonstration's kind; some conditional, unique or scoped.
  void addOrders(Generator& g) {
    model.orders.clear();
    order("LAST+FIRST");
    order("STATE");
    order("AGE");
    order("MARRIED");
    order("HIREDATE");
    order("SALARY");
    order("UPPER(LAST)");
    order("DTOS(HIREDATE)");
    conditional = order("AGE", "MARRIED");
    unique = order("STATE", "", true);
    hasDeletedOrder = g.chance(70);
    if (hasDeletedOrder) order("DELETED()");
    const std::uint16_t choices[] = {0, 0, 2, 3, conditional, unique};
    model.area()->currentOrder = choices[g.pick(6)];
    if (model.area()->currentOrder == 2 && g.chance(70)) {
      model.orders[1].top = kStates[g.pick(5)];
      if (g.chance(60)) model.orders[1].bottom = "NY";
    }
  }

  std::set<std::uint32_t> visible(bool scoped) {
    const std::uint16_t c = model.area()->currentOrder;
    std::set<std::uint32_t> out;
    const bool limited = c && (c == conditional || c == unique || (scoped && model.orders[c - 1].top));
    if (!limited) {
      for (std::uint32_t r = 1; r <= model.area()->recordCount; ++r) out.insert(r);
      return out;
    }
    for (auto r : model.orderRecords(c, scoped)) out.insert(r);
    return out;
  }

  static std::set<std::uint32_t> within(const std::set<std::uint32_t>& s, const std::set<std::uint32_t>& v) {
    std::set<std::uint32_t> out;
    std::set_intersection(s.begin(), s.end(), v.begin(), v.end(), std::inserter(out, out.end()));
    return out;
  }

  // Checks one condition both without and with the controlling-order limit.
  void check(const std::string& text, int& optimized) {
    const std::set<std::uint32_t> want = plain(text);
    for (const bool limit : {false, true}) {
      OptimizeRequest req;
      setLastError(kOk);
      const int rc = run(text, req, limit);
      ASSERT_FALSE(model.scanOpen());
      if (rc != 0) {
        ASSERT_TRUE(optimizer::lastError() == kTooLong || optimizer::lastError() == kNotOptimizable) << text << ": code " << optimizer::lastError();
        continue;
      }
      if (req.level == kLevelNone) continue;
      ++optimized;
      ASSERT_TRUE(req.bitmap);
      EXPECT_EQ(req.bitmap->count(), state().lastCount);
      if (req.level == kLevelFull) {
        EXPECT_TRUE(req.restBlock.isNil()) << text;
      }
      const std::set<std::uint32_t> got = shown(req), v = visible(limit);
      ASSERT_EQ(within(got, v), within(want, v)) << text << (limit ? " (limited)" : "") << " level " << req.level
                                                 << " rest " << req.restText;
      const std::uint16_t c = model.area()->currentOrder;
      if (limit && c && (!settings().deleted || hasDeletedOrder)) {
        ASSERT_EQ(within(got, v), got) << text;
      }
    }
  }

  std::uint16_t conditional = 0, unique = 0;
  bool hasDeletedOrder = false;
};

TEST_F(Differential, RandomConditionsMatchPlainEvaluation) {
  std::uint32_t firstSeed = 1, seeds = 300;
  if (const char* s = std::getenv("ORB_TEST_SEED")) firstSeed = static_cast<std::uint32_t>(std::atol(s)), seeds = 1;
  int optimized = 0, conditions = 0;
  for (std::uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
    SCOPED_TRACE("ORB_TEST_SEED=" + std::to_string(seed));
    Generator g(seed);
    auto& rows = model.rows();
    rows.clear();
    const int n = 50 + g.pick(1500);
    for (int i = 0; i < n; ++i) rows.push_back(g.row());
    model.deleted().assign(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) model.deleted()[i] = g.chance(10);
    settings().deleted = g.chance(50);
    settings().exact = g.chance(15);
    addOrders(g);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 8; ++i, ++conditions) {
        check(g.condition(3), optimized);
        if (HasFatalFailure()) return;
      }
      // Appends, edits and deletions, then the same kind of check again.
      for (int i = 0; i < 40; ++i) {
        if (g.chance(30)) {
          rows.push_back(g.row());
          model.deleted().push_back(false);
        } else {
          rows[g.pick(static_cast<int>(rows.size()))] = g.row();
        }
        model.deleted()[g.pick(static_cast<int>(rows.size()))] = g.chance(50);
      }
      model.rebuild();
    }
  }
  if (seeds > 1) {
    EXPECT_GT(optimized, conditions / 2) << "the grammar should mostly reach the optimizer";
  }
}

}  // namespace
}  // namespace orb::test
