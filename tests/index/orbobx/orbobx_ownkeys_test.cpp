// Roll-your-own keys: OB_KEYADD, OB_KEYDROP and OB_KEYDATA on ordinary and
// free-format tags with their failure codes, and the multi-key keyword order
// (one 15-character key per significant word of two texts, kept as the
// texts change) against a model through hundreds of random edits.
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "key_functions_fixture.h"

namespace orb::test {
namespace {

class OwnKeys : public KeyFunctionsTest {
 protected:
  void SetUp() override {
    KeyFunctionsTest::SetUp();
    makeStaff({5000, 12000, 8000});
    ASSERT_EQ(db::ordCreate("", "WORDS", "OBCHAR(15)"), 0);
    ASSERT_EQ(db::ordCreate("", "LOW", "NAME", false, "SALARY < 10000"), 0);
    ASSERT_EQ(db::ordCreate("", "NAME", "NAME"), 0);
  }
  static bool call(const std::string& text) { return ev(text).asLogical(); }
};

TEST_F(OwnKeys, AddAndDropInAFreeFormatTag) {
  ASSERT_EQ(db::ordSetFocus(Value::string("WORDS")), 0);
  ASSERT_EQ(db::goTo(1), 0);
  struct Step {
    std::uint32_t record;
    const char* call;
    bool result;
    int error;
  } steps[] = {
      {1, "OB_KEYADD(, , 'APPLE')", true, 0},
      {1, "OB_KEYADD(, , 'APPLE')", false, 640},       // the same pair twice
      {2, "OB_KEYADD(, , 'APPLE')", true, 0},          // another record may have it
      {2, "OB_KEYADD('WORDS', , 'A VERY LONG WORD INDEED')", true, 0},  // cut to 15
      {1, "OB_KEYADD()", false, 613},                   // no key value
      {1, "OB_KEYADD(, , 12)", false, 626},             // not the key type
      {1, "OB_KEYADD(, , {1})", false, 625},            // no key type at all
      {1, "OB_KEYADD('NOSUCH', , 'X')", false, 0},      // no such order
  };
  for (const Step& s : steps) {
    ASSERT_EQ(db::goTo(s.record), 0);
    EXPECT_EQ(call(s.call), s.result) << s.call;
    EXPECT_EQ(num("OB_ERROR()"), s.error) << s.call;
  }
  EXPECT_TRUE(db::seek(Value::string("A VERY LONG WOR")));
  EXPECT_EQ(db::recno(), 2u);
  EXPECT_EQ(ev("OB_KEYDATA()").asString(), "A VERY LONG WOR");
  // Dropping takes the current entry, which must be the record's.
  EXPECT_TRUE(call("OB_KEYDROP()"));
  EXPECT_FALSE(call("OB_KEYDROP()"));  // the position is gone with the entry
  EXPECT_EQ(num("OB_ERROR()"), 642);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 2}));
  ASSERT_EQ(db::goBottom(), 0);
  ASSERT_EQ(db::skip(1), 0);
  EXPECT_FALSE(call("OB_KEYADD(, , 'X')"));  // at end of file
  EXPECT_EQ(num("OB_ERROR()"), 624);
  EXPECT_EQ(ev("OB_KEYDATA()").asString(), std::string(15, ' '));
  expectClean();
}

TEST_F(OwnKeys, AnIntegerKeyTakesWholeNumbersAndAReadOnlyTableNoKeys) {
  ASSERT_EQ(db::ordCreate("", "NUMS", "OBNUM(0)"), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("NUMS")), 0);
  ASSERT_EQ(db::goTo(1), 0);
  EXPECT_FALSE(call("OB_KEYADD(, , 5.5)"));
  EXPECT_EQ(num("OB_ERROR()"), 626);
  EXPECT_TRUE(call("OB_KEYADD(, , 5)"));
  EXPECT_EQ(num("OB_KEYDATA()"), 5);
  // Read-only: refused at the call, and the close has nothing to write.
  const std::string table = db::currentWorkArea()->fileName;
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("ORBOBX", table, "", false, true), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("NUMS")), 0);
  ASSERT_EQ(db::goTo(2), 0);
  for (const char* text : {"OB_KEYADD(, , 7)", "OB_KEYDROP()"}) {
    EXPECT_FALSE(call(text)) << text;
    EXPECT_EQ(num("OB_ERROR()"), 1025) << text;
  }
  errors.clear();
  EXPECT_EQ(db::closeArea(), 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(OwnKeys, OrdinaryTagsHideAndShowRecords) {
  ASSERT_EQ(db::goTo(2), 0);
  EXPECT_TRUE(call("OB_KEYDROP('NAME')"));
  EXPECT_EQ(recordsOf("NAME"), (std::vector<std::uint32_t>{1, 3}));
  ASSERT_EQ(db::goTo(2), 0);
  EXPECT_FALSE(call("OB_KEYDROP('NAME')"));
  EXPECT_EQ(num("OB_ERROR()"), 642);
  EXPECT_TRUE(call("OB_KEYADD('NAME', , 'IGNORED')"));  // the record's own key
  EXPECT_EQ(recordsOf("NAME"), (std::vector<std::uint32_t>{1, 2, 3}));
  ASSERT_EQ(db::goTo(2), 0);
  EXPECT_FALSE(call("OB_KEYADD('NAME')"));
  EXPECT_EQ(num("OB_ERROR()"), 640);
  EXPECT_FALSE(call("OB_KEYADD('LOW')"));  // salary 12000 fails the FOR
  EXPECT_EQ(num("OB_ERROR()"), 641);
  // OB_KEYDATA converts back to the key type.
  ASSERT_EQ(db::ordCreate("", "SAL", "SALARY"), 0);
  ASSERT_EQ(db::ordCreate("", "HIGH", "SALARY > 6000"), 0);
  ASSERT_EQ(db::goTo(3), 0);
  EXPECT_EQ(ev("OB_KEYDATA('SAL')").asDouble(), 8000.0);
  EXPECT_TRUE(ev("OB_KEYDATA('HIGH')").asLogical());
  EXPECT_EQ(ev("OB_KEYDATA('NAME')").asString(), "N3        ");
  ASSERT_EQ(db::goTo(1), 0);
  EXPECT_FALSE(ev("OB_KEYDATA('HIGH')").asLogical());
  EXPECT_EQ(ev("OB_KEYDATA('LOW')").asString(), "N1        ");
  EXPECT_TRUE(ev("OB_KEYDATA('NOSUCH')").isNil());
  expectClean();
}

// The keyword order of the demonstrations.
class Keywords : public KeyFunctionsTest {
 protected:
  std::mt19937 rng{std::getenv("ORB_TEST_SEED") ? static_cast<std::uint32_t>(std::atoll(std::getenv("ORB_TEST_SEED")))
                                                : 20261224u};
  std::map<std::uint32_t, std::set<std::string>> model;  // record -> its keys

  static std::set<std::string> wordsOf(const std::string& a, const std::string& b) {
    std::set<std::string> out;
    std::istringstream in(a + " " + b);
    for (std::string w; in >> w;) {
      if (w.size() < 3 || w == "THE" || w == "AND") continue;  // not significant
      w.resize(15, ' ');
      out.insert(w);
    }
    return out;
  }
  std::string randomText() {
    static const char* kVocabulary[] = {"THE", "RED", "FOX", "AND", "JUMPS", "OVER", "LAZY", "DOG",
                                        "EXTRAORDINARILY", "UNCHARACTERISTICALLY", "ZEBRA", "AX", "OX",
                                        "MOUNTAIN", "RIVER", "STONE", "GLASS", "PAPER", "QUIET", "LOUD"};
    std::string s;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + kVocabulary[rng() % std::size(kVocabulary)];
    return s;
  }
  // Replaces the record's keys by the words of its texts.
  void rekey(std::uint32_t rec) {
    while (ev("OB_FINDREC(" + std::to_string(rec) + ")").asLogical()) ASSERT_TRUE(ev("OB_KEYDROP()").asLogical());
    ASSERT_EQ(db::goTo(rec), 0);
    const auto words = wordsOf(db::fieldGet("NAME").asString(), db::fieldGet("NOTE").asString());
    for (const std::string& w : words) ASSERT_TRUE(ev("OB_KEYADD(, , '" + w + "')").asLogical()) << w;
    model[rec] = words;
  }
  void checkAgainstModel() {
    std::multiset<std::pair<std::string, std::uint32_t>> want, got;
    for (auto& [rec, words] : model)
      for (auto& w : words) want.emplace(w, rec);
    ASSERT_EQ(db::goTop(), 0);
    while (!db::eof()) {
      got.emplace(ev("OB_KEYDATA()").asString(), db::recno());
      ASSERT_EQ(db::skip(1), 0);
    }
    ASSERT_EQ(got, want);
    // OB_FINDREC walks the entries of one record.
    const std::uint32_t rec = 1 + rng() % db::reccount();
    std::set<std::string> found;
    for (bool more = ev("OB_FINDREC(" + std::to_string(rec) + ")").asLogical(); more;
         more = ev("OB_FINDREC(" + std::to_string(rec) + ", .T.)").asLogical()) {
      ASSERT_EQ(db::recno(), rec);
      found.insert(ev("OB_KEYDATA()").asString());
    }
    ASSERT_EQ(found, model[rec]);
    expectClean();
  }
};

TEST_F(Keywords, KeywordOrderFollowsTheTextsThroughRandomEdits) {
  ASSERT_EQ(db::createTable("KW", {db::field("NAME", 'C', 30), db::field("NOTE", 'C', 60)}), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "KW"), 0);
  ASSERT_EQ(db::ordCreate("", "KEYWORDS", "obChar(15)"), 0);
  for (int op = 0; op < 400; ++op) {
    SCOPED_TRACE("op " + std::to_string(op));
    if (db::reccount() < 20 || rng() % 3 == 0) {
      ASSERT_EQ(db::append(), 0);
    } else {
      ASSERT_EQ(db::goTo(1 + rng() % db::reccount()), 0);
    }
    const std::uint32_t rec = db::recno();
    ASSERT_EQ(db::fieldPut(rng() % 2 ? "NAME" : "NOTE", Value::string(randomText())), 0);
    ASSERT_EQ(db::commit(), 0);
    rekey(rec);
    if (op % 100 == 99) checkAgainstModel();
  }
  // A reindex keeps the keys the application gave.
  ASSERT_EQ(db::ordListRebuild(), 0);
  checkAgainstModel();
  // And orbtool check agrees.
  db::closeAll();
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (std::filesystem::exists(tool)) {
    EXPECT_EQ(capture("cd '" + path("") + "' && '" + tool + "' check KW"), "ok\n");
  }
}

}  // namespace
}  // namespace orb::test
