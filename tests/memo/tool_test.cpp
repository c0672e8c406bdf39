// orbtool's memo commands, run as a program: typed values shown as JSON,
// the memo file described by info, memo-pack, and the memo extension
// setting.
#include "memo_fixture.h"

namespace orb::test {
namespace {

class MemoTool : public MemoTest {
 protected:
  std::string run(const std::string& args) {
    const auto out = capture("cd '" + path("") + "' && " + std::string(ORB_BINARY_DIR) + "/tools/orbtool " + args + " 2>&1");
    EXPECT_TRUE(out) << args;
    return out.value_or("");
  }
};

TEST_F(MemoTool, ValuesInfoAndMemoPack) {
  EXPECT_EQ(run("create T --block-size 32 NAME:C:4 NOTES:M"), "");
  EXPECT_EQ(run("append T --count 4 NAME='STR(RECNO(), 1)' NOTES='REPLICATE(\"n\", 40)'"), "");
  EXPECT_EQ(run("replace T --record 1 NOTES='{1, 2.5, \"x\", {.T., CTOD(\"01/31/93\")}}'"), "1 record replaced\n");
  EXPECT_EQ(run("replace T --record 2 NOTES='12345'"), "1 record replaced\n");
  EXPECT_EQ(run("replace T --for 'RECNO() = 3' NOTES='\"  padded  \"'"), "1 record replaced\n");
  EXPECT_EQ(run("dump T"),
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"1\",\"NOTES\":[1,2.5,\"x\",[true,\"1993-01-31\"]]}\n"
            "{\"_recno\":2,\"_deleted\":false,\"NAME\":\"2\",\"NOTES\":12345}\n"
            "{\"_recno\":3,\"_deleted\":false,\"NAME\":\"3\",\"NOTES\":\"  padded  \"}\n"
            "{\"_recno\":4,\"_deleted\":false,\"NAME\":\"4\",\"NOTES\":\"" + std::string(40, 'n') + "\"}\n");
  const std::string info = run("info T --json");
  EXPECT_NE(info.find("\"format\":\"OBT\",\"blockSize\":32"), std::string::npos) << info;
  // 16-17 the array (in place), 18 the number (19 freed), 19 the text
  // (moved down; 20-21 freed), 22-23 the last value.
  EXPECT_NE(info.find("\"nextFree\":24,\"fileSize\":744,\"values\":4,\"liveBlocks\":6,\"freeBlocks\":2,\"freeRuns\":1"),
            std::string::npos)
      << info;
  EXPECT_EQ(run("check T"), "ok\n");
  EXPECT_EQ(run("memo-pack T"), "744 bytes before, 704 after\n");
  EXPECT_NE(run("info T").find("OBT, 32-byte blocks, 4 values in 6 blocks, 0 free blocks in 0 runs"), std::string::npos);
  EXPECT_EQ(run("check T"), "ok\n");
  EXPECT_EQ(run("replace T --record 9 NOTES='1' 2>&1 || echo failed"), "orbtool replace: no record 9 in table T\nfailed\n");
}

// A DBT memo holds text alone: a value of another type is refused before
// the first record changes. An OBT memo takes a number of any size.
TEST_F(MemoTool, MemoValuesAreCheckedAgainstTheFileBeforeAnyWrite) {
  EXPECT_EQ(run("create D --memo dbt NOTES:M"), "");
  EXPECT_EQ(run("append D --count 2"), "");
  EXPECT_EQ(run("replace D --for '.T.' 'NOTES=IIF(RECNO() = 1, \"text\", 7)' 2>&1 || echo failed"),
            "orbtool replace: field NOTES (M:10) takes no numeric value (record 2); nothing was changed\nfailed\n");
  EXPECT_EQ(run("dump D"), "{\"_recno\":1,\"_deleted\":false,\"NOTES\":\"\"}\n"
                           "{\"_recno\":2,\"_deleted\":false,\"NOTES\":\"\"}\n");
  EXPECT_EQ(run("create O NOTES:M"), "");
  EXPECT_EQ(run("append O NOTES=123456789012345"), "");
  EXPECT_EQ(run("dump O"), "{\"_recno\":1,\"_deleted\":false,\"NOTES\":123456789012345}\n");
}

// Shared, replace locks each record it changes: a record another program
// holds locked stops it before any record changes.
TEST_F(MemoTool, SharedReplaceLocksEachRecord) {
  makeTable(2, 64, true);
  ASSERT_TRUE(db::dbRLock(2));
  EXPECT_EQ(run("replace T --shared --for '.T.' NOTES='{RECNO()}' 2>&1 || echo failed"),
            "orbtool replace: record 2 of T is locked by another program; nothing was changed\nfailed\n");
  ASSERT_EQ(db::dbUnlock(), 0);
  EXPECT_EQ(run("replace T --shared --for '.T.' NOTES='{RECNO()}'"), "2 records replaced\n");
  EXPECT_EQ(get(1).asArray()->size(), 1u);
  EXPECT_EQ(get(2).asArray()->at(0).asDouble(), 2.0);
}

TEST_F(MemoTool, MemoExtensionSettingNamesTheFile) {
  memo::settings().extensionSet = true;
  memo::settings().extension = ".MEM";
  makeTable(1);
  ASSERT_EQ(put(1, Value::string("kept apart")), 0);
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_FALSE(bytes("T.MEM").empty());
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_EQ(get(1).asString(), "kept apart");
}

}  // namespace
}  // namespace orb::test
