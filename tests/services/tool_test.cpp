// orbtool with a table's dictionary: info lists its sections and keys, and
// the table commands open the table as the dictionary's keywords say.
#include <filesystem>

#include "services_fixture.h"

namespace orb::test {
namespace {

using DictionaryTool = ServicesTest;

TEST_F(DictionaryTool, InfoShowsTheDictionaryAndOpensHonourItsKeywords) {
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orbtool is not built";
  const std::string cd = "cd '" + path("") + "' && '" + tool + "' ";
  ASSERT_TRUE(capture(cd + "create T NAME:C:6"));
  ASSERT_TRUE(capture(cd + "append T NAME='\"Ann\"'"));
  const std::string ini = "[OBKEYWORDS]\r\nREADONLY = .T.\r\n[Notes]\r\nwho = me\r\n";
  writeBytes("T.INI", std::vector<std::uint8_t>(ini.begin(), ini.end()));
  auto out = capture(cd + "info T");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("  [OBKEYWORDS]\n    READONLY = .T.\n  [Notes]\n    who = me\n"), std::string::npos) << *out;
  out = capture(cd + "info T --json");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("\"sections\":[{\"name\":\"OBKEYWORDS\",\"entries\":[[\"READONLY\",\".T.\"]]},"
                      "{\"name\":\"Notes\",\"entries\":[[\"who\",\"me\"]]}]}"),
            std::string::npos)
      << *out;
  // The dictionary makes every open read-only: appends and rebuilds are
  // refused, naming the dictionary.
  out = capture(cd + "append T NAME='\"Bob\"' 2>&1; echo rc=$?");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("write not allowed (T.INI opens the table read-only) (ORBOBX/1025)\nrc=3"), std::string::npos) << *out;
  out = capture(cd + "reindex T 2>&1; echo rc=$?");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("reindex of T refused: T.INI opens the table read-only\nrc=3"), std::string::npos) << *out;
  out = capture(cd + "dump T --csv");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "_recno,_deleted,NAME\n1,F,Ann\n");
  std::filesystem::remove(path("T.INI"));
  EXPECT_TRUE(capture(cd + "append T NAME='\"Bob\"'"));
  out = capture(cd + "info T");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("dictionary     (none)"), std::string::npos);
}

}  // namespace
}  // namespace orb::test
