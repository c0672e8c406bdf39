// The progress bar of the long commands: drawn on stderr when it is a
// terminal (a pseudo-terminal through script(1)), never into a pipe.
#include "cli_fixture.h"

namespace orb::test {
namespace {

TEST_F(Cli, LongCommandsShowProgressOnATerminalOnly) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is needed";
  ASSERT_EQ(run("create p NAME:C:8 AGE:N:3 NOTES:M").code, 0);
  ASSERT_EQ(run("append p --count 3000 'NAME=STR(RECNO(), 8)' 'AGE=RECNO() % 100' 'NOTES=\"n\"'").code, 0);
  ASSERT_EQ(run("index p --tag AGE --on AGE").code, 0);
  ASSERT_EQ(run("delete p --for 'AGE < 50'").code, 0);
  // Without a terminal: nothing but the command's own lines.
  expectCase({"pack p", 0, "", ""}, run("pack p"));
  expectCase({"copy p q", 0, "", ""}, run("copy p q"));
  struct Expected {
    const char* command;
    const char* last;  // the bar's last state
  } expected[] = {
      {"copy p r", "copy: records [########################################] 1500/1500"},
      {"reindex p", "reindex: keys [########################################] 1500/1500"},
      {"index p --tag NAME --on NAME --progress", "index: keys [########################################] 1500/1500"},
      {"memo-pack p", "memo-pack: memo values [########################################] 1500/1500"},
      {"compress P.DBF P.CMP", "compress: bytes [########################################] "},  // the file's size
      {"export p --sqlite p.db", "export: records [########################################] 1500/1500"},
      {"import i --sqlite p.db --query 'SELECT * FROM p'",
       "import: records [########################################] 1500/1500"},
      {"encrypt p --password-env HOME", "encrypt: records [########################################] 1500/1500"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.command);
    const std::string out = sh("script -qec \"'" + tool_ + "' " + e.command + "\" /dev/null");
    EXPECT_NE(out.find(e.last), std::string::npos) << out;
    EXPECT_NE(out.find("\r"), std::string::npos);  // redrawn in place
  }
  // A message after the bar starts a line of its own.
  const std::string out = sh("script -qec \"'" + tool_ + "' import j --sqlite p.db --query 'SELECT * FROM p'\" /dev/null");
  EXPECT_NE(out.find("1500/1500\r\norbtool import: 1500 records in new table j"), std::string::npos) << out;
}

}  // namespace
}  // namespace orb::test
