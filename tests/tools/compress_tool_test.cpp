// orbtool compress and expand on files a user has: TBLGEN tables with and
// without memo files (enciphered too) and the tool's own binary.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"
#include "test_io.h"

namespace orb::test {
namespace {

class CompressTool : public ::testing::Test {
 protected:
  TempDir dir;
  // Runs a command in the test directory; its exit code.
  int run(const std::string& command) {
    const std::string line = "cd '" + dir.path().string() + "' && " + command + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string tool(const std::string& args) { return std::string("'") + ORBTOOL_PATH + "' " + args; }
  std::vector<std::uint8_t> bytes(const std::string& name) { return readFileBytes(dir.file(name)); }
};

TEST_F(CompressTool, TablesAndMemoFilesComeBackByteForByte) {
  // 50000 records of 200 bytes: a 10 MB table.
  ASSERT_EQ(run(std::string("ORB_TBLGEN_SEED=11 '") + TBLGEN_PATH + "' 50000"), 0);
  ASSERT_EQ(run(tool("compress TEST.DBF TEST.CMP")), 0);
  ASSERT_EQ(run(tool("expand TEST.CMP COPY.DBF")), 0);
  const auto table = bytes("TEST.DBF");
  const auto packed = bytes("TEST.CMP");
  ASSERT_GT(table.size(), 10'000'000u);
  EXPECT_TRUE(bytes("COPY.DBF") == table);
  EXPECT_LT(packed.size(), table.size() / 2);
  const std::uint32_t declared = packed[0] | packed[1] << 8 | packed[2] << 16 | static_cast<std::uint32_t>(packed[3]) << 24;
  EXPECT_EQ(declared, table.size());

  // An enciphered table with an OBT memo file, and a binary.
  ASSERT_EQ(run(std::string("ORB_TBLGEN_SEED=12 '") + TBLGEN_PATH + "' 2000 /mS /eSecret"), 0);
  writeFileBytes(dir.file("PROG.BIN"), readFileBytes(TBLGEN_PATH));
  for (const char* name : {"TEST.DBF", "TEST.OBT", "PROG.BIN"}) {
    ASSERT_EQ(run(tool(std::string("compress ") + name + " ONE.CMP")), 0) << name;
    ASSERT_EQ(run(tool("expand ONE.CMP ONE.OUT")), 0) << name;
    EXPECT_TRUE(bytes("ONE.OUT") == bytes(name)) << name;
  }
}

TEST_F(CompressTool, BadArgumentsAndFiles) {
  writeFileBytes(dir.file("PLAIN.TXT"), std::vector<std::uint8_t>(5000, 'x'));
  ASSERT_EQ(run(tool("compress PLAIN.TXT P.CMP")), 0);
  auto cut = bytes("P.CMP");
  cut.resize(cut.size() - 3);
  writeFileBytes(dir.file("CUT.CMP"), cut);
  struct Case {
    const char* args;
    int exit;
  } cases[] = {
      {"compress", 2},
      {"compress PLAIN.TXT", 2},
      {"expand A B C", 2},
      {"compress MISSING.TXT X.CMP", 1},
      {"expand MISSING.CMP X.OUT", 1},
      {"compress PLAIN.TXT NODIR/X.CMP", 1},
      {"expand CUT.CMP X.OUT", 1},
      {"compress PLAIN.TXT PLAIN.TXT", 1},  // the open source cannot be cut under it
      {"expand P.CMP P.CMP", 1},
      {"expand P.CMP BACK.TXT", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(run(tool(c.args)), c.exit) << c.args;
  EXPECT_EQ(bytes("PLAIN.TXT"), std::vector<std::uint8_t>(5000, 'x'));
  EXPECT_TRUE(bytes("BACK.TXT") == bytes("PLAIN.TXT"));
}

}  // namespace
}  // namespace orb::test
