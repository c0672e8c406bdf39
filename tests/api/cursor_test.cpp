// Cursors, seeks and the optimizer through the public API: every walk is
// compared with a plain filter over the records read one by one.
#include <algorithm>
#include <functional>
#include <random>

#include "api_fixture.h"

namespace orb::test {
namespace {

// Checks cursors, seeks and query plans on one table of 300 generated people. SetUp fills the
// table, marks some records deleted, builds two tags and then copies the records into rows_, in
// that order, so that the copy carries the deletion marks. Each test takes its expected record
// numbers from model, which filters this copy without using a tag, and compares them with what the
// table answers. The copy is not refreshed, so a later change to the table does not show in it.
class CursorTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    table_ = people({});
    ASSERT_TRUE(table_);
    // The fixed seed gives the same data on each run, and mt19937 yields the same sequence on
    // every platform. The age is drawn before the name, so reordering the draws changes the
    // records.
    std::mt19937 rng(7);
    const char* names[] = {"Ann", "Bob", "Cid", "Dee", "Eve", "Fay", "Gus", "Hal"};
    for (int i = 0; i < 300; ++i) {
      const int age = static_cast<int>(rng() % 90);
      ASSERT_OK(table_->Append(Record()
                                   .Set("NAME", Datum::Text(std::string(names[rng() % 8]) + std::to_string(i % 7)))
                                   .Set("AGE", Datum::Integer(age))
                                   .Set("ACTIVE", Datum::Logical(age % 3 == 0))));
    }
    // Deletes records 5, 22, 39 and so on up to 294: 18 records, which leaves 282 live.
    for (std::uint32_t r = 5; r <= 300; r += 17) ASSERT_OK(table_->Delete(r));
    ASSERT_OK(table_->CreateTag("AGE", "AGE"));
    ASSERT_OK(table_->CreateTag("NAME", "UPPER(NAME)"));
    for (std::uint32_t r = 1; r <= 300; ++r) {
      Record rec;
      ASSERT_OK(table_->Get(r, &rec));
      // Record r lands at rows_[r - 1]; the sort in the tag order test relies on it.
      rows_.push_back(rec);
    }
  }

  // The record numbers that pass `keep`, in natural order.
  std::vector<std::uint32_t> model(const std::function<bool(const Record&)>& keep, bool withDeleted = false) {
    std::vector<std::uint32_t> out;
    for (const Record& r : rows_)
      if ((withDeleted || !r.deleted()) && keep(r)) out.push_back(r.recno());
    return out;
  }
  static std::int64_t age(const Record& r) {
    std::int64_t a = 0;
    EXPECT_OK(r.GetInteger("AGE", &a));
    return a;
  }
  static std::string name(const Record& r) {
    std::string n;
    EXPECT_OK(r.GetText("NAME", &n));
    return n;
  }

  // Members of a derived class are destroyed before those of its base, so the table goes before
  // the engine and the folder it lives in.
  std::unique_ptr<Table> table_;
  std::vector<Record> rows_;
};

// A plan is kFull when tags answer the whole condition, kPartial when only a part has one, kNone
// when there is none. ACTIVE has no tag, and the filters test it as age % 3 == 0 because SetUp
// derives it that way. UPPER(NAME) = 'BOB' must also match longer names such as Bob3, hence the
// prefix test.
TEST_F(CursorTest, ConditionsAgreeWithThePlainFilterAndExplainHowTheyRun) {
  const struct {
    const char* condition;
    std::function<bool(const Record&)> keep;
    Plan::Level level;
  } cases[] = {
      {"AGE >= 30 .AND. AGE < 40", [](const Record& r) { return age(r) >= 30 && age(r) < 40; }, Plan::Level::kFull},
      {"AGE = 21 .OR. AGE = 26", [](const Record& r) { return age(r) == 21 || age(r) == 26; }, Plan::Level::kFull},
      {"AGE > 50 .AND. ACTIVE", [](const Record& r) { return age(r) > 50 && age(r) % 3 == 0; }, Plan::Level::kPartial},
      {"ACTIVE", [](const Record& r) { return age(r) % 3 == 0; }, Plan::Level::kNone},
      {"UPPER(NAME) = 'BOB'", [](const Record& r) { return name(r).rfind("Bob", 0) == 0; }, Plan::Level::kFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    ReadOptions o;
    o.for_condition = c.condition;
    EXPECT_EQ(visit(*table_, o), model(c.keep));
    Plan plan;
    ASSERT_OK(table_->Explain(c.condition, &plan));
    EXPECT_EQ(plan.level(), c.level) << plan.ToString();
    if (c.level == Plan::Level::kFull) {
      ASSERT_GE(plan.term_count(), 1u);
      EXPECT_FALSE(plan.term(0).tag.empty()) << plan.ToString();
    }
    std::uint64_t n = 0;
    ASSERT_OK(table_->Count(o, &n));
    EXPECT_EQ(n, model(c.keep).size());
    o.include_deleted = true;
    ASSERT_OK(table_->Count(o, &n));
    EXPECT_EQ(n, model(c.keep, true).size());
  }
}

TEST_F(CursorTest, TagOrderScopesAndBothDirections) {
  ReadOptions o;
  o.order = "AGE";
  o.scope_low = Datum::Integer(20);
  o.scope_high = Datum::Integer(29);
  o.for_condition = "ACTIVE";
  std::vector<std::uint32_t> want = model([](const Record& r) { return age(r) >= 20 && age(r) <= 29 && age(r) % 3 == 0; });
  // Of the ages 20 to 29 only 21, 24 and 27 pass ACTIVE. The stable sort leaves equal ages in
  // record number order, which is how the cursor must deliver equal keys.
  std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
    return age(rows_[a - 1]) < age(rows_[b - 1]);
  });
  EXPECT_EQ(visit(*table_, o), want);

  std::unique_ptr<Cursor> c;
  ASSERT_OK(table_->NewCursor(o, &c));
  std::vector<std::uint32_t> back;
  // Going backwards must give the exact mirror of the forward walk, equal keys included, so one
  // reversal has to restore the expected list.
  for (c->SeekToLast(); c->Valid(); c->Prev()) back.push_back(c->recno());
  ASSERT_OK(c->status());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, want);

  // Two cursors of one table walk on their own.
  std::unique_ptr<Cursor> natural;
  ASSERT_OK(table_->NewCursor(ReadOptions(), &natural));
  natural->SeekToFirst();
  c->SeekToFirst();
  std::vector<std::uint32_t> mixed, plain;
  // Only c is tested for its end. The natural cursor cannot run out first, because it visits every
  // live record and c a subset of them.
  while (c->Valid()) {
    mixed.push_back(c->recno());
    plain.push_back(natural->recno());
    c->Next();
    natural->Next();
  }
  EXPECT_EQ(mixed, want);
  for (std::size_t i = 1; i < plain.size(); ++i) EXPECT_GT(plain[i], plain[i - 1]);

  // Seek in the cursor's order.
  c->Seek(Datum::Integer(25));
  ASSERT_TRUE(c->Valid());
  // No record aged exactly 25 passes ACTIVE, since 25 is not a multiple of three, so the check
  // accepts a later key.
  EXPECT_GE(age(c->record()), 25);

  o.order = "NOPE";
  EXPECT_EQ(table_->NewCursor(o, &c).code(), Status::Code::kNotFound);
  ReadOptions badScope;
  // A scope bounds the keys of a tag, so giving one without an order is an invalid argument.
  badScope.scope_low = Datum::Integer(1);
  EXPECT_EQ(table_->NewCursor(badScope, &c).code(), Status::Code::kInvalidArgument);
  ReadOptions badFor;
  badFor.for_condition = "NOSUCH > 1";
  Status s = table_->NewCursor(badFor, &c);
  EXPECT_EQ(s.code(), Status::Code::kInvalidArgument) << s.ToString();
  EXPECT_NE(s.message().find("no field NOSUCH"), std::string_view::npos) << s.ToString();
}

TEST_F(CursorTest, SeekFirstLastAndEveryMatch) {
  // Deleted records are included here because these seeks, unlike a cursor with default options,
  // do not skip them.
  const auto matches = model([](const Record& r) { return age(r) == 40; }, true);
  // With fewer than two matches kFirst and kLast would land on the same record and the test could
  // not tell them apart.
  ASSERT_GE(matches.size(), 2u);
  Record r;
  ASSERT_OK(table_->Seek("AGE", Datum::Integer(40), SeekMode::kFirst, &r));
  EXPECT_EQ(r.recno(), matches.front());
  ASSERT_OK(table_->Seek("AGE", Datum::Integer(40), SeekMode::kLast, &r));
  EXPECT_EQ(r.recno(), matches.back());
  std::unique_ptr<Cursor> all;
  ASSERT_OK(table_->SeekAll("AGE", Datum::Integer(40), &all));
  std::vector<std::uint32_t> got;
  for (all->SeekToFirst(); all->Valid(); all->Next()) got.push_back(all->recno());
  EXPECT_EQ(got, matches);
  Status s = table_->Seek("AGE", Datum::Integer(1000), SeekMode::kFirst, &r);
  EXPECT_EQ(s.code(), Status::Code::kNotFound) << s.ToString();
  // A text key is a prefix of the tag's keys.
  ASSERT_OK(table_->Seek("NAME", Datum::Text("EVE"), SeekMode::kFirst, &r));
  // The tag holds upper-case keys but the record keeps its own spelling, so the key EVE finds a
  // name that starts with Eve.
  EXPECT_EQ(name(r).substr(0, 3), "Eve");
}

TEST_F(CursorTest, PreparedQueriesCountAndExplain) {
  std::unique_ptr<Query> q;
  ASSERT_OK(table_->Prepare("AGE < 10", &q));
  std::uint64_t n = 0;
  ASSERT_OK(q->Count(&n));
  EXPECT_EQ(n, model([](const Record& r) { return age(r) < 10; }).size());
  Plan plan;
  ASSERT_OK(q->Explain(&plan));
  EXPECT_EQ(plan.level(), Plan::Level::kFull);
  // The bitmap comes from the tag, which has keys for deleted records too, so its count can exceed
  // the one Count gives.
  EXPECT_EQ(plan.bitmap_records(), model([](const Record& r) { return age(r) < 10; }, true).size());
  ReadOptions o;
  // The options only borrow the query. q is declared before the cursor below and so outlives it.
  o.query = q.get();
  EXPECT_EQ(visit(*table_, o), model([](const Record& r) { return age(r) < 10; }));
  // A record changed after the cursor took its bitmap is tested again.
  std::unique_ptr<Cursor> c;
  ASSERT_OK(table_->NewCursor(o, &c));
  // The cursor already exists when this record's age becomes 99, so its bitmap still lists the
  // record; the walk must drop it by testing the condition again.
  const std::uint32_t first = model([](const Record& r) { return age(r) < 10; }).front();
  ASSERT_OK(table_->Replace(first, Record().Set("AGE", Datum::Integer(99))));
  c->SeekToFirst();
  ASSERT_TRUE(c->Valid());
  EXPECT_NE(c->recno(), first);
}

}  // namespace
}  // namespace orb::test
