// The shell: start-up checks, the title, the menu of the sixteen
// demonstrations with its tag marks, and the run of the chosen ones.
#include <algorithm>
#include <cctype>
#include <string>

#include "demo/demo.h"
#include "host/api/api.h"
#include "ntx/dbfntx.h"
#include "host/screen/session.h"
#include "host/screen/widgets.h"
#include "startup/startup.h"

namespace orb::demo {

// The order is binding: entry i of this list starts demonstration i + 1 in runDemonstration, so a
// new or moved entry needs the same change in the table there.
const std::vector<std::string>& menuEntries() {
  static const std::vector<std::string> entries = {
      " Compact Indexes",
      " Compound Indexes",
      " Conditional & Sub-Indexes",
      " SCOPEd Indexes",
      " Roll-Your-Own (RYO) Indexes",
      " Multi-Keyed, Free-Format Indexes",
      " OBT Memo File Stuff",
      " Record Edit Rollbacks",
      " Logical Index Key Functions",
      " Data/File Compression Features",
      " Data/File Encryption Features",
      " Database Triggers",
      " Data Dictionary (.INI) Features",
      " Miscellaneous Orb Driver Features",
      " Speed Benchmarks vs DBFNTX",
      " The Quick Orb Query Optimizer",
  };
  return entries;
}

namespace {

constexpr const char* kTitle = "Orb Driver (ORBOBX) v1.5 Demo Program";
const char* const kRequired[] = {"TEST10K.DBF", "TEST.DBF", "TESTOLD.DBF", "SCROLL.DBF"};

// The title, and the menu's key texts when the menu is up.
void drawBackground(screen::Screen& s, bool menuKeys) {
  s.setColor("W+/B,N/W");
  s.clear();
  const int width = static_cast<int>(std::string_view(kTitle).size());
  // Centres the title: on an 80-column screen its 37 characters start at column (80 - 37) / 2 =
  // 21.
  s.say(1, (s.maxCol() + 1 - width) / 2, kTitle, screen::parseColorPair("W+/R"));
  if (!menuKeys) return;
  // The three key texts spread over the bottom row with equal gaps.
  const std::string_view keys[] = {"<SPACE> = Tag/Untag (F10=ALL)", "<ENTER> = Begin Demo", "<ESC> = Quit"};
  int used = 0;
  for (std::string_view k : keys) used += static_cast<int>(k.size());
  // Three texts have four gaps, counting both margins. On 80 columns the texts use 61, so the gap
  // is 19 / 4 = 4 and they start at columns 4, 37 and 61. The minimum of 1 keeps them apart on a
  // narrow screen.
  const int gap = std::max(1, (s.maxCol() + 1 - used) / 4);
  int col = gap;
  for (std::string_view k : keys) {
    s.say(s.maxRow() - 1, col, k);
    col += static_cast<int>(k.size()) + gap;
  }
}

}  // namespace

int runProgram(int argc, char** argv) {
  bool noAlert = false;
  if (argc > 1) {
    std::string arg = argv[1];
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : arg) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    noAlert = arg == "NOALERT";
  }
  startup();
  // Registered before a demonstration can open a table with "DBFNTX".
  dbfntx::registerDriver();

  screen::Session session;
  screen::Screen& s = session.screen();
  Context c{s, noAlert};
  s.setNoAlert(noAlert);
  s.clear();
  for (const char* file : kRequired) {
    if (!fileExists(file)) {
      screen::alert(s, "Missing one or more required DBF files!;;Restart demo using RUNDEMO.BAT.");
      return 1;
    }
  }
  db::setDefaultDriver("ORBOBX");
  s.setBlink(false);

  screen::Menu menu(menuEntries());
  menu.setBackground([&s] { drawBackground(s, true); });
  for (;;) {
    drawBackground(s, true);
    const int k = menu.run(s, 3, -1);
    if (k == screen::key::kEsc) break;
    // Chosen entries are zero-based, demonstrations count from 1.
    for (std::size_t i : menu.chosen()) {
      drawBackground(s, false);
      runDemonstration(c, static_cast<int>(i) + 1);
      // Closes whatever areas a demonstration left open, so the next one starts with none.
      db::closeAll();
    }
  }
  db::closeAll();
  s.setColor("W/N");
  s.clear();
  return 0;
}

}  // namespace orb::demo
