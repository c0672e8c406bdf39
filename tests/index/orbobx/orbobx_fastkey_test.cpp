// Keys made straight from the record buffer against the expression
// evaluator and the key codec: which expressions qualify, the same bytes on
// awkward records, orders built and kept that way, and the evaluator's
// values whenever a trigger engine may change what a field read gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "driver/trigger_dispatch.h"
#include "host/api/api.h"
#include "host/expr/expr.h"
#include "index/key_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_fastkey.h"
#include "raw_records.h"
#include "temp_dir.h"

namespace orb {
namespace {

// LAST C12, FIRST C8, CITY C5, MARRIED L, AGE N3; MARRIED is at byte 26.
constexpr std::uint32_t kMarriedAt = 26;
const char kLogicalBytes[] = "TtYyFfNn ?1";

class FastKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orbobx::registerDriver());
    ASSERT_EQ(db::createTable("P", {db::field("LAST", 'C', 12), db::field("FIRST", 'C', 8), db::field("CITY", 'C', 5),
                                    db::field("MARRIED", 'L'), db::field("AGE", 'N', 3)},
                              "ORBOBX"),
              0);
    ASSERT_EQ(db::useArea("ORBOBX", "P"), 0);
    // Mixed case, bytes above 0x7F (UPPER leaves them), punctuation,
    // blanks, values that fill their field.
    const char* names[] = {"smith", "Smith", "SMITH", "\xE4rger", "o'Neil", "", "zz top", "MacDonaldXYZ",
                           "a", "\x7F\x80\xFF", "Ab-c 1", "  lead"};
    for (int i = 0; i < 36; ++i) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut("LAST", Value::string(names[i % 12])), 0);
      ASSERT_EQ(db::fieldPut("FIRST", Value::string(names[(i * 5 + 3) % 12])), 0);
      ASSERT_EQ(db::fieldPut("CITY", Value::string(names[(i * 7 + 1) % 12])), 0);
      ASSERT_EQ(db::fieldPut("AGE", Value::number(i, 3)), 0);
    }
    ASSERT_EQ(db::closeArea(), 0);
    // Every byte the logical field may hold, written into the file.
    std::fstream f("P.DBF", std::ios::in | std::ios::out | std::ios::binary);
    unsigned char h[12];
    f.read(reinterpret_cast<char*>(h), 12);
    const std::uint32_t headerLength = h[8] | h[9] << 8, recordLength = h[10] | h[11] << 8;
    for (std::uint32_t r = 0; r < 36; ++r) {
      f.seekp(headerLength + r * recordLength + kMarriedAt);
      f.put(kLogicalBytes[r % (sizeof kLogicalBytes - 1)]);
    }
    f.close();
    ASSERT_EQ(db::useArea("ORBOBX", "P"), 0);
  }
  void TearDown() override {
    db::closeAll();
    (void)driver::setTriggerDispatcher(nullptr);
  }

  // The key bytes the evaluator and the key codec give for the current record.
  static std::vector<std::uint8_t> evaluated(const Value& block, std::uint32_t L) {
    Value v;
    EXPECT_EQ(expr::evaluate(block, v), 0);
    std::vector<std::uint8_t> out(L);
    EXPECT_GT(obx::encodeKey(v, out), 0u);
    return out;
  }
  // Record numbers in key order by the evaluator (ties by record number).
  static std::vector<std::uint32_t> expectedOrder(const std::string& text) {
    Value block;
    EXPECT_EQ(expr::compile(text, db::currentWorkArea(), block), 0);
    std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>> keys;
    for (std::uint32_t r = 1; r <= db::reccount(); ++r) {
      db::goTo(r);
      Value v;
      EXPECT_EQ(expr::evaluate(block, v), 0);
      std::vector<std::uint8_t> k(obx::shapeOf(v).length);
      EXPECT_GT(obx::encodeKey(v, k), 0u);
      keys.emplace_back(k, r);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::uint32_t> out;
    for (auto& k : keys) out.push_back(k.second);
    return out;
  }
  static std::vector<std::uint32_t> walk() {
    std::vector<std::uint32_t> out;
    for (db::goTop(); !db::eof() && out.size() < 1000; db::skip(1)) out.push_back(db::recno());
    return out;
  }

  test::TempDir dir_;
  test::ScopedCwd cwd_{dir_.path()};
};

TEST_F(FastKeyTest, SameBytesAsTheEvaluator) {
  struct Case {
    const char* text;
    bool fast;
  };
  const Case cases[] = {
      {"LAST", true},
      {"last + first", true},
      {"LAST+FIRST+CITY", true},
      {"UPPER(LAST)+FIRST", true},
      {"upper( last+city ) + upper(FIRST)", true},
      {"UPPER(UPPER(CITY))", true},
      {"CITY+LAST+CITY", true},  // a field twice
      {"MARRIED", true},
      {"UPPER(MARRIED)", false},
      {"LAST+'X'", false},
      {"TRIM(LAST)+FIRST", false},
      {"LOWER(LAST)", false},
      {"LAST+STR(AGE)", false},  // STR() without a width
      {"STR(AGE,6)+LAST", true},
      {"SUBSTR(LAST,3)+LEFT(UPPER(FIRST),2)", true},
      {"SUBSTR(LAST+FIRST,2,3)", false},
      {"STR(LAST,3)", false},
      {"DTOS(AGE)", false},
      {"LEFT(AGE,2)", false},
      {"AGE", false},
      {"P->LAST", false},
      {"LAST-FIRST", false},
      {"NOSUCH", false},
  };
  WorkArea* a = db::currentWorkArea();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = orbobx::normaliseExpression(c.text);
    Value block;
    if (expr::compile(text, a, block) != 0) {
      EXPECT_FALSE(c.fast);
      continue;
    }
    const orbobx::FastKey k = orbobx::recogniseKey(a, text, block);
    ASSERT_EQ(k.kind != orbobx::FastKey::kNone, c.fast);
    if (!c.fast) continue;
    db::goTo(0);  // the phantom record gives the key length, as INDEX ON takes it
    Value v;
    ASSERT_EQ(expr::evaluate(block, v), 0);
    for (std::uint32_t L : {std::uint32_t{obx::shapeOf(v).length}, std::uint32_t{3}}) {
      for (std::uint32_t r = 0; r <= db::reccount(); ++r) {
        db::goTo(r);
        const std::vector<std::uint8_t> want = evaluated(block, L);  // loads the record
        std::vector<std::uint8_t> got(L);
        orbobx::buildFastKey(k, a->recordBuffer.data(), got.data(), L);
        ASSERT_EQ(got, want) << "record " << r << " L " << L;
      }
    }
  }
}

TEST_F(FastKeyTest, OrdersBuiltAndKeptFromRecordBytes) {
  const char* texts[] = {"UPPER(LAST)+FIRST", "MARRIED", "CITY+LAST"};
  for (const char* t : texts) ASSERT_EQ(db::ordCreate("", t[0] == 'M' ? "M" : t[0] == 'C' ? "C" : "U", t), 0) << t;
  // Edits go through the same keys (old key removed, new one inserted).
  // An inserted key follows the keys equal to it: the last records are
  // edited, so that record order still breaks every tie.
  for (std::uint32_t r : {34u, 35u, 36u}) {
    db::goTo(r);
    ASSERT_EQ(db::fieldPut("LAST", Value::string("middle")), 0);
    ASSERT_EQ(db::fieldPut("MARRIED", Value::logical(r != 35)), 0);
    ASSERT_EQ(db::fieldPut("CITY", Value::string("Zed")), 0);
  }
  db::commit();
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    db::ordSetFocus(Value::string(t[0] == 'M' ? "M" : t[0] == 'C' ? "C" : "U"));
    EXPECT_EQ(walk(), expectedOrder(t));
  }
  for (auto& issue : orbobx::checkArea(db::currentWorkArea())) ADD_FAILURE() << issue;
}

// A get trigger that shows every LAST reversed.
int reversingTrigger(WorkArea*, int event, std::uint16_t, std::uint16_t field, Value* item) {
  if (event == driver::kEventGet && field == 1 && item && item->isString()) {
    std::string s = item->asString();
    std::reverse(s.begin(), s.end());
    *item = Value::string(s);
  }
  return 1;
}

TEST_F(FastKeyTest, TriggerEngineGetsTheEvaluatorsValues) {
  (void)driver::setTriggerDispatcher(reversingTrigger);
  ASSERT_EQ(db::ordCreate("", "L", "LAST"), 0);
  db::goTo(5);
  ASSERT_EQ(db::fieldPut("FIRST", Value::string("x")), 0);
  db::commit();
  EXPECT_EQ(walk(), expectedOrder("LAST"));
  (void)driver::setTriggerDispatcher(nullptr);
  EXPECT_NE(walk(), expectedOrder("LAST")) << "the trigger changed the order";
}

// Random records written straight into the file (blanks, signs, points,
// letters, digits that are no date) against the evaluator for the key shapes
// the fast path takes. ORB_TEST_SEED=n replays one seed.
TEST(FastKeyDifferential, RandomRecordsGiveTheEvaluatorsBytes) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  ASSERT_TRUE(orbobx::registerDriver());
  ASSERT_EQ(db::createTable("R", {db::field("NAME", 'C', 9), db::field("HIRED", 'D'), db::field("PAY", 'N', 7, 2),
                                  db::field("AGE", 'N', 3), db::field("RATE", 'F', 6, 3), db::field("TAG", 'C', 4)},
                            "OBDBF"),
            0);
  const std::uint32_t seed = test::testSeed();
  SCOPED_TRACE("ORB_TEST_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string alphabet = " 0123456789-+.*eEaZz\xE4";
  const std::uint32_t kRecords = 3000;
  test::writeRawRecords("R", kRecords, [&](std::uint32_t, std::string& rec) {
    for (std::size_t i = 1; i < rec.size(); ++i) rec[i] = alphabet[rng() % alphabet.size()];
    // Mostly well-formed values, so that each branch is reached often.
    char buf[32];
    const int y = static_cast<int>(rng() % 10000), m = static_cast<int>(rng() % 14), d = static_cast<int>(rng() % 33);
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    if (rng() % 4) rec.replace(10, 8, buf);
    std::snprintf(buf, sizeof buf, "%7.2f", (static_cast<int>(rng() % 2000001) - 1000000) / 100.0);
    if (rng() % 4) rec.replace(18, 7, std::string(buf).substr(0, 7));
    std::snprintf(buf, sizeof buf, "%3d", static_cast<int>(rng() % 1100) - 99);
    if (rng() % 4) rec.replace(25, 3, std::string(buf).substr(0, 3));
    std::snprintf(buf, sizeof buf, "%6.3f", static_cast<int>(rng() % 200000) / 1000.0 - 99.0);
    if (rng() % 4) rec.replace(28, 6, std::string(buf).substr(0, 6));
  });
  ASSERT_EQ(db::useArea("OBDBF", "R"), 0);
  WorkArea* a = db::currentWorkArea();
  const char* texts[] = {
      "DTOS(HIRED)+NAME", "NAME+STR(PAY,8,2)", "STR(PAY,6)", "STR(PAY,5,3)", "STR(AGE,2)", "STR(RATE,9,4)",
      "STR(RATE,3,1)",    "STR(PAY,10,1)+DTOS(HIRED)",   "UPPER(NAME+TAG)+STR(AGE,4,0)", "LEFT(NAME,4)+SUBSTR(TAG,2)",
      "SUBSTR(UPPER(NAME),8,5)", "SUBSTR(NAME,0,3)", "LEFT(TAG,0)+NAME", "SUBSTR(TAG,9)+DTOS(HIRED)", "UPPER(DTOS(HIRED))",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    const std::string text = orbobx::normaliseExpression(t);
    Value block;
    ASSERT_EQ(expr::compile(text, a, block), 0);
    const orbobx::FastKey k = orbobx::recogniseKey(a, text, block);
    ASSERT_NE(k.kind, orbobx::FastKey::kNone);
    db::goTo(0);
    Value v;
    ASSERT_EQ(expr::evaluate(block, v), 0);
    const std::uint32_t L = obx::shapeOf(v).length;
    for (std::uint32_t r = 1; r <= kRecords; ++r) {
      db::goTo(r);
      ASSERT_EQ(expr::evaluate(block, v), 0);
      std::vector<std::uint8_t> want(L), got(L);
      ASSERT_GT(obx::encodeKey(v, want), 0u);
      orbobx::buildFastKey(k, a->recordBuffer.data(), got.data(), L);
      ASSERT_EQ(std::string(got.begin(), got.end()), std::string(want.begin(), want.end()))
          << "record " << r << ": " << std::string(a->recordBuffer.begin(), a->recordBuffer.end());
    }
  }
  db::closeAll();
}

}  // namespace
}  // namespace orb
