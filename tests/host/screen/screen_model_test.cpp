// The screen logic without a terminal: colours, code page 437, the grid,
// and the widgets driven by a scripted terminal that records what it drew.
#include <gtest/gtest.h>

#include <deque>

#include "driver/obdbf.h"
#include "host/api/api.h"
#include "host/screen/widgets.h"
#include "table_fixture.h"

namespace orb::screen {
namespace {

// Delivers scripted keys (and size changes) and counts the frames drawn.
// Each key arrives after the screen has waited for it, unless pushed as
// typed together with the one before (already waiting when asked).
class ScriptedTerminal : public Terminal {
 public:
  ScriptedTerminal(int rows, int cols) : rows_(rows), cols_(cols) {}
  void size(int& rows, int& cols) override { rows = rows_; cols = cols_; }
  // Keeps a copy, so a test can inspect the last frame after the screen has changed or been
  // restored.
  void draw(const Grid& g) override { ++draws; last = g; }
  void setBlink(bool on) override { blink = on; }
  int readKey(int timeoutMs) override {
    // A zero timeout asks whether a key is already waiting. Only a step marked `together` counts
    // as waiting; any other stays queued until the caller waits for it.
    if (timeoutMs == 0 && (keys.empty() || !keys.front().together)) return key::kNone;
    if (keys.empty()) return key::kEsc;  // a script that runs out ends the routine
    const Step s = keys.front();
    keys.pop_front();
    // A step with a row count is a resize. The new size is stored before the key is returned, so a
    // caller that asks for it on kResize gets the new values.
    if (s.rows) {
      rows_ = s.rows;
      cols_ = s.cols;
      return key::kResize;
    }
    return s.key;
  }
  struct Step {
    int key = 0, rows = 0, cols = 0;
    bool together = false;
  };
  // The flag applies to every key in the list, including the first.
  void push(std::initializer_list<int> ks, bool together = false) {
    for (int k : ks) keys.push_back({k, 0, 0, together});
  }
  void pushResize(int rows, int cols) { keys.push_back({0, rows, cols, false}); }

  std::deque<Step> keys;
  int draws = 0;
  bool blink = true;
  Grid last;

 private:
  int rows_, cols_;
};

// The column where `text` starts in the first row that holds it, or -1.
int columnOf(const Grid& g, std::string_view text) {
  // A row's text has one byte per cell, so the byte offset found is the screen column.
  for (int r = 0; r < g.rows(); ++r)
    if (std::size_t at = g.rowText(r).find(text); at != std::string::npos) return static_cast<int>(at);
  return -1;
}

TEST(ScreenColor, ParsesTheHostsColourStrings) {
  struct Case {
    const char* text;
    std::uint8_t attr;
  } cases[] = {{"W+/R", 0x4F}, {"N/W", 0x70}, {"GR+/B", 0x1E}, {"W/N*", 0x87}, {"BG/RB", 0x53},
               {"w+/r", 0x4F}, {"X/B", 0x11},  {"R", 0x04},     {"/B", 0x10},   {"Q/R", 0x07}};
  // The background is the high digit and the foreground the low one: W+/R is 4 for red, then 7
  // plus 8 for bright white, 0x4F. A star sets the top bit, X makes the foreground equal the
  // background (0x11), and the unknown letter in Q/R gives the default 0x07.
  for (const auto& c : cases) EXPECT_EQ(parseColorPair(c.text), c.attr) << c.text;
  // Entries count by position and empty ones keep their place, so R/N is the fifth and sets the
  // unselected colour.
  const ColorSet set = parseColorString("W+/B, N/W,,,R/N");
  EXPECT_EQ(set.standard, 0x1F);
  EXPECT_EQ(set.enhanced, 0x70);
  EXPECT_EQ(set.border, 0x00);
  EXPECT_EQ(set.unselected, 0x04);
}

TEST(ScreenCharacters, CodePage437ShowsAsUnicode) {
  EXPECT_EQ(cp437ToUnicode(0xFB), U'\u221A');  // check mark
  EXPECT_EQ(cp437ToUnicode(0xFE), U'\u25A0');
  EXPECT_EQ(cp437ToUnicode(0xC4), U'\u2500');
  EXPECT_EQ(cp437ToUnicode(0xBA), U'\u2551');
  EXPECT_EQ(cp437ToUnicode(0xDA), U'\u250C');
  EXPECT_EQ(cp437ToUnicode(0xFF), U'\u00A0');
  EXPECT_EQ(cp437ToUnicode('A'), U'A');
  EXPECT_EQ(cp437ToUtf8("\xFB ok \xC4"), "\u221A ok \u2500");
}

TEST(ScreenGrid, ClipsSavesRestoresAndResizes) {
  Grid g(5, 10);
  g.put(0, 7, "abcdef", 0x1F);  // cut at the right edge
  EXPECT_EQ(g.rowText(0), "       abc");
  // Rows outside the grid are ignored, above as well as below.
  g.put(-1, 0, "x", 0x07);
  g.put(9, 0, "x", 0x07);
  g.box(1, 0, 4, 9, Frame::kSingle, 0x07);
  EXPECT_EQ(g.at(1, 0).ch, 0xDA);
  EXPECT_EQ(g.at(4, 9).ch, 0xD9);
  const SavedRegion saved = g.save(0, 5, 2, 9);
  const Grid before = g;
  g.fill(0, 0, 4, 9, '#', 0x70);
  g.restore(saved);
  for (int r = 0; r <= 2; ++r) EXPECT_EQ(g.rowText(r).substr(5), before.rowText(r).substr(5));
  // Row 3 lies below the saved rows 0 to 2, so the fill must survive there.
  EXPECT_EQ(g.at(3, 3).ch, '#');
  // Shrinking keeps the top left corner. Growing again pads with blanks and does not bring back
  // what was cut off.
  g.resize(3, 4);
  EXPECT_EQ(g.rowText(1), "####");
  g.resize(4, 6);
  EXPECT_EQ(g.rowText(1), "####  ");
  EXPECT_EQ(g.rowText(3), "      ");
}

TEST(ScreenBlink, IsOnUntilSwitchedOffAndReachesTheTerminal) {
  ScriptedTerminal term(25, 80);
  Screen s(&term);
  EXPECT_TRUE(s.blink());
  // setBlink returns the previous state, hence true here and false for the next call.
  EXPECT_TRUE(s.setBlink(false));
  EXPECT_FALSE(s.blink());
  EXPECT_FALSE(term.blink);
  EXPECT_FALSE(s.setBlink(true));
  EXPECT_TRUE(term.blink);
}

TEST(ScreenAlert, SplitsLinesChoosesButtonsAndRestoresTheScreen) {
  // Left from the first button wraps to the third. A letter chooses the button it begins, in
  // either case, Esc answers 0, and Down leaves the alert open for the next key.
  struct Case {
    std::initializer_list<int> keys;
    int answer;
  } cases[] = {{{key::kEnter}, 1}, {{key::kRight, key::kEnter}, 2}, {{key::kLeft, key::kEnter}, 3},
               {{'m'}, 3},         {{key::kEsc}, 0},                {{key::kDown, 'N'}, 2}};
  for (const auto& c : cases) {
    ScriptedTerminal term(24, 80);
    Screen s(&term);
    s.say(12, 0, std::string(80, '.'));
    const Grid before = s.grid();
    term.push(c.keys);
    EXPECT_EQ(alert(s, "One;Two lines;", {"Yes", "No", "Maybe"}), c.answer);
    EXPECT_TRUE(s.grid().rowText(12) == before.rowText(12));
    ASSERT_GE(term.draws, 1);
    EXPECT_TRUE(term.last.contains("Two lines"));
    EXPECT_TRUE(term.last.contains(" Maybe "));
    // Centred: (80 - 3) / 2 puts the text at column 38.
    EXPECT_EQ(columnOf(term.last, "One"), (80 - 3) / 2);
  }
}

TEST(ScreenAlert, FollowsAResizeWhileItWaits) {
  ScriptedTerminal term(24, 80);
  Screen s(&term);
  // The box must be laid out again for 200 columns: (200 - 12) / 2 = 94. The Right that follows
  // moves the highlight without choosing.
  term.pushResize(60, 200);
  term.push({key::kRight});
  EXPECT_EQ(alert(s, "Centred text", {"Ok", "Cancel"}), 0);  // the script ends with Esc
  EXPECT_EQ(s.maxRow(), 59);
  EXPECT_EQ(s.maxCol(), 199);
  EXPECT_EQ(columnOf(term.last, "Centred text"), (200 - 12) / 2);
  EXPECT_FALSE(s.grid().contains("Centred"));
}

TEST(ScreenAlert, NoAlertModeShowsNothing) {
  ScriptedTerminal term(24, 80);
  Screen s(&term);
  s.setNoAlert(true);
  term.push({key::kEnter});
  message(s, "Not shown");
  EXPECT_EQ(term.draws, 0);
  // The suppressed message left the key unread, and the shown message below uses it up.
  EXPECT_EQ(term.keys.size(), 1u);
  s.setNoAlert(false);
  message(s, "Shown");
  EXPECT_TRUE(term.last.contains("Shown"));
  EXPECT_TRUE(term.keys.empty());
}

TEST(ScreenAlert, WithoutATerminalEndsAsIfEscWerePressed) {
  Screen s;  // no terminal: nothing could ever answer
  EXPECT_EQ(alert(s, "Nobody reads this", {"Yes", "No"}), 0);
  // A key put in with keyboard() is answered even without a terminal. Enter takes the first
  // button, and the last check shows that it was consumed.
  s.keyboard(key::kEnter);
  EXPECT_EQ(alert(s, "Typed ahead", {"Yes", "No"}), 1);
  EXPECT_EQ(s.inkey(0), key::kNone);
}

TEST(ScreenMessageWindow, ScrollsItsLinesWaitsAndRestoresWhatItCovered) {
  ScriptedTerminal term(24, 80);
  Screen s(&term);
  for (int r = 0; r < 24; ++r) s.say(r, 0, std::string(80, static_cast<char>('a' + r % 26)));
  const Grid before = s.grid();
  {
    MessageWindow w(s, 17, 15, 23, 64, "W+/R", " Log ");
    // Rows 17 to 23 are seven, less two for the frame.
    EXPECT_EQ(w.innerRows(), 5);
    EXPECT_EQ(s.grid().at(17, 15).attr, 0x4F);
    EXPECT_NE(s.grid().rowText(17).find(" Log "), std::string::npos);
    for (int i = 1; i <= 7; ++i) w.scrollLine("event " + std::to_string(i));
    EXPECT_EQ(s.grid().rowText(18).substr(16, 7), "event 3");  // the first two scrolled away
    EXPECT_EQ(s.grid().rowText(22).substr(16, 7), "event 7");
    // Positions count from the inner corner, so column 40 is screen column 56 and eight characters
    // fit before the frame at 64.
    w.at(0, 40, "TOO LONG FOR THE REST OF THE ROW");
    EXPECT_EQ(s.grid().at(18, 64).ch, 0xB3);  // the frame is not overwritten
    term.push({'x'});
    EXPECT_EQ(w.waitKey(), 'x');
    EXPECT_NE(term.last.rowText(22).find("<press key>"), std::string::npos);
  }
  for (int r = 0; r < 24; ++r) EXPECT_EQ(s.grid().rowText(r), before.rowText(r)) << r;
}

TEST(ScreenMenu, TagsAndChoosesInMenuOrder) {
  Menu m({"a", "b", "c", "d"});
  // With nothing tagged, the highlighted entry counts as chosen.
  EXPECT_EQ(m.chosen(), std::vector<std::size_t>{0});
  m.handleKey(key::kUp);  // wraps to the last entry
  EXPECT_EQ(m.highlighted(), 3u);
  m.handleKey(key::kSpace);
  m.handleKey(key::kHome);
  m.handleKey(key::kDown);
  m.handleKey(key::kSpace);
  // Entry 3 was tagged before entry 1, yet the result follows the menu order.
  EXPECT_EQ(m.chosen(), (std::vector<std::size_t>{1, 3}));
  // F10 inverts every tag and leaves the highlight on entry 1, which the next Space tags again.
  m.handleKey(key::kF10);
  EXPECT_EQ(m.chosen(), (std::vector<std::size_t>{0, 2}));
  m.handleKey(key::kSpace);  // b, untagged by F10, is tagged again
  EXPECT_EQ(m.chosen(), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_FALSE(m.handleKey('x'));
}

TEST(ScreenMenu, DrawsCheckMarksAndDrawsOnceForKeysThatCameTogether) {
  ScriptedTerminal term(24, 80);
  Screen s(&term);
  Menu m({" First", " Second", " Third"});
  term.push({key::kDown});
  // With the one above this makes 30 Downs. Three entries wrap around ten times, so the highlight
  // is back on the first when Space tags it.
  for (int i = 0; i < 29; ++i) term.push({key::kDown}, true);
  term.push({key::kSpace, key::kEnter}, true);
  // The first Down is waited for (one frame); the rest were typed ahead and
  // are handled without a frame between them.
  EXPECT_EQ(m.run(s, 2, 10), key::kEnter);
  EXPECT_EQ(term.draws, 1);
  // The tag was set after the last frame, so the check mark needs a new one to be seen.
  s.refresh();
  EXPECT_EQ(columnOf(term.last, "\xFB First"), 11);
  EXPECT_EQ(m.chosen(), std::vector<std::size_t>{0});
}

TEST(ScreenEditLine, OverwritesDeletesAndDropsOnEsc) {
  ScriptedTerminal term(24, 80);
  Screen s(&term);
  std::string v = "Hello";
  // J overwrites H, End goes behind the last letter, two Backspaces leave "Jel", and p makes
  // "Jelp". The result is padded to the width of 8.
  term.push({'J', key::kEnd, key::kBackspace, key::kBackspace, 'p', key::kEnter});
  EXPECT_TRUE(editLine(s, 1, 1, 8, v));
  EXPECT_EQ(v, "Jelp    ");
  std::string w = "keep";
  term.push({'x', 'y', key::kEsc});
  EXPECT_FALSE(editLine(s, 1, 1, 8, w));
  // After Esc the value is not even padded.
  EXPECT_EQ(w, "keep");
  // A cursor row of -1 means that the editor has hidden the cursor again.
  EXPECT_EQ(s.grid().cursorRow, -1);
}

class ScreenBrowse : public test::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    obdbf::registerDriver();
    ASSERT_EQ(db::createTable("B", {db::field("NAME", 'C', 8), db::field("N", 'N', 4)}, "OBDBF"), 0);
    ASSERT_EQ(db::useArea("OBDBF", "B"), 0);
    for (int i = 1; i <= 30; ++i) {
      db::append();
      db::fieldPut(1, Value::string("R" + std::to_string(i)));
      db::fieldPut(2, Value::number(i, 4));
    }
    // Appending leaves the area on record 30, while the tests count their steps from record 1.
    db::goTop();
  }
};

TEST_F(ScreenBrowse, ScrollsEditsAndShowsItsPositionInTheScrollBar) {
  ScriptedTerminal term(24, 80);
  Screen s(&term);
  Browse b(0, 0, 11, 30);  // 8 data rows
  // Down x2, PgDn (8 on), Enter: edit NAME of record 11, End: last record.
  term.push({key::kDown, key::kDown, key::kPgDn, key::kEnter, 'Z', key::kEnter});
  int hookCalls = 0;
  b.setKeyHook([&](Browse&, int k) {
    ++hookCalls;
    return k == key::kF2 ? Browse::Hook::kExit : Browse::Hook::kDefault;
  });
  term.push({key::kF2});
  EXPECT_EQ(b.run(s), key::kF2);
  EXPECT_EQ(hookCalls, 5);  // the edit reads its own keys
  EXPECT_EQ(db::recno(), 11u);
  EXPECT_EQ(db::fieldGet(1).asString(), "Z11     ");
  EXPECT_TRUE(term.last.rowText(3 + 2).find("Z11") != std::string::npos);  // stays on its row
  EXPECT_EQ(term.last.at(0, 30).ch, 0xBB);

  term.push({key::kCtrlPgDn});
  EXPECT_EQ(b.run(s), key::kEsc);
  EXPECT_EQ(db::recno(), 30u);
  EXPECT_TRUE(term.last.rowText(10).find("R30") != std::string::npos);  // the last data row
  EXPECT_EQ(term.last.at(10, 30).ch, 0xDB);  // thumb level with it
  EXPECT_EQ(term.last.at(3, 30).ch, 0xB0);
  EXPECT_EQ(term.last.at(2, 30).ch, 0x18);   // the arrows outside the data rows
  EXPECT_EQ(term.last.at(11, 30).ch, 0x19);
}

TEST_F(ScreenBrowse, EditsOfASharedTableLockTheRecordOnlyForTheWrite) {
  // SetUp opened the table without sharing, so it has to be closed before it is opened again as
  // shared.
  db::closeAll();
  ASSERT_EQ(db::useArea("OBDBF", "B", "", true), 0);
  ScriptedTerminal term(24, 80);
  Screen s(&term);
  Browse b(0, 0, 11, 30);
  term.push({key::kDown, key::kEnter, 'Q', key::kEnter});
  b.run(s);
  // The edit's own lock is released once the value is written.
  EXPECT_TRUE(db::dbRLockList().empty());
  db::goTo(2);
  EXPECT_EQ(db::fieldGet(1).asString(), "Q2      ");
  ASSERT_TRUE(db::rlock());  // a lock the program holds stays
  term.push({key::kEnter, 'W', key::kEnter});
  b.run(s);
  // The browse must tell its own lock from one it found: record 2 was locked beforehand and stays
  // locked after the edit.
  EXPECT_EQ(db::dbRLockList(), std::vector<std::uint32_t>{2});
  EXPECT_EQ(db::fieldGet(1).asString(), "W2      ");
}

TEST_F(ScreenBrowse, StopsAtBothEndsOfTheTable) {
  ScriptedTerminal term(24, 80);
  Screen s(&term);
  Browse b(0, 0, -1, -1);
  // Both keys try to move above record 1 and must leave the area on it, not on the phantom record.
  term.push({key::kUp, key::kPgUp});
  b.run(s);
  EXPECT_EQ(db::recno(), 1u);
  EXPECT_FALSE(db::eof());
  // 29 steps reach record 30; the other 11 must not move on to the phantom record, which would set
  // EOF.
  for (int i = 0; i < 40; ++i) term.push({key::kDown});
  b.run(s);
  EXPECT_EQ(db::recno(), 30u);
  EXPECT_FALSE(db::eof());
}

}  // namespace
}  // namespace orb::screen
