// Random appends and edits under three open orders against a model: after
// every batch each order's walk equals the model's sorted keys, the checker
// finds its file in order and complete against the table, and every other
// batch the table and its files are closed and opened again.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "ntx/ntx_index.h"
#include "ntx_fixture.h"

namespace orb::test {
namespace {

class NtxModel : public NtxTest {
 protected:
  // ORB_TEST_SEED replays another sequence.
  std::uint32_t seed = std::getenv("ORB_TEST_SEED") ? static_cast<std::uint32_t>(std::atoll(std::getenv("ORB_TEST_SEED")))
                                                     : 20261224u;
  std::mt19937 rng{seed};

  std::string randomName() {
    // A small alphabet gives many equal keys and shared prefixes.
    std::string s;
    for (std::uint32_t i = 0, n = 1 + rng() % 5; i < n; ++i) s += "abAB "[rng() % 5];
    return s;
  }
  int randomAge() { return static_cast<int>(rng() % 200) - 100; }
};

struct Row {
  std::string last;
  int age = 0;
};

TEST_F(NtxModel, RandomAppendsAndEditsKeepEveryOrderSound) {
  SCOPED_TRACE("ORB_TEST_SEED=" + std::to_string(seed));
  makePeople({});
  OrderCondInfo additive;
  additive.active = additive.additive = true;
  ASSERT_EQ(db::ordCreate("BYLAST", "", "UPPER(LAST)"), 0);
  ASSERT_EQ(db::ordCondSet(additive), 0);
  ASSERT_EQ(db::ordCreate("BYAGE", "", "AGE"), 0);
  ASSERT_EQ(db::ordCondSet(additive), 0);
  ASSERT_EQ(db::ordCreate("BOTH", "", "LAST + STR(AGE, 4)"), 0);
  std::vector<Row> rows;  // the model: record n is rows[n - 1]
  for (int batch = 0; batch < 26; ++batch) {
    ASSERT_EQ(db::ordSetFocus(Value::integer(1 + batch % 3)), 0);
    for (int op = 0; op < 40; ++op) {
      const bool append = rows.empty() || rng() % 3 == 0;
      if (append) {
        ASSERT_EQ(db::append(), 0);
        rows.push_back({});
      } else {
        // Reach the record through the controlling order now and then.
        const std::uint32_t r = 1 + rng() % static_cast<std::uint32_t>(rows.size());
        if (rng() % 2) {
          ASSERT_EQ(db::goTo(r), 0);
        } else {
          db::goTop();
          while (!db::eof() && db::recno() != r) db::skip(1);
          ASSERT_EQ(db::recno(), r);
        }
      }
      Row& row = rows[db::recno() - 1];
      if (append || rng() % 2) {
        row.last = randomName();
        ASSERT_EQ(db::fieldPut(1, Value::string(row.last)), 0);
      }
      if (append || rng() % 2) {
        row.age = randomAge();
        ASSERT_EQ(db::fieldPut(2, Value::number(row.age, 4)), 0);
      }
      // ORB_TEST_PARANOID=1 checks every file after every operation.
      if (std::getenv("ORB_TEST_PARANOID")) {
        ASSERT_EQ(db::commit(), 0);
        for (std::uint16_t order = 1; order <= 3; ++order) expectSound(order);
      }
    }
    // Each order's walk against the model's order by (key, record).
    const auto model = [&](int order) {
      std::set<std::pair<std::string, std::uint32_t>> keys;
      for (std::uint32_t r = 1; r <= rows.size(); ++r) {
        std::string last = rows[r - 1].last;
        last.resize(12, ' ');
        std::string key;
        if (order == 1) {
          for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          key = last;
        } else if (order == 2) {
          EXPECT_TRUE(ntx::encodeKey(Value::number(rows[r - 1].age, 4), 4, 0, key));
        } else {
          char age[8];
          std::snprintf(age, sizeof age, "%4d", rows[r - 1].age);
          key = last + age;
        }
        keys.insert({key, r});
      }
      std::vector<std::uint32_t> out;
      for (const auto& k : keys) out.push_back(k.second);
      return out;
    };
    for (int order = 1; order <= 3; ++order) {
      ASSERT_EQ(db::ordSetFocus(Value::integer(order)), 0);
      ASSERT_EQ(walk(), model(order)) << "order " << order << " after batch " << batch;
      auto back = walkBack();
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(back, model(order)) << "order " << order << " backwards after batch " << batch;
      expectSound(static_cast<std::uint16_t>(order));
    }
    // The files alone carry the orders into the next batch: every other
    // batch goes on in a fresh open of the table and its three files.
    if (batch % 2) {
      db::closeAll();
      ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
      for (const char* f : {"BYLAST", "BYAGE", "BOTH"}) ASSERT_EQ(db::ordListAdd(f), 0);
      for (std::uint16_t order = 1; order <= 3; ++order) expectSound(order);
      EXPECT_EQ(walk().size(), rows.size());
    }
  }
}

}  // namespace
}  // namespace orb::test
