// Reading in bulk: a record's stored bytes and field offsets, cursor
// batches with and without field values, and null values written blank.
#include "api_fixture.h"

namespace orb::test {
namespace {

std::string fieldBytes(const Table& t, const Record& r, std::size_t i) {
  return std::string(r.raw().substr(t.field_offset(i), t.field(i).width));
}

TEST_F(ApiTest, RecordsCarryTheirStoredBytes) {
  auto t = people({{"Ann", 30}, {"Bob", 41}});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->version(), 0xE5);  // with an OBT memo file
  Record r;
  ASSERT_OK(t->Get(2, &r));
  ASSERT_EQ(r.raw().size(), 1u + 10 + 3 + 8 + 1 + 10);
  EXPECT_EQ(r.raw()[0], ' ');
  EXPECT_EQ(fieldBytes(*t, r, 0), "Bob       ");
  EXPECT_EQ(fieldBytes(*t, r, 1), " 41");
  EXPECT_EQ(fieldBytes(*t, r, 2), "19900114");
  EXPECT_EQ(fieldBytes(*t, r, 3), "F");
  EXPECT_TRUE(Record().raw().empty());
}

TEST_F(ApiTest, BatchesWalkAsNextDoes) {
  auto t = people({{"Cy", 50}, {"Ann", 30}, {"Bob", 41}, {"Dee", 22}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->CreateTag("NAME", "NAME"));
  ASSERT_OK(t->Delete(4));
  ReadOptions o;
  o.order = "NAME";
  std::unique_ptr<Cursor> c;
  ASSERT_OK(t->NewCursor(o, &c));
  std::vector<std::uint32_t> seen;
  std::vector<std::size_t> sizes;
  auto take = [&](const Record& r) {
    seen.push_back(r.recno());
    sizes.push_back(r.size());
    EXPECT_EQ(r.raw().size(), 33u);
  };
  EXPECT_EQ(c->NextBatch(2, false, take), 2u);
  EXPECT_EQ(c->recno(), 3u);  // stands on the last record handed over
  EXPECT_EQ(c->NextBatch(5, true, take), 1u);
  EXPECT_EQ(c->NextBatch(5, true, take), 0u);
  EXPECT_FALSE(c->Valid());
  ASSERT_OK(c->status());
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 3, 1}));  // the deleted record is skipped
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0, 5}));   // values only when asked

  // After a SeekToFirst the batch goes on from the record after it.
  ASSERT_OK(t->NewCursor(ReadOptions(), &c));
  c->SeekToFirst();
  seen.clear();
  EXPECT_EQ(c->NextBatch(10, false, take), 2u);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 3}));
}

TEST_F(ApiTest, NullNumbersAndLogicalsAreWrittenBlank) {
  auto t = people({{"Ann", 30}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->CreateTag("AGE", "AGE"));
  ASSERT_OK(t->Replace(1, Record().Set("AGE", Datum()).Set("ACTIVE", Datum()).Set("BORN", Datum())));
  Record r;
  ASSERT_OK(t->Get(1, &r));
  EXPECT_EQ(fieldBytes(*t, r, 1), "   ");
  EXPECT_EQ(fieldBytes(*t, r, 2), "        ");
  EXPECT_EQ(fieldBytes(*t, r, 3), " ");
  CheckReport report;
  ASSERT_OK(t->Check(&report));
  EXPECT_TRUE(report.clean());  // the tag took the blank's key
  ASSERT_OK(t->Replace(1, Record().Set("AGE", Datum::Integer(7))));
  ASSERT_OK(t->Get(1, &r));
  EXPECT_EQ(fieldBytes(*t, r, 1), "  7");
}

}  // namespace
}  // namespace orb::test
