// The orbtool index commands end to end: a table built and indexed with the
// tool, dumped in a tag's order, checked.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "orbobx_fixture.h"

namespace orb::test {
namespace {

using IndexTool = IndexDriverTest;


TEST_F(IndexTool, DumpFollowsTheOrderOfATag) {
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orbtool is not built";
  const std::string cd = "cd '" + path("") + "' && '" + tool + "' ";
  ASSERT_TRUE(capture(cd + "create items NAME:C:6 QTY:N:3"));
  ASSERT_TRUE(capture(cd + "append items --count 4 'NAME=SUBSTR(\"dbca\",RECNO(),1)' 'QTY=10-RECNO()'"));
  ASSERT_TRUE(capture(cd + "index items --tag NAME --on NAME"));
  ASSERT_TRUE(capture(cd + "index items --tag QTY --on QTY --for 'QTY > 6'"));
  auto out = capture(cd + "dump items --csv --order name");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "_recno,_deleted,NAME,QTY\n4,F,a,6\n2,F,b,8\n3,F,c,7\n1,F,d,9\n");
  out = capture(cd + "dump items --order QTY --for 'NAME > \"b\"'");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "{\"_recno\":3,\"_deleted\":false,\"NAME\":\"c\",\"QTY\":7}\n"
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"d\",\"QTY\":9}\n");
  // Without --order: natural order, even though the structural index is open.
  out = capture(cd + "dump items --csv");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "_recno,_deleted,NAME,QTY\n1,F,d,9\n2,F,b,8\n3,F,c,7\n4,F,a,6\n");
  EXPECT_FALSE(capture(cd + "dump items --order NOSUCH 2>/dev/null"));
  EXPECT_TRUE(capture(cd + "check items"));
}

}  // namespace
}  // namespace orb::test
