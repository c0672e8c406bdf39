// The optimizer against plain evaluation: random tables and random
// conditions from a grammar of the optimizable shapes mixed with terms no
// order answers. The records a filtered pass would show (bitmap, remainder,
// deletion check) must be the records plain evaluation selects, among the
// records the controlling order shows. A failure prints its seed;
// ORB_TEST_SEED=n replays that one seed.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "optimizer_fixture.h"

namespace orb::test {
namespace {

using namespace optimizer;

const char* const kLasts[] = {"Smith", "SMITH", "smith", "Smithers", "Evans", "evans", "Adams", "Zorn", "", "Sm",
                              "Smith       A"};  // longer than LAST: reaches into FIRST in LAST+FIRST keys
const char* const kStates[] = {"CA", "NY", "TX", "A ", " N", "C", "", "NYX", "ca"};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  std::vector<Value> row() {
    return customer(kLasts[pick(8)], std::string(1, static_cast<char>('A' + pick(6))), kStates[pick(5)],
                    18 + pick(50), chance(50), chance(10) ? 0 : 1985 + pick(15), pick(50) * 100.25);
  }

  std::string condition(int depth) {
    if (depth == 0 || chance(35)) return term();
    switch (pick(4)) {
      case 0: return condition(depth - 1) + sp() + ".AND." + sp() + condition(depth - 1);
      case 1: return condition(depth - 1) + sp() + ".OR." + sp() + condition(depth - 1);
      case 2: return (chance(50) ? ".NOT." : "!") + sp() + "(" + condition(depth - 1) + ")";
      default: return "(" + sp() + condition(depth - 1) + sp() + ")";
    }
  }

 private:
  std::string sp() { return chance(30) ? " " : ""; }
  std::string op(bool contains) {
    static const char* const ops[] = {"=", "==", "!=", "#", "<>", "<", "<=", ">", ">=", "$"};
    return ops[pick(contains ? 10 : 9)];
  }
  std::string quoted(const std::string& s) { return chance(50) ? "'" + s + "'" : "\"" + s + "\""; }
  std::string field(const std::string& name) {
    switch (pick(6)) {
      case 0: return "FIELD->" + name;
      case 1: return "customer->" + name;
      case 2: { std::string l = name; for (auto& c : l) c = static_cast<char>(std::tolower(c)); return l; }
      default: return name;
    }
  }
  std::string number(int lo, int span) { return std::to_string(lo + pick(span)); }
  std::string date() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d15", 1985 + pick(16), 1 + pick(12) % 3 + 2);
    return "STOD('" + std::string(buf) + "')";
  }

  std::string term() {
    const std::string s = sp();
    switch (pick(16)) {
      case 0: case 1: return field("AGE") + s + op(false) + s + number(15, 60);
      case 2: return field("SALARY") + s + op(false) + s + std::to_string(pick(50) * 100.25).substr(0, 7);
      case 3: case 4: return field("LAST") + s + op(true) + s + quoted(kLasts[pick(11)]);
      case 5: return field("STATE") + s + op(true) + s + quoted(chance(30) ? "CA NY" : kStates[pick(9)]);
      case 6: return chance(50) ? field("MARRIED") : "!" + field("MARRIED");
      case 7: return "MARRIED" + s + (chance(50) ? "=" : "==") + s + (chance(50) ? ".T." : ".F.");
      case 8: return field("HIREDATE") + s + op(false) + s + date();
      case 9: return "YEAR(" + field("HIREDATE") + ")" + s + op(false) + s + number(1984, 18);
      case 10: { static const char* const f[] = {"AGE", "LAST", "HIREDATE", "MARRIED", "STATE"}; return "EMPTY(" + field(f[pick(5)]) + ")"; }
      case 11: return number(15, 60) + s + op(false) + s + "AGE";  // constant on the left
      case 12: return "LAST" + s + op(false) + s + "FIRST";        // two fields
      default: {
        static const char* const other[] = {"FIRST = 'A'", "SUBSTR(FIRST,1,1) < 'C'", "MOD(AGE,2) = 0", "RECNO() > 40",
                                            "DELETED()", "1 = 1", ".T.", ".F.", "AGE + 0 > 30", "'Sm' $ LAST",
                                            "UPPER(LAST) = 'SMITH'", "LEN(TRIM(LAST)) > 4"};
        return other[pick(12)];
      }
    }
  }

  std::mt19937 rng_;
};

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
        ASSERT_TRUE(lastError() == kTooLong || lastError() == kNotOptimizable) << text << ": code " << lastError();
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
