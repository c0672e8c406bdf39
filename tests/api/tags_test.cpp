// Tags and the maintenance calls through the public API.
#include <filesystem>
#include <fstream>
#include <map>

#include "api_fixture.h"

namespace orb::test {
namespace {

TEST_F(ApiTest, TagsWithOptionsAreListedWithTheirDefinitions) {
  auto t = people({{"Ann", 30}, {"Bob", 41}, {"Ann", 52}, {"Cid", 17}});
  ASSERT_TRUE(t);
  TagOptions adults;
  adults.for_condition = "AGE >= 18";
  ASSERT_OK(t->CreateTag("ADULTS", "NAME", adults));
  TagOptions unique;
  unique.unique = true;
  ASSERT_OK(t->CreateTag("NAMES", "NAME", unique));
  TagOptions custom;
  custom.custom = true;
  ASSERT_OK(t->CreateTag("PICKED", "NAME", custom));
  Status s = t->CreateTag("BAD", "NOSUCH + 1");
  EXPECT_FALSE(s.ok());
  TagOptions descending;
  descending.descending = true;  // the driver has no descending order: refused, not built ascending
  EXPECT_EQ(t->CreateTag("DOWN", "AGE", descending).code(), Status::Code::kNotSupported);

  std::size_t n = 0;
  ASSERT_OK(t->TagCount(&n));
  ASSERT_EQ(n, 3u);
  std::map<std::string, TagInfo> tags;
  for (std::size_t i = 0; i < n; ++i) {
    TagInfo info;
    ASSERT_OK(t->GetTag(i, &info));
    tags[info.name] = info;
  }
  EXPECT_EQ(tags["ADULTS"].key, "NAME");
  EXPECT_EQ(tags["ADULTS"].for_condition, "AGE >= 18");
  EXPECT_EQ(tags["ADULTS"].keys, 3u);
  EXPECT_TRUE(tags["NAMES"].unique);
  EXPECT_EQ(tags["NAMES"].keys, 3u);
  EXPECT_TRUE(tags["PICKED"].custom);
  EXPECT_EQ(tags["PICKED"].keys, 0u);
  EXPECT_EQ(tags["ADULTS"].file, "PEOPLE.OBX");

  ReadOptions o;
  o.order = "ADULTS";
  EXPECT_EQ(visit(*t, o), (std::vector<std::uint32_t>{1, 3, 2}));

  ASSERT_OK(t->DropTag("names"));
  TagInfo info;
  EXPECT_EQ(t->GetTag("NAMES", &info).code(), Status::Code::kNotFound);
  EXPECT_EQ(t->DropTag("NAMES").code(), Status::Code::kNotFound);
  ASSERT_OK(t->GetTag("adults", &info));
  EXPECT_EQ(info.name, "ADULTS");
}

TEST_F(ApiTest, MaintenanceReportsProgress) {
  auto t = people({{"Ann", 30}, {"Bob", 41}, {"Cid", 52}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->CreateTag("AGE", "AGE"));
  for (std::uint32_t r = 1; r <= 3; ++r)
    ASSERT_OK(t->Replace(r, Record().Set("NOTES", Datum::Text(std::string(2000, 'a' + r)))));
  ASSERT_OK(t->Replace(2, Record().Set("NOTES", Datum::Text(""))));
  ASSERT_OK(t->Delete(1));

  std::vector<std::string> stages;
  const Progress progress = [&](std::string_view stage, std::uint64_t done, std::uint64_t total) {
    EXPECT_LE(done, total);
    if (done == total) stages.emplace_back(stage);
  };
  ASSERT_OK(t->Pack(progress));
  std::uint32_t n = 0;
  ASSERT_OK(t->RecordCount(&n));
  EXPECT_EQ(n, 2u);
  const auto before = std::filesystem::file_size(dir_.file("PEOPLE.OBT"));
  ASSERT_OK(t->PackMemo(progress));
  EXPECT_LT(std::filesystem::file_size(dir_.file("PEOPLE.OBT")), before);
  Record r;
  ASSERT_OK(t->Get(2, &r));
  std::string notes;
  ASSERT_OK(r.GetText("NOTES", &notes));
  EXPECT_EQ(notes, std::string(2000, 'd'));
  ASSERT_OK(t->Reindex(progress));
  CheckReport report;
  ASSERT_OK(t->Check(&report, progress));
  EXPECT_TRUE(report.clean()) << report.fault(0);
  ASSERT_OK(t->Zap(progress));
  ASSERT_OK(t->RecordCount(&n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(stages, (std::vector<std::string>{"pack", "memo pack", "reindex", "check", "zap"}));
}

TEST_F(ApiTest, CheckNamesDamage) {
  auto t = people({{"Ann", 30}, {"Bob", 41}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->CreateTag("AGE", "AGE"));
  ASSERT_OK(t->Close());
  // Record 2's age changed behind the index's back.
  std::FILE* f = std::fopen(dir_.file("PEOPLE.DBF").c_str(), "r+b");
  ASSERT_TRUE(f);
  unsigned char header[12];
  ASSERT_EQ(std::fread(header, 1, 12, f), 12u);
  const long headerLength = header[8] | header[9] << 8, recordLength = header[10] | header[11] << 8;
  std::fseek(f, headerLength + recordLength + 1 + 10, SEEK_SET);
  std::fwrite(" 99", 1, 3, f);
  std::fclose(f);
  ASSERT_OK(engine_->OpenTable("people", TableOptions(), &t));
  CheckReport report;
  ASSERT_OK(t->Check(&report));
  ASSERT_FALSE(report.clean());
  EXPECT_NE(report.fault(0).find("AGE"), std::string::npos) << report.fault(0);
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(ApiTest, EvaluateOnARecord) {
  auto t = people({{"Ann", 30}, {"Bob", 41}});
  ASSERT_TRUE(t);
  Datum v;
  ASSERT_OK(t->Evaluate("AGE * 2", 2, &v));
  EXPECT_EQ(v.number(), 82);
  ASSERT_OK(t->Evaluate("UPPER(TRIM(NAME)) + '!'", 1, &v));
  EXPECT_EQ(v.text(), "ANN!");
  Status s = t->Evaluate("AGE +", 1, &v);
  EXPECT_EQ(s.code(), Status::Code::kInvalidArgument) << s.ToString();
  EXPECT_EQ(t->Evaluate("AGE", 9, &v).code(), Status::Code::kNotFound);
}

TEST_F(ApiTest, DamagedIndexAndUncountedRecordsAfterACrash) {
  auto t = people({{"Ann", 30}, {"Bob", 41}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->CreateTag("AGE", "AGE"));
  ASSERT_OK(t->Close());
  // A record written past the header's count, as an appender that died
  // before its header write leaves it.
  std::string dbf = fileBytes(dir_.file("PEOPLE.DBF"));
  const std::size_t headerLength = static_cast<unsigned char>(dbf[8]) | static_cast<unsigned char>(dbf[9]) << 8;
  const std::size_t recordLength = static_cast<unsigned char>(dbf[10]) | static_cast<unsigned char>(dbf[11]) << 8;
  const std::string last = dbf.substr(headerLength + recordLength, recordLength);
  dbf.resize(headerLength + 2 * recordLength);
  dbf += last;
  dbf += '\x1A';
  std::ofstream(dir_.file("PEOPLE.DBF"), std::ios::binary) << dbf;
  ASSERT_OK(engine_->OpenTable("people", TableOptions(), &t));
  std::uint32_t n = 0;
  ASSERT_OK(t->UncountedRecords(&n));
  EXPECT_EQ(n, 1u);
  ASSERT_OK(t->RepairRecordCount());
  ASSERT_OK(t->RecordCount(&n));
  EXPECT_EQ(n, 3u);
  ASSERT_OK(t->Close());

  // A structural index that does not open stops the open, unless asked.
  std::string obx = fileBytes(dir_.file("PEOPLE.OBX"));
  for (std::size_t i = 0; i < 16 && i < obx.size(); ++i) obx[i] = '\x55';
  std::ofstream(dir_.file("PEOPLE.OBX"), std::ios::binary) << obx;
  Status s = engine_->OpenTable("people", TableOptions(), &t);
  EXPECT_EQ(s.code(), Status::Code::kCorruption) << s.ToString();
  TableOptions damaged;
  damaged.allow_damaged_index = true;
  ASSERT_OK(engine_->OpenTable("people", damaged, &t));
  Record r;
  ASSERT_OK(t->Get(3, &r));
  CheckReport report;
  ASSERT_OK(t->Check(&report));
  ASSERT_FALSE(report.clean());
  EXPECT_NE(report.fault(0).find("PEOPLE.OBX"), std::string::npos) << report.fault(0);
}

}  // namespace
}  // namespace orb::test
