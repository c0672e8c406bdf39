// orbtool encrypt and decrypt, and the password options every table
// command takes: enciphered tables read plain with the password and as
// stored without it, and the password never appears in any output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"
#include "test_io.h"

namespace orb::test {
namespace {

constexpr const char* kPassword = "Zq9kRit";

class CryptTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run(std::string("ORB_TBLGEN_SEED=3 '") + TBLGEN_PATH + "' 30 /mS /fPLAIN"), 0);
    ASSERT_EQ(run(std::string("ORB_TBLGEN_SEED=3 '") + TBLGEN_PATH + "' 30 /mS /fT"), 0);
    writeFileBytes(dir.file("PW.TXT"), {'Z', 'q', '9', 'k', 'R', 'i', 't', '\r', '\n', 'x'});
  }
  TempDir dir;
  std::string output;  // stdout and stderr of the last run
  // Runs a command in the test directory with ORB_PW set; its exit code.
  int run(const std::string& command) {
    const std::string out = dir.file("out.txt");
    const std::string line = "cd '" + dir.path().string() + "' && ORB_PW='" + kPassword + "' " + command + " >'" +
                             out + "' 2>&1";
    const int status = std::system(line.c_str());
    const auto b = readFileBytes(out);
    output.assign(b.begin(), b.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int tool(const std::string& args) { return run(std::string("'") + ORBTOOL_PATH + "' " + args); }
  std::string dump(const std::string& args) {
    EXPECT_EQ(tool("dump " + args + " --json"), 0) << output;
    return output;
  }
  std::vector<std::uint8_t> bytes(const std::string& name) { return readFileBytes(dir.file(name)); }
};

TEST_F(CryptTool, EncryptAndDecryptWithThePasswordFromEnvironmentOrFile) {
  const std::string plain = dump("T");
  ASSERT_EQ(tool("encrypt T --password-env ORB_PW"), 0) << output;
  EXPECT_EQ(bytes("T.DBF")[0], 0xE6);
  EXPECT_EQ(dump("--password-env ORB_PW T"), plain);
  EXPECT_EQ(dump("T --password-file PW.TXT"), plain);  // the first line, without its line end
  // Without it every command that reads records stops and says why; info
  // shows the structure.
  for (const char* command : {"dump T", "check T", "count T", "eval --table T 'RECNO()'", "tags T"}) {
    EXPECT_EQ(tool(command), 3) << command;
    EXPECT_NE(output.find("T is enciphered: give --password-env or --password-file"), std::string::npos) << output;
  }
  EXPECT_EQ(tool("info T"), 0) << output;
  EXPECT_NE(output.find("version        0xE6 (enciphered)"), std::string::npos) << output;
  EXPECT_EQ(tool("check T --password-file PW.TXT"), 0) << output;
  EXPECT_EQ(tool("index T --tag LAST --on 'UPPER(LAST)' --password-env ORB_PW"), 0) << output;
  EXPECT_EQ(tool("check T --password-env ORB_PW"), 0) << output;
  ASSERT_EQ(tool("eval 'TRIM(FIRST)' --table PLAIN --recno 2"), 0);
  const std::string first = output;
  EXPECT_EQ(tool("eval 'TRIM(FIRST)' --table T --recno 2 --password-env ORB_PW"), 0);
  EXPECT_EQ(output, first);
  ASSERT_EQ(tool("decrypt T --password-file PW.TXT"), 0) << output;
  EXPECT_TRUE(bytes("T.DBF") == bytes("PLAIN.DBF"));
  EXPECT_EQ(dump("T"), plain);
}

TEST_F(CryptTool, ThePasswordNeverShowsAndBadOptionsFail) {
  struct Case {
    std::string args;
    int exit;
  } cases[] = {
      {"encrypt T", 2},
      {"encrypt --password-env ORB_PW", 2},
      {"encrypt NOSUCH --password-env ORB_PW", 1},
      {"decrypt T --password-env NO_SUCH_VARIABLE", 3},
      {"dump T --password-file NOSUCH.TXT", 3},
      {"dump T --password-env", 2},
      {"dump NOSUCH --password-env ORB_PW", 1},
      {"encrypt T --password-env ORB_PW --bogus", 2},
      {"encrypt T --password-env ORB_PW", 0},
      {"encrypt T --password-file PW.TXT", 3},  // enciphered already
      {"dump T --password-env ORB_PW", 0},
      {"dump T --password-env=ORB_PW", 0},
      {"info T --password-env ORB_PW", 0},
      {"seek T --tag LAST SMITH --password-env ORB_PW", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool(c.args), c.exit) << c.args << ": " << output;
    EXPECT_EQ(output.find(kPassword), std::string::npos) << c.args;
  }
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

TEST_F(CryptTool, PasswordsEmptyLongAndWrong) {
  // An empty password is refused; only the first 8 characters count, and a
  // longer password is warned about and works as its first 8.
  EXPECT_EQ(run(std::string("ORB_EMPTY= '") + ORBTOOL_PATH + "' encrypt T --password-env ORB_EMPTY"), 2) << output;
  EXPECT_NE(output.find("the password is empty"), std::string::npos) << output;
  const std::string plain = dump("T");
  EXPECT_EQ(run(std::string("ORB_LONG=Zq9kRit!extra '") + ORBTOOL_PATH + "' encrypt T --password-env ORB_LONG"), 0)
      << output;
  EXPECT_NE(output.find("warning: only the first 8 characters of the password count"), std::string::npos) << output;
  EXPECT_EQ(run(std::string("ORB_SAME=Zq9kRit! '") + ORBTOOL_PATH + "' dump T --json --password-env ORB_SAME"), 0);
  EXPECT_EQ(output, plain);
  EXPECT_EQ(tool("help encrypt"), 0);
  EXPECT_NE(output.find("only its first 8 characters count"), std::string::npos) << output;
  // A wrong password: the records do not look right, the table is left.
  const auto enciphered = bytes("T.DBF");
  EXPECT_EQ(run(std::string("ORB_WRONG=nottheone '") + ORBTOOL_PATH + "' decrypt T --password-env ORB_WRONG"), 3)
      << output;
  EXPECT_NE(output.find("the password does not fit this table"), std::string::npos) << output;
  EXPECT_EQ(bytes("T.DBF"), enciphered);
  // With the right one it deciphers; --force deciphers whatever comes out.
  EXPECT_EQ(run(std::string("ORB_SAME=Zq9kRit! '") + ORBTOOL_PATH + "' decrypt T --password-env ORB_SAME"), 0)
      << output;
  EXPECT_EQ(dump("T"), plain);
  ASSERT_EQ(tool("encrypt T --password-env ORB_PW"), 0) << output;
  EXPECT_EQ(run(std::string("ORB_WRONG=nottheone '") + ORBTOOL_PATH + "' decrypt T --force --password-env ORB_WRONG"),
            0)
      << output;
  EXPECT_NE(dump("T"), plain);
}

}  // namespace
}  // namespace orb::test
