// Conditions answered from the record bytes against the evaluator: random
// comparisons of number fields with literals over records whose number
// text is written straight into the file (blanks, signs, points, letters),
// and the forms that must be left to the evaluator. ORB_TEST_SEED=n replays
// one seed.
#include <cstdio>
#include <random>

#include "driver_fixture.h"
#include "raw_records.h"
#include "host/expr/expr.h"
#include "host/expr/record_test.h"
#include "host/rdd/scope_walk.h"

namespace orb::test {
namespace {

using RecordCondition = DriverTest;

TEST_F(RecordCondition, SameAnswerAsTheEvaluator) {
  ASSERT_EQ(db::createTable("C", {db::field("NAME", 'C', 5), db::field("AGE", 'N', 3), db::field("PAY", 'N', 7, 2),
                                  db::field("RATE", 'F', 6, 3)}),
            0);
  const std::uint32_t seed = testSeed();
  SCOPED_TRACE("ORB_TEST_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::uint32_t kRecords = 500;
  const std::string odd = " -+.0123456789eEx";
  writeRawRecords("C", kRecords, [&](std::uint32_t, std::string& rec) {
    for (std::size_t i = 6; i < rec.size(); ++i) rec[i] = odd[rng() % odd.size()];
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3d", static_cast<int>(rng() % 300) - 99);
    if (rng() % 4) rec.replace(6, 3, std::string(buf).substr(0, 3));
    std::snprintf(buf, sizeof buf, "%7.2f", static_cast<int>(rng() % 200000 - 100000) / 100.0);
    if (rng() % 4) rec.replace(9, 7, std::string(buf).substr(0, 7));
    std::snprintf(buf, sizeof buf, "%6.3f", static_cast<int>(rng() % 20000) / 1000.0 - 9.0);
    if (rng() % 4) rec.replace(16, 6, std::string(buf).substr(0, 6));
  });
  ASSERT_EQ(db::useArea("OBDBF", "C"), 0);
  WorkArea* a = db::currentWorkArea();
  const char* fields[] = {"AGE", "pay", "Rate"};
  const char* relations[] = {"=", "==", "!=", "<>", "#", "<", "<=", ">", ">="};
  const char* literals[] = {"0", "5", "-5", "12.5", "-0.25", "99", "100", "1000.01", "3.125", "-99"};
  for (int c = 0; c < 300; ++c) {
    std::string text = std::string(literals[rng() % 10]) + " " + relations[rng() % 9] + " ";
    const std::string field = fields[rng() % 3];
    text = rng() % 2 ? field + " " + relations[rng() % 9] + std::string(rng() % 2 ? " " : "") + literals[rng() % 10]
                     : text + field;
    SCOPED_TRACE(text);
    Value block;
    ASSERT_EQ(expr::compile(text, a, block), 0);
    const expr::RecordTest t = expr::recogniseRecordTest(a, text, block);
    ASSERT_TRUE(t.usable);
    for (std::uint32_t r = 1; r <= kRecords; ++r) {
      ASSERT_EQ(db::goTo(r), 0);
      const bool want = blockIsTrue(block);  // loads the record
      ASSERT_EQ(t.holds(a->recordBuffer.data()), want) << "record " << r;
    }
  }
  // Forms the evaluator keeps.
  for (const char* text : {"AGE > 5 .AND. PAY > 0", "AGE + 1 > 5", "NAME > 5", "AGE > NAME", "AGE > 5.",
                           "AGE > 5x", "C->AGE > 5", "AGE", "5 > 3", "AGE > -PAY", "AGE => 5"}) {
    SCOPED_TRACE(text);
    Value block;
    if (expr::compile(text, a, block) != 0) continue;
    EXPECT_FALSE(expr::recogniseRecordTest(a, text, block).usable);
  }
}

// Stored numbers whose digits, read part by part, miss the literal's
// double by one unit: the field must still equal the literal it shows, in
// the evaluator and from the record bytes alike.
TEST_F(RecordCondition, StoredDigitsEqualTheSameLiteral) {
  ASSERT_EQ(db::createTable("D", {db::field("RATE", 'N', 7, 3)}), 0);
  const char* stored[] = {"  1.118", "  1.122", " -1.128", "  1.136"};
  writeRawRecords("D", 4, [&](std::uint32_t r, std::string& rec) { rec.replace(1, 7, stored[r - 1]); });
  ASSERT_EQ(db::useArea("OBDBF", "D"), 0);
  WorkArea* a = db::currentWorkArea();
  for (std::uint32_t r = 1; r <= 4; ++r) {
    const std::string shown = stored[r - 1];
    const std::string text = "RATE = " + shown.substr(shown.find_first_not_of(' '));
    SCOPED_TRACE(text);
    Value block;
    ASSERT_EQ(expr::compile(text, a, block), 0);
    const expr::RecordTest t = expr::recogniseRecordTest(a, text, block);
    ASSERT_TRUE(t.usable);
    ASSERT_EQ(db::goTo(r), 0);
    EXPECT_TRUE(blockIsTrue(block));
    EXPECT_TRUE(t.holds(a->recordBuffer.data()));
  }
}

}  // namespace
}  // namespace orb::test
