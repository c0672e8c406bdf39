// The orbtool index commands end to end: a table built and indexed with the
// tool, dumped in a tag's order, checked; the exit code of every kind of
// outcome; a structural index that does not open, met by every command; and
// index files that cannot be written.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "index/obx_format.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

class IndexTool : public IndexDriverTest {
 protected:
  void SetUp() override {
    IndexDriverTest::SetUp();
    tool_ = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "orbtool is not built";
  }
  // The exit code of `orbtool ARGS` run in the test's directory, with its
  // standard output and error together in *out. `prefix` runs first in the
  // same shell (limits).
  int run(const std::string& args, std::string* out = nullptr, const std::string& prefix = "") {
    const std::string cmd = "cd '" + path("") + "' && " + prefix + "'" + tool_ + "' " + args + " 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // ITEMS with four records and the tags NAME and QTY.
  void makeItems() {
    ASSERT_EQ(run("create items NAME:C:6 QTY:N:3"), 0);
    ASSERT_EQ(run("append items --count 4 'NAME=SUBSTR(\"dbca\",RECNO(),1)' 'QTY=10-RECNO()'"), 0);
    ASSERT_EQ(run("index items --tag NAME --on NAME"), 0);
    ASSERT_EQ(run("index items --tag QTY --on QTY"), 0);
  }

  std::string tool_;
};

TEST_F(IndexTool, DumpFollowsTheOrderOfATag) {
  const std::string cd = "cd '" + path("") + "' && '" + tool_ + "' ";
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

TEST_F(IndexTool, ExitCodes) {
  makeItems();
  struct Case {
    const char* args;
    int code;
    const char* output;  // a part of stdout and stderr
  };
  const Case cases[] = {
      {"--help", 0, "3  runtime error"},
      {"seek items --tag NAME c", 0, "\"_recno\":3"},
      {"check items", 0, "ok"},
      {"seek items --tag NAME x", 1, "not found"},
      {"seek items --tag NOSUCH a", 1, "no tag NOSUCH"},
      {"dump items --order NOSUCH", 1, "no tag NOSUCH"},
      {"append items NOSUCH=1", 1, "no field NOSUCH"},
      {"tags nosuch", 1, "cannot open nosuch"},
      {"check nosuch", 1, "cannot open nosuch"},
      {"check items --index nosuch", 1, "nosuch: no such file"},
      {"nosuchcommand", 2, "unknown command"},
      {"seek items", 2, "usage: orbtool seek"},
      {"reindex", 2, "usage: orbtool reindex"},
      {"index items --tag BAD --on 'NAME +* ('", 3, "key expression NAME +* (: Syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(run(c.args, &out), c.code) << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
  // A fatal internal error is a runtime error too: the root of NAME made a
  // branch page whose child lies outside the file.
  auto b = bytes("ITEMS.OBX");
  const std::uint32_t root = obx::get32(&b[obx::get32(&b[obx::kDirectory + obx::kDirHeaderPage]) + obx::kTagRoot]);
  b[root] = obx::kPageRoot;
  obx::put32(&b[root + obx::kBrFirstChild], 0x70000000u);
  writeBytes("ITEMS.OBX", b);
  std::string out;
  EXPECT_EQ(run("dump items --order NAME", &out), 3) << out;
  EXPECT_NE(out.find("Internal error 1010"), std::string::npos) << out;
}

// Each way the structural index can fail to open: every command that works
// through the table stops with exit 3 and changes nothing; check names the
// damage (exit 1); reindex rebuilds what it can read and says what it
// cannot.
TEST_F(IndexTool, StructuralIndexThatDoesNotOpen) {
  makeItems();
  const auto good = bytes("ITEMS.OBX");
  const std::uint32_t tag1 = obx::get32(&good[obx::kDirectory + obx::kDirHeaderPage]);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;  // empty: a directory in its place
    const char* checkSays;
    const char* reindexSays;  // nullptr: rebuilds every tag
  };
  const Case cases[] = {
      {"truncated by one byte", [](auto& b) { b.pop_back(); }, "file length 5119", nullptr},
      {"bad signature", [](auto& b) { b[0] = 0x12; }, "bad file signature", nullptr},
      {"tag count 65535", [](auto& b) { obx::put16(&b[obx::kHdrTagCount], 0xFFFF); }, "tag count 65535",
       nullptr},
      {"root 0", [&](auto& b) { obx::put32(&b[tag1 + obx::kTagRoot], 0); }, "tag NAME page 0", nullptr},
      {"key length 0", [&](auto& b) { obx::put16(&b[tag1 + obx::kTagKeyLength], 0); }, "key length 0",
       nullptr},
      {"key length 65535", [&](auto& b) { obx::put16(&b[tag1 + obx::kTagKeyLength], 0xFFFF); },
       "key length 65535", nullptr},
      {"key text that does not compile",
       [&](auto& b) { std::memcpy(&b[tag1 + obx::kTagKeyText], "NOPE(", 6); }, "does not compile",
       "not rebuilt: tag NAME: key or FOR expression does not compile"},
      {"a directory", nullptr, "ITEMS.OBX: cannot be opened", "the file is left as it is"},
  };
  const auto table = bytes("ITEMS.DBF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path("ITEMS.OBX"));
    auto bad = good;
    if (c.damage) {
      c.damage(bad);
      writeBytes("ITEMS.OBX", bad);
    } else {
      std::filesystem::create_directory(path("ITEMS.OBX"));
    }
    const char* stopping[] = {"tags items", "dump items", "seek items --tag NAME c", "append items NAME='\"z\"'",
                              "index items --tag NEWTAG --on QTY", "pack items", "info items"};
    for (const char* args : stopping) {
      SCOPED_TRACE(args);
      std::string out;
      EXPECT_EQ(run(args, &out), 3) << out;
      EXPECT_NE(out.find("cannot open the structural index of items"), std::string::npos) << out;
    }
    EXPECT_EQ(bytes("ITEMS.DBF"), table);
    if (c.damage) {
      EXPECT_EQ(bytes("ITEMS.OBX"), bad);
    }
    std::string out;
    EXPECT_EQ(run("check items", &out), 1) << out;
    EXPECT_NE(out.find(c.checkSays), std::string::npos) << out;
    EXPECT_EQ(run("reindex items", &out), c.reindexSays ? 3 : 0) << out;
    if (c.reindexSays) {
      EXPECT_NE(out.find(c.reindexSays), std::string::npos) << out;
    }
    if (!c.damage) continue;
    EXPECT_EQ(run("check items", &out), 0) << out;
    EXPECT_EQ(run("tags items", &out), 0);
    EXPECT_EQ(out, c.reindexSays ? "1 QTY ITEMS.OBX QTY [-] 4 keys\n"
                                 : "1 NAME ITEMS.OBX NAME [-] 4 keys\n2 QTY ITEMS.OBX QTY [-] 4 keys\n");
    EXPECT_FALSE(std::filesystem::exists(path("ITEMS.OBX~")));
  }
}

// Index pages that cannot be written (the file size limit stands in for a
// full disk): index and reindex fail instead of reporting success, and a
// tag that could not be added leaves the file's other tags sound.
TEST_F(IndexTool, IndexFileThatCannotBeWritten) {
  ASSERT_EQ(run("create big NAME:C:60"), 0);
  ASSERT_EQ(run("append big --count 500 'NAME=REPLICATE(STR(RECNO(),6),10)'"), 0);
  // An ignored SIGXFSZ turns writes past the limit into errors.
  const std::string limit = "trap '' XFSZ; ulimit -f 16; ";
  std::string out;
  EXPECT_EQ(run("index big --tag NAME --on NAME", &out, limit), 3) << out;
  EXPECT_FALSE(std::filesystem::exists(path("BIG.OBX")));
  ASSERT_EQ(run("index big --tag NAME --on NAME", &out), 0) << out;
  EXPECT_EQ(run("index big --tag UPPER --on 'UPPER(NAME)'", &out, limit), 3) << out;
  EXPECT_EQ(run("check big", &out), 0) << out;
  EXPECT_EQ(run("tags big", &out), 0);
  EXPECT_EQ(out, "1 NAME BIG.OBX NAME [-] 500 keys\n");
  EXPECT_EQ(run("append big NAME='\"x\"'", &out), 0) << out;
  EXPECT_EQ(run("seek big --tag NAME x", &out), 0) << out;
  EXPECT_EQ(run("reindex big", &out, limit), 3) << out;
  // A damaged file whose rebuild cannot be written is put back as it was.
  auto damaged = bytes("BIG.OBX");
  damaged[0] = 0x12;
  writeBytes("BIG.OBX", damaged);
  EXPECT_EQ(run("reindex big", &out, limit), 3) << out;
  EXPECT_EQ(bytes("BIG.OBX"), damaged);
  EXPECT_FALSE(std::filesystem::exists(path("BIG.OBX~")));
  EXPECT_EQ(run("reindex big", &out), 0) << out;
  EXPECT_EQ(run("check big", &out), 0) << out;
}

}  // namespace
}  // namespace orb::test
