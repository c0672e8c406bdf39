// orbtool's record commands with --for through the optimizer: the same
// answers as the plain scan (--no-optimize), and --explain's account of the
// level, the tags, the remainder and the bitmap.
#include <filesystem>

#include "table_fixture_q7.h"

namespace orb::test {
namespace {

using OptimizedTool = OptimizedTableTest;

TEST_F(OptimizedTool, RecordCommandsGiveThePlainScansAnswers) {
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orbtool is not built";
  const std::string cd = "cd '" + path("") + "' && '" + tool + "' ";
  ASSERT_TRUE(capture(cd + "create t NAME:C:6 AGE:N:3 WED:L:1"));
  // Record 21 gets NAME b (21 % 5 + 1 = 2, the second letter), AGE 21 and WED true. As 40 is a
  // multiple of 5, the seven records of age 21 (21, 61, up to 261) all hold b.
  ASSERT_TRUE(capture(cd + "append t --count 300 'NAME=SUBSTR(\"abcde\",RECNO()%5+1,1)' 'AGE=RECNO()%40' "
                           "'WED=RECNO()%3=0'"));
  for (const char* tag : {"NAME", "AGE", "WED"})
    ASSERT_TRUE(capture(cd + "index t --tag " + tag + " --on " + tag));
  // RECNO() > 100 and LEN(TRIM(NAME)) match no tag's key. The latter is true of all 300 records,
  // since NAME is one letter throughout, while !(AGE >= 5) holds for only 39.
  const std::string conditions[] = {"AGE = 21 .OR. AGE = 26", "AGE > 22 .AND. AGE < 30 .AND. WED",
                                    "NAME = \"b\" .AND. RECNO() > 100", "!(AGE >= 5)", "LEN(TRIM(NAME)) = 1"};
  for (const std::string& c : conditions) {
    SCOPED_TRACE(c);
    // The last command also limits the pass to a key range of the AGE order, so condition and
    // scope have to act together.
    for (const std::string cmd : {"count t", "sum t AGE", "average t AGE", "list t NAME AGE", "dump t --csv",
                                  "count t --order AGE --scope 10:30"}) {
      const auto fast = capture(cd + cmd + " --for '" + c + "'");
      const auto slow = capture(cd + cmd + " --no-optimize --for '" + c + "'");
      ASSERT_TRUE(fast && slow) << cmd;
      EXPECT_EQ(*fast, *slow) << cmd;
    }
    // Both target names are used again for each condition, hence --force.
    ASSERT_TRUE(capture(cd + "copy t fast --force --for '" + c + "'"));
    ASSERT_TRUE(capture(cd + "copy t slow --force --no-optimize --for '" + c + "'"));
    EXPECT_EQ(bytes("fast.dbf").size(), bytes("slow.dbf").size());
    EXPECT_EQ(capture(cd + "dump fast"), capture(cd + "dump slow"));
  }
  // Two terms have a tag and RECNO()>10 has none, so the level is partial and that term alone is
  // the remainder.
  auto out = capture(cd + "count t --explain --for 'AGE = 21 .AND. NAME = \"b\" .AND. RECNO() > 10' 2>&1");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("optimization: partial"), std::string::npos) << *out;
  EXPECT_NE(out->find("term AGE=21: tag AGE"), std::string::npos) << *out;
  EXPECT_NE(out->find("term NAME=\"b\": tag NAME"), std::string::npos) << *out;
  EXPECT_NE(out->find("term RECNO()>10: no tag"), std::string::npos) << *out;
  EXPECT_NE(out->find("remainder: RECNO()>10"), std::string::npos) << *out;
  EXPECT_NE(out->find("bitmap: "), std::string::npos) << *out;
  out = capture(cd + "count t --explain --for 'AGE = 21 .OR. AGE = 26' 2>&1");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("optimization: full"), std::string::npos) << *out;
  EXPECT_NE(out->find("remainder: none"), std::string::npos) << *out;
  out = capture(cd + "count t --explain --no-optimize --for 'AGE = 21' 2>&1");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("optimization: off (plain scan)"), std::string::npos) << *out;
}

// A FOR condition that fails on a record stops an optimized command as it
// stops the plain scan; a condition typed in UTF-8 reaches the tags in the
// table's code page.
TEST_F(OptimizedTool, FailuresAndCodePagesAsInThePlainScan) {
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orbtool is not built";
  const std::string cd = "cd '" + path("") + "' && '" + tool + "' ";
  ASSERT_TRUE(capture(cd + "create t --codepage 1252 NAME:C:6 AGE:N:3"));
  // Every third record holds the accented word, 20 of 60. It takes three bytes in code page 1252
  // but five in UTF-8, so a key sought in the typed bytes would not match.
  ASSERT_TRUE(capture(cd + "append t --count 60 'NAME=IF(RECNO()%3=0,\"\u00e9t\u00e9\",\"hiver\")' 'AGE=RECNO()%20'"));
  for (const char* tag : {"NAME", "AGE"}) ASSERT_TRUE(capture(cd + "index t --tag " + tag + " --on " + tag));
  // NAME + 1 adds a number to a character field. No record before record 7 satisfies the
  // condition, so no row is printed ahead of the failure, and echo leaves just the tool's exit
  // status in the captured text.
  const std::string failing = " --for 'AGE = 7 .AND. NAME + 1 > 2' 2>/dev/null; echo $?";
  for (const std::string cmd : {"count t", "dump t", "sum t AGE", "list t NAME", "copy t u"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(capture(cd + cmd + failing), "3\n");
    EXPECT_EQ(capture(cd + cmd + " --no-optimize" + failing), "3\n");
  }
  EXPECT_EQ(capture(cd + "count t --for 'NAME = \"\u00e9t\u00e9\"'"), "20\n");
  EXPECT_EQ(capture(cd + "count t --no-optimize --for 'NAME = \"\u00e9t\u00e9\"'"), "20\n");
  // The order of the redirections matters: standard error goes to the captured pipe first, then
  // standard output alone is discarded, so only the explanation is left.
  const auto out = capture(cd + "count t --explain --for 'NAME = \"\u00e9t\u00e9\"' 2>&1 >/dev/null");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("optimization: full"), std::string::npos) << *out;
  EXPECT_NE(out->find("term NAME=\"\u00e9t\u00e9\": tag NAME"), std::string::npos) << *out;
}

}  // namespace
}  // namespace orb::test
