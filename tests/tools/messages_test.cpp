// orbtool's messages as a user reads them: one prefix naming the command,
// the table as the user named it, the words first and the codes after them,
// and help for every command (help itself included) that lists the
// password options.
#include "cli_fixture.h"

namespace orb::test {
namespace {

TEST_F(Cli, MessagesPutTheWordsFirst) {
  ASSERT_EQ(run("create p NAME:C:10 AGE:N:3 NOTES:M").code, 0);
  ASSERT_EQ(run("append p NAME='\"Ann\"' AGE=30").code, 0);
  ASSERT_EQ(run("index p --tag NAME --on NAME").code, 0);
  const Case cases[] = {
      {"dump p --for 'AGE = \"x\"'", 3, "",
       "orbtool dump: FOR condition AGE = \"x\" fails on record 1: type mismatch in =: 30 is numeric, \"x\" is "
       "character (BASE/1071)\n"},
      {"append p 'AGE=SUBSTR(1, 2)'", 3, "",
       "orbtool append: value of AGE=SUBSTR(1, 2) fails: argument error in SUBSTR (given 1, 2) (BASE/1110)"},
      {"eval --table nosuch 1", 3, "", ": No such file or directory (DOS error 2) ("},
      {"eval '1 +'", 3, "", "orbtool eval: 1 +: "},
      {"index p --tag N --on NOTES", 3, "",
       "orbtool index: key expression NOTES gives a memo value: a memo field cannot be a key"},
      {"dump p --for 'NOTES = \"x\"' --explain", 0, "",
       "optimization: none: no term of the condition compares a tag's key with a constant (code 2009)\n"},
      {"nosuch", 2, nullptr, "orbtool: unknown command 'nosuch'\n"},
      {"help help", 0, nullptr, ""},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
  EXPECT_EQ(run("help help").out.rfind("usage: orbtool help [COMMAND|expressions]\n", 0), 0u);
  // Every command that opens a table lists the password options.
  for (const char* command : {"dump", "info", "delete", "schema", "eval", "encrypt"}) {
    SCOPED_TRACE(command);
    const std::string page = run(std::string("help ") + command).out;
    EXPECT_NE(page.find("--password-env NAME"), std::string::npos) << page;
    EXPECT_NE(page.find("--password-file FILE"), std::string::npos);
  }
  EXPECT_EQ(run("help compress").out.find("--password-env"), std::string::npos);
}

}  // namespace
}  // namespace orb::test
