// Random appends and key-changing edits through the driver, with five open
// tags of key lengths 1, 8, 20, 100 and 250 (unique, FOR-conditional and
// plain), checked against a model of each tag and the structural checker.
#include <cstdlib>
#include <map>
#include <random>

#include "host/core/text.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

struct TagModel {
  const char* tag;
  const char* field;
  std::uint16_t width;
  bool unique;
  bool upper;      // key is UPPER(field)
  bool forNum;     // FOR NUM > 50
  std::multimap<std::string, std::uint32_t> keys;  // equal keys in insertion order
};

class KeyModel : public IndexDriverTest {
 protected:
  // ORB_TEST_SEED replays another sequence.
  std::mt19937 rng{std::getenv("ORB_TEST_SEED") ? static_cast<std::uint32_t>(std::atoll(std::getenv("ORB_TEST_SEED")))
                                                  : 20261224u};

  std::string randomText(std::uint16_t width) {
    // A small alphabet and short texts give many equal keys and long shared prefixes.
    const std::uint32_t len = rng() % (width < 6 ? width + 1u : 6u);
    std::string s;
    for (std::uint32_t i = 0; i < len; ++i) s += "abcAB"[rng() % 5];
    if (width > 6 && rng() % 4 == 0) s = std::string(width - 3, 'x') + s.substr(0, 3);
    return s;
  }
};

TEST_F(KeyModel, RandomAppendsAndEditsMatchTheModel) {
  std::vector<TagModel> tags = {{"T1", "K1", 1, false, false, false, {}},
                                {"T8", "K8", 8, true, false, false, {}},
                                {"T20", "K20", 20, false, false, true, {}},
                                {"T100", "K100", 100, false, true, false, {}},
                                {"T250", "K250", 250, false, false, false, {}}};
  std::vector<FieldInfo> fields;
  for (auto& t : tags) fields.push_back(db::field(t.field, 'C', t.width));
  fields.push_back(db::field("NUM", 'N', 3));
  ASSERT_EQ(db::createTable("MODEL", fields, "ORBOBX"), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "MODEL"), 0);
  for (auto& t : tags) {
    const std::string key = t.upper ? std::string("UPPER(") + t.field + ")" : t.field;
    ASSERT_EQ(db::ordCreate("", t.tag, key, t.unique, t.forNum ? "NUM > 50" : ""), 0) << t.tag;
  }

  // Per record: the field texts (padded) and NUM.
  std::vector<std::vector<std::string>> texts;
  std::vector<int> nums;
  auto keyOf = [&](const TagModel& t, std::uint32_t rec, std::size_t ti) {
    std::string k = texts[rec - 1][ti];
    return t.upper ? upper(k) : k;
  };
  auto inTag = [&](const TagModel& t, std::uint32_t rec) { return !t.forNum || nums[rec - 1] > 50; };
  auto removeEntry = [](TagModel& t, const std::string& key, std::uint32_t rec) {
    auto [b, e] = t.keys.equal_range(key);
    for (auto it = b; it != e; ++it)
      if (it->second == rec) {
        t.keys.erase(it);
        return;
      }
  };
  auto insertEntry = [](TagModel& t, const std::string& key, std::uint32_t rec) {
    if (t.unique && t.keys.count(key)) return;
    t.keys.emplace(key, rec);
  };

  for (int op = 0; op < 1500; ++op) {
    const bool append = texts.empty() || rng() % 100 < 55;
    std::uint32_t rec;
    std::vector<std::string> before;
    int numBefore = 0;
    if (append) {
      ASSERT_EQ(db::append(), 0);
      rec = db::recno();
      texts.emplace_back();
      for (auto& t : tags) texts.back().push_back(std::string(t.width, ' '));
      nums.push_back(0);
    } else {
      rec = 1 + rng() % static_cast<std::uint32_t>(texts.size());
      ASSERT_EQ(db::goTo(rec), 0);
      before = texts[rec - 1];
      numBefore = nums[rec - 1];
    }
    // Change some fields.
    for (std::size_t ti = 0; ti < tags.size(); ++ti) {
      if (!append && rng() % 3 != 0) continue;
      std::string s = randomText(tags[ti].width);
      ASSERT_EQ(db::fieldPut(tags[ti].field, Value::string(s)), 0);
      texts[rec - 1][ti] = s + std::string(tags[ti].width - s.size(), ' ');
    }
    if (append || rng() % 3 == 0) {
      nums[rec - 1] = static_cast<int>(rng() % 101);
      ASSERT_EQ(db::fieldPut("NUM", Value::number(nums[rec - 1], 3)), 0);
    }
    ASSERT_EQ(db::commit(), 0);  // writes the record back: the keys change now
    // The model follows: an unchanged key under a holding FOR changes nothing.
    for (std::size_t ti = 0; ti < tags.size(); ++ti) {
      TagModel& t = tags[ti];
      const std::string now = keyOf(t, rec, ti);
      const bool inNow = inTag(t, rec);
      if (append) {
        if (inNow) insertEntry(t, now, rec);
        continue;
      }
      std::string old = before[ti];
      if (t.upper) old = upper(old);
      const bool inBefore = !t.forNum || numBefore > 50;
      if (old == now && inBefore && inNow) continue;
      if (inBefore) removeEntry(t, old, rec);
      if (inNow) insertEntry(t, now, rec);
    }

    if (op % 300 == 299 || op == 1499) {
      for (auto& t : tags) {
        ASSERT_EQ(db::ordSetFocus(Value::string(t.tag)), 0);
        std::vector<std::uint32_t> want;
        if (t.unique) {
          // One record per key; which of the equal records stands is not fixed.
          std::vector<std::string> wantKeys, gotKeys;
          for (auto it = t.keys.begin(); it != t.keys.end(); it = t.keys.upper_bound(it->first))
            wantKeys.push_back(it->first);
          for (std::uint32_t r : walk()) gotKeys.push_back(texts[r - 1][1]);
          EXPECT_EQ(gotKeys, wantKeys) << t.tag << " after op " << op;
          continue;
        }
        for (auto& [k, r] : t.keys) want.push_back(r);
        EXPECT_EQ(walk(), want) << t.tag << " after op " << op;
      }
      expectClean();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace orb::test
