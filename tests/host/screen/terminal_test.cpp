// The screen in a real terminal: the probe program runs inside tmux at
// 80x24 and 200x60, is resized, flooded with keys and interrupted, and what
// the pane shows is checked.
#include <gtest/gtest.h>

#include <string>

#include "driver/obdbf.h"
#include "host/api/api.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace orb::test {
namespace {

// Runs the screen code in a real tmux pane: a test starts the probe program in one of its modes,
// sends keys, and reads the pane back as plain text. Because the probe runs on its own, each step
// waits for a text that the step before must produce, and only then captures or sends more. The
// probe runs in the fixture's temporary directory, so a test can open the files it left there. The
// EXIT= text marks its end, and results and terminal settings are checked after it.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so a machine without
    // tmux reports skips rather than failures.
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: terminal tests skipped";
  }
  std::string probe(const std::string& mode) const {
    // SCREEN_PROBE is joined in by literal concatenation, so it must be defined as a string
    // literal. The mode stands outside the quotes and reaches the probe through "$@".
    return "cd '" + dir_.path().string() + "' && exec_probe() { '" SCREEN_PROBE "' \"$@\"; }; exec_probe " + mode;
  }
  TempDir dir_;
};

// The line of the pane that holds `text`, or "".
std::string lineWith(const std::string& pane, const std::string& text) {
  std::size_t at = pane.find(text);
  if (at == std::string::npos) return "";
  std::size_t begin = pane.rfind('\n', at);
  // No newline before the match means that the text is on the first line; otherwise the line
  // starts one past that newline.
  begin = begin == std::string::npos ? 0 : begin + 1;
  // On a last line without a newline, find gives npos; the count is then still larger than the
  // rest of the pane, and substr stops at its end.
  return pane.substr(begin, pane.find('\n', at) - begin);
}

void expectTerminalRestored(TmuxSession& t) {
  // The pane prints the settings (stty -a) after the exit status: wait for
  // their flags before reading them.
  ASSERT_TRUE(t.waitFor("icanon")) << t.capture();
  const std::string pane = t.capture();
  EXPECT_NE(pane.find(" icanon"), std::string::npos) << pane;
  EXPECT_NE(pane.find(" echo "), std::string::npos) << pane;
  EXPECT_EQ(pane.find("-icanon"), std::string::npos) << pane;
}

TEST_F(TerminalTest, AlertShowsBoxLinesAndButtonsAndReturnsTheChoice) {
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(probe("alert")));
  ASSERT_TRUE(t.waitFor("Maybe")) << t.capture();
  const std::string pane = t.capture();
  EXPECT_NE(pane.find("\u250C"), std::string::npos) << pane;  // box corner in its Unicode form
  EXPECT_NE(pane.find("\u2502"), std::string::npos);
  EXPECT_NE(lineWith(pane, "First line").find("\u2502"), std::string::npos);
  EXPECT_NE(pane.find("Second, longer line"), std::string::npos);
  // W+/R: bright white on red (escape 41 is red, 44 would be blue).
  const std::string colored = lineWith(t.capture(true), "First line");
  EXPECT_NE(colored.find("41m"), std::string::npos) << colored;
  EXPECT_NE(colored.find("1m"), std::string::npos) << colored;
  // The first button is selected at the start, so one Right makes Enter return 2.
  t.keys({"Right", "Enter"});
  ASSERT_TRUE(t.waitFor("CHOSE 2")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.capture();
  EXPECT_NE(t.capture().find("RESULT CHOSE 2"), std::string::npos);
  expectTerminalRestored(t);
}

TEST_F(TerminalTest, MenuTagsWithSpaceAndF10OnALargeTerminal) {
  TmuxSession t(200, 60);
  ASSERT_TRUE(t.start(probe("menu")));
  ASSERT_TRUE(t.waitFor("Roll-Your-Own")) << t.capture();
  // This tags entries 1 and 3. F10 then reverses the tags of all five entries, which is why
  // Compact Indexes loses its mark and the result is 2,4,5.
  t.keys({"Space", "Down", "Down", "Space"});
  ASSERT_TRUE(t.waitFor("\u221A Conditional")) << t.capture();
  EXPECT_NE(t.capture().find("\u221A Compact Indexes"), std::string::npos);
  t.keys({"F10"});
  ASSERT_TRUE(t.waitFor("\u221A Roll-Your-Own")) << t.capture();
  EXPECT_EQ(t.capture().find("\u221A Compact"), std::string::npos);
  t.keys({"Enter"});
  // 13 is the code of Enter. SIZE gives rows before columns, the reverse of the session's
  // constructor arguments.
  ASSERT_TRUE(t.waitFor("KEY 13 CHOSEN 2,4,5 SIZE 60x200")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.capture();
}

TEST_F(TerminalTest, MenuLaysItselfOutAgainAfterAResize) {
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(probe("menu")));
  ASSERT_TRUE(t.waitFor("Roll-Your-Own")) << t.capture();
  // The widest entry is 28 characters: the box starts at (cols - 32) / 2.
  EXPECT_EQ(lineWith(t.capture(), "Compact").rfind(std::string(24, ' ') + "\u2551", 0), 0u) << t.capture();
  t.resize(120, 40);
  // (120 - 32) / 2 = 44 blanks. The old layout has 24 there, so this text cannot match before the
  // menu is redrawn.
  ASSERT_TRUE(t.waitFor(std::string(44, ' ') + "\u2551  Compact")) << t.capture();
  t.keys({"Down", "Enter"});
  ASSERT_TRUE(t.waitFor("CHOSEN 2 SIZE 40x120")) << t.capture();
  t.resize(80, 24);
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.capture();
}

TEST_F(TerminalTest, KeysFasterThanTheScreenDrawsAreEachHandled) {
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(probe("menu")));
  ASSERT_TRUE(t.waitFor("Roll-Your-Own")) << t.capture();
  std::vector<std::string> keys(42, "Down");  // 42 = 8 rounds of 5 entries, then 2 more
  keys.push_back("Space");
  keys.push_back("Enter");
  t.keys(keys);
  // From entry 1, 42 steps through 5 entries end on entry 3, so a single lost or repeated Down
  // would give another number. The trailing blank rejects a longer list such as "3,4".
  ASSERT_TRUE(t.waitFor("CHOSEN 3 ")) << t.capture();
  EXPECT_NE(t.capture().find("\u221A Conditional"), std::string::npos);
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.capture();
}

TEST_F(TerminalTest, CtrlCRestoresTheTerminal) {
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(probe("wait")));
  ASSERT_TRUE(t.waitFor("WAITING")) << t.capture();
  t.keys({"Down"});
  ASSERT_TRUE(t.waitFor("KEY 24")) << t.capture();
  t.keys({"C-c"});
  // 130 is 128 + 2, the shell's status for a program ended by SIGINT.
  ASSERT_TRUE(t.waitFor("EXIT=130")) << t.capture();
  expectTerminalRestored(t);
}

TEST_F(TerminalTest, ErrorsOfLowerLayersGoToTheAlertBoxNotTheTerminal) {
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(probe("error")));
  ASSERT_TRUE(t.waitFor("NOSUCH")) << t.capture();
  const std::string pane = t.capture();
  EXPECT_NE(lineWith(pane, "NOSUCH").find("\u2502"), std::string::npos) << pane;  // inside the box
  EXPECT_NE(pane.find("Retry"), std::string::npos) << pane;
  t.keys({"Right", "Enter"});  // Quit: the open fails
  ASSERT_TRUE(t.waitFor("OPEN RC 1")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.capture();
  EXPECT_EQ(t.capture().find("NOSUCH"), std::string::npos) << "printed after the screen closed: " << t.capture();
}

TEST_F(TerminalTest, BrowseScrollsAndEditsAField) {
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(probe("browse")));
  ASSERT_TRUE(t.waitFor("Name16")) << t.capture();
  EXPECT_NE(t.capture().find("\u2550 BR.DBF \u2550"), std::string::npos) << t.capture();
  // 16 data rows: PgDn puts record 17 at the top, Down moves to 18.
  t.keys({"PgDn"});
  // Name32 is the last row of the second page (17 to 32), so the page is drawn down to its end
  // before the next keys go out.
  ASSERT_TRUE(t.waitFor("Name32")) << t.capture();
  t.keys({"Down", "Enter"});
  t.type("ZZ");
  t.keys({"Enter"});
  // The typed letters replace the first two characters instead of pushing them along: Name18
  // becomes ZZme18.
  ASSERT_TRUE(t.waitFor("ZZme18")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.capture();
  EXPECT_NE(t.capture().find("RESULT RECNO 18 FIRST Name1"), std::string::npos) << t.capture();

  // The table is opened by its bare name, so the test process must be in the probe's directory.
  // The probe has ended by now, so this reads what it stored.
  ScopedCwd cwd(dir_.path());
  obdbf::registerDriver();
  db::select(1);
  ASSERT_EQ(db::useArea("OBDBF", "BR"), 0);
  db::goTo(18);
  // The field is 10 characters wide: six of text and four blanks.
  EXPECT_EQ(db::fieldGet(1).asString(), "ZZme18    ");
  db::closeAll();
}

}  // namespace
}  // namespace orb::test
