// Damaged OBX files met by the driver: as the table's structural index at
// open and through ordListAdd. Each fault gives its documented error, the
// table stays usable without the file's orders, retrying ends when the
// handler stops asking, and the file is never written (nor replaced by a
// new tag).
#include <cstring>
#include <filesystem>
#include <functional>

#include "index/obx_format.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

using BadIndexFile = IndexDriverTest;

TEST_F(BadIndexFile, EachFaultIsReportedAndNothingIsWritten) {
  ASSERT_EQ(db::createTable("PEOPLE", {db::field("LAST", 'C', 10), db::field("AGE", 'N', 3)}), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("LAST", Value::string("N" + std::to_string(i * 37 % 50))), 0);
    ASSERT_EQ(db::fieldPut("AGE", Value::number(i, 3)), 0);
  }
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE", false, "AGE > 10"), 0);
  db::closeAll();
  const auto good = bytes("PEOPLE.OBX");
  const std::uint32_t tag2 = obx::get32(&good[obx::kDirectory + obx::kDirEntrySize + obx::kDirHeaderPage]);
  auto text = [](std::vector<std::uint8_t>& b, std::uint32_t at, const char* s) {
    std::memcpy(&b[at], s, std::strlen(s) + 1);
  };

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::uint16_t subCode, genCode;
    const char* description;  // nullptr: not checked
  };
  const Case cases[] = {
      {"length not a multiple of 1024", [](auto& b) { b.push_back(0); }, 602, gen::kCorruption, nullptr},
      {"bad file signature", [](auto& b) { b[0] = 0x12; }, 602, gen::kCorruption, nullptr},
      {"more than 50 tags", [](auto& b) { obx::put16(&b[obx::kHdrTagCount], 60); }, 602, gen::kCorruption, nullptr},
      {"tag header without signature", [&](auto& b) { b[tag2] = 0x00; }, 602, gen::kOpen,
       "Index corruption detected!"},
      {"key text does not compile", [&](auto& b) { text(b, tag2 + obx::kTagKeyText, "AGE +* ("); }, 610, gen::kOpen,
       "Bad index expression!"},
      {"FOR text does not compile", [&](auto& b) { text(b, tag2 + obx::kTagForText, ") .AND."); }, 610,
       gen::kOpen, "Bad index expression!"},
      // Texts that would write to the table while keys are made.
      {"key text writes a field", [&](auto& b) { text(b, tag2 + obx::kTagKeyText, "STR(FIELDPUT(1, 1))"); }, 610,
       gen::kOpen, "tag AGE in PEOPLE.OBX: FIELDPUT is not allowed in a stored expression"},
      {"FOR text assigns", [&](auto& b) { text(b, tag2 + obx::kTagForText, "(AGE := 0) > 1"); }, 610, gen::kOpen,
       "tag AGE in PEOPLE.OBX: assignment is not allowed in a stored expression"},
      {"tag header page outside the file",
       [](auto& b) { obx::put32(&b[obx::kDirectory + obx::kDirEntrySize + obx::kDirHeaderPage], 0x7FFFFC00u); }, 23,
       gen::kOpen, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = good;
    c.damage(bad);
    writeBytes("PEOPLE.OBX", bad);
    writeBytes("BAG.OBX", bad);
    const auto table = bytes("PEOPLE.DBF");
    errors.clear();
    answer = 0;
    // As the structural index: reported, the table opens in natural order.
    ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subCode, c.subCode);
    EXPECT_EQ(errors[0].genCode, c.genCode);
    EXPECT_EQ(errors[0].severity, kSeverityError);
    EXPECT_EQ(errors[0].subsystem, "ORBOBX");
    EXPECT_TRUE(errors[0].canRetry());
    if (c.description) {
      EXPECT_EQ(errors[0].description, c.description);
    }
    EXPECT_NE(errors[0].fileName.find("PEOPLE.OBX"), std::string::npos) << errors[0].fileName;
    EXPECT_EQ(db::currentWorkArea()->orderCount, 0);
    EXPECT_EQ(orbobx::structuralOpenError(db::currentWorkArea()), c.subCode);
    EXPECT_EQ(walk().size(), 50u);
    // A new tag is not put into a fresh file in the damaged one's place
    // (that would lose its other tags).
    errors.clear();
    EXPECT_NE(db::ordCreate("", "NEWTAG", "AGE"), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subCode, c.subCode);
    // Added by name: refused the same way; retries end when the handler stops.
    errors.clear();
    int retries = 2;
    setErrorHandler([&](ErrorInfo& e) -> std::uint16_t {
      errors.push_back(e);
      return retries-- > 0 ? 1 : 0;
    });
    EXPECT_NE(db::ordListAdd("BAG"), 0);
    setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
      errors.push_back(e);
      return answer;
    });
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2].subCode, c.subCode);
    EXPECT_EQ(db::currentWorkArea()->orderCount, 0);
    db::closeAll();
    EXPECT_EQ(bytes("PEOPLE.OBX"), bad);
    EXPECT_EQ(bytes("BAG.OBX"), bad);
    EXPECT_EQ(bytes("PEOPLE.DBF"), table);
  }
  // A directory in the structural index's place is not a missing index:
  // the open error is reported and no tag is created over it.
  std::filesystem::remove(path("PEOPLE.OBX"));
  std::filesystem::create_directory(path("PEOPLE.OBX"));
  errors.clear();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, 1003);
  EXPECT_EQ(orbobx::structuralOpenError(db::currentWorkArea()), 1003);
  EXPECT_NE(db::ordCreate("", "NEWTAG", "AGE"), 0);
  db::closeAll();
  EXPECT_TRUE(std::filesystem::is_directory(path("PEOPLE.OBX")));
  std::filesystem::remove(path("PEOPLE.OBX"));
  // The sound file still opens with both tags.
  writeBytes("PEOPLE.OBX", good);
  errors.clear();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(db::currentWorkArea()->orderCount, 2);
  expectClean();
}

}  // namespace
}  // namespace orb::test
