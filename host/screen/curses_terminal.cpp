#include "host/screen/curses_terminal.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <term.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

namespace orb::screen {

namespace {

// What a signal handler needs to give the terminal back: the settings saved
// before curses changed them and the control strings that leave the
// alternate screen and show the cursor, all prepared beforehand because a
// handler may only make async-signal-safe calls.
struct Restore {
  bool active = false;
  termios saved{};
  char reset[256] = {};
  std::size_t resetLength = 0;
};
Restore g_restore;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_oldActions[sizeof kSignals / sizeof kSignals[0]];

void appendCap(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (!s || s == reinterpret_cast<char*>(-1)) return;
  std::size_t n = std::strlen(s);
  if (g_restore.resetLength + n >= sizeof g_restore.reset) return;
  std::memcpy(g_restore.reset + g_restore.resetLength, s, n);
  g_restore.resetLength += n;
}

void restoreFromSignal(int sig) {
  if (g_restore.active) {
    ssize_t w = ::write(STDOUT_FILENO, g_restore.reset, g_restore.resetLength);
    (void)w;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.saved);
    g_restore.active = false;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void restoreAtExit() {
  if (g_restore.active && !isendwin()) endwin();
  g_restore.active = false;
}

// Colour pair of a background/foreground pair: pair 0 is the terminal's
// fixed white on black, so the numbering is arranged to give it W/N.
short pairOf(int fg, int bg) { return static_cast<short>(((bg & 7) * 8 + (fg & 7)) ^ 7); }

// The curses colour of a host colour number: the host counts blue 1, red 4
// (and cyan 3, brown 6), curses the other way round.
short cursesColor(int c) {
  static constexpr short kColors[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                       COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return kColors[c & 7];
}

// The control-modified keys the terminal description names among its
// extended capabilities (kPRV5 is Ctrl-PgUp, ...): the codes curses gives
// them, looked up once; 0 for any other code.
int extendedKey(int code) {
  static const std::pair<const char*, int> kNames[] = {
      {"kPRV5", key::kCtrlPgUp}, {"kNXT5", key::kCtrlPgDn}, {"kHOM5", key::kCtrlHome}, {"kEND5", key::kCtrlEnd}};
  static std::vector<std::pair<int, int>> codes;  // curses code, key
  static bool looked = false;
  if (!looked) {
    looked = true;
    for (const auto& [name, k] : kNames) {
      const char* seq = tigetstr(name);
      if (seq == nullptr || seq == reinterpret_cast<char*>(-1)) continue;
      if (const int c = key_defined(seq); c > 0) codes.emplace_back(c, k);
    }
  }
  for (const auto& [c, k] : codes)
    if (c == code) return k;
  return 0;
}

// The key of an escape sequence the terminal description does not know but
// another common terminal sends: Home and End (CSI H/F, SS3 H/F, CSI 1~/4~/
// 7~/8~) and their Ctrl forms (modifier 5), Ctrl-PgUp/PgDn (CSI 5;5~ and
// 6;5~). kNone for any other.
int knownSequence(char kind, const std::string& params, wint_t final) {
  const bool ctrl = params.size() > 2 && params.compare(params.size() - 2, 2, ";5") == 0;
  const std::string base = ctrl ? params.substr(0, params.size() - 2) : params;
  if (final == 'H' && (base.empty() || base == "1")) return ctrl ? key::kCtrlHome : key::kHome;
  if (final == 'F' && (base.empty() || base == "1")) return ctrl ? key::kCtrlEnd : key::kEnd;
  if (kind == '[' && final == '~') {
    if (base == "1" || base == "7") return ctrl ? key::kCtrlHome : key::kHome;
    if (base == "4" || base == "8") return ctrl ? key::kCtrlEnd : key::kEnd;
    if (base == "5") return ctrl ? key::kCtrlPgUp : key::kPgUp;
    if (base == "6") return ctrl ? key::kCtrlPgDn : key::kPgDn;
  }
  return key::kNone;
}

// After an Esc: when more bytes follow at once, the rest of an escape
// sequence the terminal description did not match (CSI parameters up to
// the final byte, or the one byte after SS3 "O") is read; a sequence of
// knownSequence() gives its key, any other is dropped (kNone). A lone Esc
// is the Esc key.
int afterEscape() {
  timeout(0);
  wint_t ch = 0;
  if (get_wch(&ch) == ERR) return key::kEsc;
  if (ch != '[' && ch != 'O') return key::kNone;  // Alt+key: not a key of this screen
  const char kind = static_cast<char>(ch);
  std::string params;
  wint_t last = 0;
  while (get_wch(&last) != ERR) {
    if (kind == 'O' || (last >= 0x40 && last <= 0x7E)) return knownSequence(kind, params, last);
    params.push_back(static_cast<char>(last));
  }
  return key::kNone;
}

int translate(int rc, wint_t ch) {
  if (rc == ERR) return key::kNone;
  if (rc == KEY_CODE_YES) {
    switch (ch) {
      case KEY_UP: return key::kUp;
      case KEY_DOWN: return key::kDown;
      case KEY_LEFT: return key::kLeft;
      case KEY_RIGHT: return key::kRight;
      case KEY_PPAGE: return key::kPgUp;
      case KEY_NPAGE: return key::kPgDn;
      case KEY_HOME: return key::kHome;
      case KEY_END: return key::kEnd;
      case KEY_DC: return key::kDel;
      case KEY_IC: return key::kIns;
      case KEY_BACKSPACE: return key::kBackspace;
      case KEY_ENTER: return key::kEnter;
      case KEY_RESIZE: return key::kResize;
      case KEY_BTAB: return key::kShiftTab;
      case KEY_F(1): return key::kF1;
      default:
        for (int n = 2; n <= 10; ++n)
          if (ch == static_cast<wint_t>(KEY_F(n))) return key::function(n);
        if (const int k = extendedKey(static_cast<int>(ch))) return k;
        return key::kNone;
    }
  }
  if (ch == '\n' || ch == '\r') return key::kEnter;
  if (ch == 127) return key::kBackspace;
  if (ch < 256) return static_cast<int>(ch);
  return key::kNone;
}

}  // namespace

std::unique_ptr<CursesTerminal> CursesTerminal::start() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO) || g_restore.active) return nullptr;
  // Only the character type: number formatting stays the host's own.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (::tcgetattr(STDIN_FILENO, &g_restore.saved) != 0) return nullptr;
  if (!newterm(nullptr, stdout, stdin)) return nullptr;
  std::unique_ptr<CursesTerminal> t(new CursesTerminal());
  g_restore.resetLength = 0;
  appendCap("sgr0");
  appendCap("cnorm");
  appendCap("rmcup");
  g_restore.active = true;
  static bool registered = false;
  if (!registered) {
    std::atexit(restoreAtExit);
    registered = true;
  }
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction sa{};
    sa.sa_handler = restoreFromSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kSignals[i], &sa, &g_oldActions[i]);
  }
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  curs_set(0);
  if (has_colors() && start_color() == OK && COLOR_PAIRS >= 64) {
    t->colors_ = true;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg)
        if (pairOf(fg, bg) != 0) init_pair(pairOf(fg, bg), cursesColor(fg), cursesColor(bg));
    // With blinking off, bit 7 brightens the background: a terminal of 16
    // colours shows it, others show the plain background.
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
      t->brightBackgrounds_ = true;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          init_pair(static_cast<short>(64 + pairOf(fg, bg)), cursesColor(fg),
                    static_cast<short>(cursesColor(bg) + 8));
    }
  }
  return t;
}

CursesTerminal::~CursesTerminal() {
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    ::sigaction(kSignals[i], &g_oldActions[i], nullptr);
  if (g_restore.active) endwin();
  g_restore.active = false;
}

void CursesTerminal::size(int& rows, int& cols) { getmaxyx(stdscr, rows, cols); }

void CursesTerminal::draw(const Grid& g) {
  int rows, cols;
  getmaxyx(stdscr, rows, cols);
  for (int r = 0; r < rows && r < g.rows(); ++r)
    for (int c = 0; c < cols && c < g.cols(); ++c) {
      // The last cell of the screen would scroll some terminals: skip it.
      if (r == rows - 1 && c == cols - 1) continue;
      const Cell& cell = g.at(r, c);
      wchar_t wide[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.ch)), 0};
      attr_t attrs = (cell.attr & 0x08) ? A_BOLD : A_NORMAL;
      short pair = 0;
      const bool high = (cell.attr & 0x80) != 0;
      if (high && blink_) attrs |= A_BLINK;
      if (colors_) {
        pair = pairOf(cell.attr & 0x07, (cell.attr >> 4) & 0x07);
        if (high && !blink_ && brightBackgrounds_) pair = static_cast<short>(pair + 64);
      } else if ((cell.attr & 0x70) != 0) {
        attrs |= A_REVERSE;
      }
      cchar_t cc;
      setcchar(&cc, wide, attrs, pair, nullptr);
      mvadd_wch(r, c, &cc);
    }
  if (g.cursorRow >= 0) {
    curs_set(1);
    move(g.cursorRow, g.cursorCol);
  } else {
    curs_set(0);
  }
  refresh();
}

int CursesTerminal::readKey(int timeoutMs) {
  timeout(timeoutMs < 0 ? -1 : timeoutMs);
  wint_t ch = 0;
  for (;;) {
    const int rc = get_wch(&ch);
    if (rc == OK && ch == 27) {
      const int k = afterEscape();
      timeout(timeoutMs < 0 ? -1 : timeoutMs);
      if (k != key::kNone) return k;
      continue;
    }
    const int k = translate(rc, ch);
    // Keys this screen has no code for are dropped, not reported as "no key".
    if (k != key::kNone || rc == ERR) return k;
  }
}

}  // namespace orb::screen
