// Visual FoxPro tables through the public API: currency and date-time
// values exact, nulls as kNull both ways, the structural-CDX rule and its
// option.
#include <cstdlib>
#include <fstream>

#include "api_fixture.h"

namespace orb::test {
namespace {

const std::string kTool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";

class VfpApi : public ApiTest {
 protected:
  // ORDERS: a Visual FoxPro table made by orbtool, with one record.
  void SetUp() override {
    ApiTest::SetUp();
    const std::string cmd = "cd '" + dir_.path().string() + "' && " + kTool +
                            " create ORDERS --vfp NAME:C:10:null WHEN:T:null ID:I:auto PRICE:Y PIC:G >/dev/null 2>&1 && " +
                            kTool + " append ORDERS NAME='\"first\"' WHEN='CTOT(\"2024-02-29T13:14:15.678\")' " +
                            "PRICE='NTOM(\"922337203685477.5807\")' PIC='CHR(0) + CHR(255)' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
};

TEST_F(VfpApi, CurrencyDateTimeAndNullsKeepTheirValues) {
  std::unique_ptr<Table> t;
  ASSERT_OK(engine_->OpenTable("orders", TableOptions(), &t));
  ASSERT_EQ(t->field_count(), 5u);
  EXPECT_EQ(t->field(1).type, 'T');
  EXPECT_TRUE(t->field(1).nullable);
  EXPECT_EQ(t->field(2).type, 'I');
  EXPECT_EQ(t->field(3).type, 'Y');
  EXPECT_EQ(t->field(4).type, 'G');
  Record r;
  ASSERT_OK(t->Get(1, &r));
  Datum d;
  ASSERT_OK(r.Get("PRICE", &d));
  EXPECT_EQ(d.type(), Datum::Type::kCurrency);
  EXPECT_EQ(d.currency_ticks(), INT64_MAX);
  EXPECT_EQ(d.ToString(), "922337203685477.5807");
  ASSERT_OK(r.Get("WHEN", &d));
  EXPECT_EQ(d.type(), Datum::Type::kDateTime);
  EXPECT_EQ(d.ToString(), "2024-02-29T13:14:15.678");
  ASSERT_OK(r.Get("ID", &d));
  EXPECT_EQ(d.integer(), 1);
  ASSERT_OK(r.Get("PIC", &d));
  EXPECT_EQ(d.text(), std::string("\0\xFF", 2));  // bytes, no code page

  // Written back: a null, a currency, a date-time from a date.
  ASSERT_OK(t->Replace(1, Record()
                              .Set("NAME", Datum())
                              .Set("PRICE", Datum::Currency(-1))
                              .Set("WHEN", Datum::Date(2024, 3, 1))));
  ASSERT_OK(t->Get(1, &r));
  ASSERT_OK(r.Get("NAME", &d));
  EXPECT_TRUE(d.is_null());
  ASSERT_OK(r.Get("PRICE", &d));
  EXPECT_EQ(d.ToString(), "-0.0001");
  ASSERT_OK(r.Get("WHEN", &d));
  EXPECT_EQ(d, Datum::DateTime(Datum::Date(2024, 3, 1).day_number(), 0));
}

TEST_F(VfpApi, StructuralCdxOpensReadOnlyUnlessIgnored) {
  const std::string file = (dir_.path() / "ORDERS.DBF").string();
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(28);
    f.put(0x03);  // structural CDX, memo file
  }
  std::unique_ptr<Table> t;
  ASSERT_OK(engine_->OpenTable("orders", TableOptions(), &t));
  EXPECT_EQ(t->Replace(1, Record().Set("ID", Datum::Integer(5))).code(), Status::Code::kReadOnly);
  ASSERT_OK(t->Close());
  TableOptions o;
  o.ignore_cdx = true;
  ASSERT_OK(engine_->OpenTable("orders", o, &t));
  EXPECT_OK(t->Replace(1, Record().Set("ID", Datum::Integer(5))));
}

}  // namespace
}  // namespace orb::test
