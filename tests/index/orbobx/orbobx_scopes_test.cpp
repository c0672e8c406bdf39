// Scopes and key positions against a model: random tables, random bounds
// (none, top only, bottom only, both, empty, reversed), random moves (top,
// bottom, skips both ways, seeks soft and exact); after each move the
// record, the end flags, OB_KEYNO and OB_KEYCOUN must be the model's, and
// OB_KEYCOUN must leave the record pointer where it was.
#include <cstdlib>
#include <random>

#include "key_functions_fixture.h"

namespace orb::test {
namespace {

// Long keys: a leaf holds about ten, so the trees have three levels and
// counting crosses branch pages.
constexpr int kWidth = 100;

struct Entry {
  std::string key;  // space-padded to kWidth
  std::uint32_t record;
};

class ScopeModel : public KeyFunctionsTest {
 protected:
  std::uint32_t seed = std::getenv("ORB_TEST_SEED") ? static_cast<std::uint32_t>(std::atoll(std::getenv("ORB_TEST_SEED")))
                                                    : 20261224u;
  std::mt19937 rng{seed};

  std::string randomText(int maxLen, const char* alphabet = "ABC") {
    std::string s;
    const int len = 1 + static_cast<int>(rng() % static_cast<std::uint32_t>(maxLen));
    for (int i = 0; i < len; ++i) s += alphabet[rng() % std::strlen(alphabet)];
    return s;
  }
  // A short prefix from a small alphabet (many equal prefixes), then
  // letters that do not pack.
  std::string randomKey() {
    std::string s = randomText(4);
    while (s.size() < 70) s += static_cast<char>('a' + rng() % 26);
    return s;
  }
  static std::string pad(std::string s) {
    s.resize(kWidth, ' ');
    return s;
  }

  // The model: entries in key order (equal keys by record number), bounds.
  std::vector<Entry> entries;
  std::string top, bottom;  // "" = no bound
  bool inside(const Entry& e) const {
    if (!top.empty() && e.key.compare(0, top.size(), top) < 0) return false;
    if (!bottom.empty() && e.key.compare(0, bottom.size(), bottom) > 0) return false;
    return true;
  }
  std::vector<Entry> visible() const {
    std::vector<Entry> v;
    for (const Entry& e : entries)
      if (inside(e)) v.push_back(e);
    return v;
  }

  void append(const std::string& name) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("NAME", Value::string(name)), 0);
    ASSERT_EQ(db::commit(), 0);
    entries.push_back({pad(name), db::recno()});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  }

  void setBounds() {
    ev("OB_CLRSCOP()");
    top = bottom = "";
    switch (rng() % 6) {
      case 0: break;                                             // none
      case 1: top = randomText(2, "ABCD"); break;                // top only
      case 2: bottom = randomText(2, "ABCD"); break;             // bottom only
      case 3: top = randomText(2); bottom = randomText(2); break;  // both (maybe reversed)
      case 4: top = "D"; bottom = "DZ"; break;                   // empty
      case 5: top = "C"; bottom = "A"; break;                    // reversed
    }
    if (!top.empty()) ev("OB_SETSCOP(0, '" + top + "')");
    if (!bottom.empty()) ev("OB_SETSCOP(1, '" + bottom + "')");
  }

  // The model's answer to a seek (index into visible, or -1).
  int modelSeek(const std::vector<Entry>& vis, const std::string& s, bool soft) const {
    auto firstAtLeast = [&](const std::string& k) {
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].key.compare(0, k.size(), k) >= 0) return static_cast<int>(i);
      return -1;
    };
    int i = firstAtLeast(s);
    if (i < 0) return -1;
    if (!soft && entries[static_cast<std::size_t>(i)].key.compare(0, s.size(), s) != 0) return -1;
    const Entry* e = &entries[static_cast<std::size_t>(i)];
    if (!top.empty() && e->key.compare(0, top.size(), top) < 0) {
      const std::size_t n = std::min(top.size(), s.size());
      if (top.compare(0, n, s, 0, n) != 0) return -1;
      i = firstAtLeast(top);
      if (i < 0) return -1;
      e = &entries[static_cast<std::size_t>(i)];
      if (!soft && e->key.compare(0, s.size(), s) != 0) return -1;
    }
    if (!inside(*e)) return -1;
    for (std::size_t j = 0; j < vis.size(); ++j)
      if (vis[j].record == e->record) return static_cast<int>(j);
    return -1;
  }
};

TEST_F(ScopeModel, NavigationKeyNoAndKeyCountMatchTheModel) {
  for (int table = 0; table < 4; ++table) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " table " + std::to_string(table));
    db::closeAll();
    entries.clear();
    const std::string name = "T" + std::to_string(table);
    ASSERT_EQ(db::createTable(name, {db::field("NAME", 'C', kWidth)}), 0);
    ASSERT_EQ(db::useArea("ORBOBX", name), 0);
    // Long enough for several leaves and branch levels.
    const int rows = 150 + static_cast<int>(rng() % 400);
    for (int r = 0; r < rows; ++r) append(randomKey());
    ASSERT_EQ(db::ordCreate("", "NAME", "NAME"), 0);
    {
      // Three levels or more: the root and its first child are branch pages.
      const auto b = bytes(name + ".OBX");
      const std::uint32_t root = obx::get32(&b[obx::kPage + obx::kTagRoot]);
      ASSERT_LT(root + obx::kPage, b.size() + 1);
      ASSERT_EQ(b[root] & obx::kPageLeaf, 0);
      const std::uint32_t child = obx::get32(&b[root + obx::kBrFirstChild]);
      ASSERT_LT(child + obx::kPage, b.size() + 1);
      ASSERT_EQ(b[child] & obx::kPageLeaf, 0);
    }
    for (int round = 0; round < 25; ++round) {
      if (round % 8 == 7) {
        ev("OB_CLRSCOP()");
        append(randomKey());  // the tree and its counts change
      }
      setBounds();
      const std::vector<Entry> vis = visible();
      ASSERT_EQ(db::goTop(), 0);
      int at = vis.empty() ? -1 : 0;  // index in vis; -1 = end of file
      for (int move = 0; move < 20; ++move) {
        std::string what;
        bool bof = false;
        const std::uint32_t kind = rng() % 5;
        if (kind == 0) {
          what = "top";
          ASSERT_EQ(db::goTop(), 0);
          at = vis.empty() ? -1 : 0;
        } else if (kind == 1) {
          what = "bottom";
          ASSERT_EQ(db::goBottom(), 0);
          at = vis.empty() ? -1 : static_cast<int>(vis.size()) - 1;
        } else if (kind == 2 || kind == 3) {
          const int n = static_cast<int>(rng() % 11) - 5;
          if (n == 0) continue;
          what = "skip " + std::to_string(n);
          ASSERT_EQ(db::skip(n), 0);
          int to = at < 0 ? (n < 0 ? static_cast<int>(vis.size()) + n : -1) : at + n;
          if (to < 0 && (at >= 0 || n < 0)) {
            to = 0;
            bof = true;
          }
          if (to >= static_cast<int>(vis.size())) to = -1;
          at = vis.empty() ? -1 : to;
        } else {
          const bool soft = rng() % 2;
          const std::string s = randomText(3, "ABCD");
          what = std::string(soft ? "soft " : "") + "seek " + s;
          (void)db::seek(Value::string(s), soft);
          at = modelSeek(vis, s, soft);
        }
        SCOPED_TRACE(what + " top '" + top + "' bottom '" + bottom + "' to " + std::to_string(at));
        const std::uint32_t expected = at < 0 ? db::reccount() + 1 : vis[static_cast<std::size_t>(at)].record;
        ASSERT_EQ(db::recno(), expected);
        // (A backward skip in an empty scope ends at the phantom record with
        // bof set; the host's skip clears eof after any backward skip.)
        if (!(vis.empty() && kind >= 2 && kind <= 3)) {
          ASSERT_EQ(db::eof(), at < 0);
        }
        if (bof) {
          ASSERT_TRUE(db::bof());
        }
        ASSERT_EQ(num("OB_KEYNO()"), at < 0 ? 0 : at + 1);
        ASSERT_EQ(num("OB_KEYCOUN()"), static_cast<std::int64_t>(vis.size()));
        ASSERT_EQ(db::recno(), expected);  // OB_KEYCOUN left the pointer
        ASSERT_EQ(lastError(), 0);
      }
    }
  }
  ev("OB_CLRSCOP()");
  expectClean();
}

class Positions : public KeyFunctionsTest {};

TEST_F(Positions, BoundsOfEachKeyType) {
  ASSERT_EQ(db::createTable("P", {db::field("N", 'N', 4), db::field("D", 'D'), db::field("NAME", 'C', 4)}), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "P"), 0);
  for (int i = 1; i <= 9; ++i) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("N", Value::integer(i * 10)), 0);
    ASSERT_EQ(db::fieldPut("D", ev("STOD('20260101') + " + std::to_string(i))), 0);
    ASSERT_EQ(db::fieldPut("NAME", Value::string(i % 2 ? "SMIT" : "SMAL")), 0);
  }
  ASSERT_EQ(db::ordCreate("", "N", "N"), 0);
  ASSERT_EQ(db::ordCreate("", "D", "D"), 0);
  ASSERT_EQ(db::ordCreate("", "NAME", "NAME"), 0);
  struct Case {
    const char* order;
    const char* top;
    const char* bottom;
    std::int64_t keys;
  } cases[] = {
      {"N", "25", "60", 4},                  // numbers on a numeric order
      {"N", "25.5", "", 7},
      {"N", "'25'", "", 9},                  // a string on a numeric order changes nothing
      {"D", "STOD('20260103')", "STOD('20260104')", 2},
      {"D", "20", "", 9},                    // a number on a date order changes nothing
      {"NAME", "'SM'", "'SM'", 9},           // "SM" admits every key starting with SM at both ends
      {"NAME", "'SMI'", "", 5},
      {"NAME", "'SMITHSONIAN'", "", 5},      // cut to the key length: SMIT
      {"NAME", "''", "'SMAL'", 4},           // an empty value leaves the bound empty
  };
  for (const Case& c : cases) {
    ASSERT_EQ(db::ordSetFocus(Value::string(c.order)), 0);
    ev("OB_CLRSCOP()");
    ev(std::string("OB_SETSCOP(0, ") + c.top + ")");
    if (*c.bottom) ev(std::string("OB_SETSCOP(1, ") + c.bottom + ")");
    EXPECT_EQ(num("OB_KEYCOUN()"), c.keys) << c.order << " " << c.top << " " << c.bottom;
    EXPECT_EQ(static_cast<std::int64_t>(walk().size()), c.keys) << c.order << " " << c.top << " " << c.bottom;
  }
  // OB_SETSCOP without a value reports the bound; it returns the previous one.
  ASSERT_EQ(db::ordSetFocus(Value::string("N")), 0);
  ev("OB_CLRSCOP()");
  EXPECT_TRUE(ev("OB_SETSCOP(0, 30)").isNil());
  EXPECT_EQ(num("OB_SETSCOP(0)"), 30);
  EXPECT_EQ(num("OB_SETSCOP(0, 40)"), 30);
  // Bounds belong to the tag: they come back with it.
  ASSERT_EQ(db::ordSetFocus(Value::string("D")), 0);
  EXPECT_EQ(num("OB_KEYCOUN()"), 9);
  ASSERT_EQ(db::ordSetFocus(Value::string("N")), 0);
  EXPECT_EQ(num("OB_KEYCOUN()"), 6);
  ev("OB_CLRSCOP(0)");
  EXPECT_EQ(num("OB_KEYCOUN()"), 9);
}

TEST_F(Positions, CountsFollowChangesByAnotherArea) {
  ASSERT_EQ(db::createTable("P", {db::field("NAME", 'C', 4)}), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "P"), 0);
  ASSERT_EQ(db::ordCreate("", "NAME", "NAME"), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("ORBOBX", "P", "A", true), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "P", "B", true, false, true), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("NAME")), 0);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(db::select("B"), 2u);
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("NAME", Value::string("K" + std::to_string(round))), 0);
    ASSERT_EQ(db::commit(), 0);
    ASSERT_EQ(db::dbUnlock(), 0);
    ASSERT_EQ(db::select("A"), 1u);
    ASSERT_EQ(db::ordSetFocus(Value::string("NAME")), 0);
    EXPECT_EQ(num("OB_KEYCOUN()"), round);  // the counts kept by A are dropped when B changes the file
    ASSERT_EQ(db::goBottom(), 0);
    EXPECT_EQ(num("OB_KEYNO()"), round);
  }
}

TEST_F(Positions, KeyNoAndKeyCountWithoutOrderOrForCondition) {
  ASSERT_EQ(db::createTable("P", {db::field("NAME", 'C', 6), db::field("N", 'N', 4)}), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "P"), 0);
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("NAME", Value::string(std::string(1, static_cast<char>('I' - i)))), 0);
    ASSERT_EQ(db::fieldPut("N", Value::integer(i)), 0);
  }
  ASSERT_EQ(db::goTo(3), 0);
  EXPECT_EQ(num("OB_KEYNO()"), 3);     // natural order: the record number
  EXPECT_EQ(num("OB_KEYCOUN()"), 8);   // and the record count
  ASSERT_EQ(db::ordCreate("", "ODD", "NAME", false, "N % 2 = 1"), 0);
  ASSERT_EQ(db::ordCreate("", "NAME", "NAME"), 0);
  ASSERT_EQ(db::goTop(), 0);
  EXPECT_EQ(db::recno(), 8u);
  EXPECT_EQ(num("OB_KEYNO()"), 1);
  EXPECT_EQ(num("OB_KEYNO('ODD')"), 0);  // record 8 fails ODD's FOR
  EXPECT_EQ(num("OB_KEYCOUN('ODD')"), 4);
  EXPECT_EQ(num("OB_KEYCOUN(1)"), 4);
  ASSERT_EQ(db::goTo(7), 0);
  EXPECT_EQ(num("OB_KEYNO('ODD')"), 1);
  EXPECT_EQ(num("OB_KEYNO()"), 2);
  EXPECT_EQ(num("OB_KEYNO(0)"), 7);
  EXPECT_EQ(num("OB_KEYCOUN('NOSUCH')"), 8);  // no such order: as without one
  EXPECT_EQ(ev("OB_INDEXNA()").asString().substr(ev("OB_INDEXNA()").asString().size() - 5), "P.OBX");
  EXPECT_EQ(ev("OB_TAGS()").asArray()->size(), 2u);
  EXPECT_EQ((*ev("OB_TAGS()").asArray())[1].asString(), "NAME");
  EXPECT_EQ(ev("OB_INDEXNA(0)").asString(), "");
  EXPECT_TRUE(ev("OB_TAGS(0)").asArray()->empty());
}

TEST_F(Positions, FindRecWalksTheEntriesOfARecord) {
  ASSERT_EQ(db::createTable("P", {db::field("NAME", 'C', 6)}), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "P"), 0);
  for (const char* n : {"B", "A", "C"}) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("NAME", Value::string(n)), 0);
  }
  ASSERT_EQ(db::ordCreate("", "NAME", "NAME"), 0);
  EXPECT_TRUE(ev("OB_FINDREC(1)").asLogical());
  EXPECT_EQ(db::recno(), 1u);
  EXPECT_EQ(num("OB_KEYNO()"), 2);
  ASSERT_EQ(db::skip(1), 0);
  EXPECT_EQ(db::recno(), 3u);  // the order is positioned on the entry found
  EXPECT_FALSE(ev("OB_FINDREC(1, .T.)").asLogical());  // no further entry
  EXPECT_TRUE(db::eof());
  EXPECT_FALSE(ev("OB_FINDREC(9)").asLogical());
  EXPECT_TRUE(db::eof());
  EXPECT_EQ(lastError(), 0);
  EXPECT_FALSE(ev("OB_FINDREC('1')").asLogical());
  EXPECT_EQ(num("OB_ERROR()"), 625);
  ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
  EXPECT_FALSE(ev("OB_FINDREC(1)").asLogical());
  EXPECT_EQ(num("OB_ERROR()"), 621);
}

TEST_F(Positions, SkipZeroResynchronisesWhenAsked) {
  ASSERT_EQ(db::createTable("P", {db::field("NAME", 'C', 6)}), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "P"), 0);
  for (const char* n : {"B", "A", "C"}) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("NAME", Value::string(n)), 0);
  }
  ASSERT_TRUE(ev("_OBCONDSET('NAME != \"B\"')").asLogical());
  ASSERT_EQ(db::ordCreate("", "NOTB", "NAME"), 0);
  EXPECT_FALSE(ev("OB_SKIP0RE(.T.)").asLogical());
  ASSERT_EQ(db::goTo(1), 0);  // "B" has no entry: the next entry is record 3's "C"
  ASSERT_EQ(db::skip(0), 0);
  EXPECT_EQ(db::recno(), 3u);
  EXPECT_TRUE(ev("OB_SKIP0RE(.F.)").asLogical());
  ASSERT_EQ(db::goTo(1), 0);
  ASSERT_EQ(db::skip(0), 0);
  EXPECT_EQ(db::recno(), 1u);
}

}  // namespace
}  // namespace orb::test
