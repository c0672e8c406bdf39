// The text screen of the host: a Grid drawn on a Terminal, key input, the
// current colours, the no-alert mode and the resize protocol. The widgets
// (widgets.h) and programs draw into grid() and read keys with inkey().
//
// Drawing is lazy: inkey() shows the grid only when no key is waiting, so
// input that arrives faster than the screen draws is handled key by key
// without a redraw between them, and the final state is shown once.
//
// A change of terminal size resizes the grid (cells that stay keep their
// contents) and raises resizeGeneration(); routines that laid themselves out
// for the old size compare it and lay themselves out again. inkey() reports
// the change as key::kResize.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "host/screen/color.h"
#include "host/screen/grid.h"
#include "host/screen/keys.h"

namespace orb::screen {

// What shows a grid and delivers keys: the ncurses back end, or a scripted
// one in tests.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Current size in rows and columns.
  virtual void size(int& rows, int& cols) = 0;
  virtual void draw(const Grid& grid) = 0;
  // The next key (codes of keys.h), waiting at most timeoutMs (< 0 = no
  // limit, 0 = only what is already waiting); key::kNone when none came,
  // key::kResize when the size changed.
  virtual int readKey(int timeoutMs) = 0;
  // SETBLINK: whether bit 7 of an attribute blinks (on) or brightens the
  // background (off); a back end that can show neither ignores it.
  virtual void setBlink(bool) {}
};

class Screen {
 public:
  // Without a terminal the screen is a grid of rows x cols only (tests,
  // programs run without a display).
  explicit Screen(Terminal* terminal = nullptr, int rows = 25, int cols = 80);

  Grid& grid() { return grid_; }
  const Grid& grid() const { return grid_; }
  int maxRow() const { return grid_.maxRow(); }
  int maxCol() const { return grid_.maxCol(); }

  // SETCOLOR(): the current colours; returns the previous string.
  std::string setColor(std::string_view text);
  const ColorSet& colors() const { return colors_; }

  // @ row, col SAY text in the standard colour (or the given one).
  void say(int row, int col, std::string_view text);
  void say(int row, int col, std::string_view text, std::uint8_t attr);
  void clear();  // CLS in the standard colour

  // INKEY(seconds): the next key within timeoutMs (< 0 waits without limit),
  // key::kNone when none came. Keys pushed with keyboard() come first.
  // Without a terminal no key can come: a wait without limit answers Esc,
  // so every routine ends instead of waiting for ever.
  int inkey(int timeoutMs = -1);
  // KEYBOARD: keys delivered before any from the terminal.
  void keyboard(int key) { typeahead_.push_back(key); }
  // Shows the grid now.
  void refresh();

  // The no-alert mode: message() shows nothing and answers at once.
  void setNoAlert(bool on) { noAlert_ = on; }
  bool noAlert() const { return noAlert_; }

  // SETBLINK(): blinking is on until switched off; returns the previous setting.
  bool setBlink(bool on);
  bool blink() const { return blink_; }

  unsigned resizeGeneration() const { return resizeGeneration_; }
  // Takes the terminal's current size now (a back end's start and tests).
  void syncSize();

 private:
  Terminal* terminal_;
  Grid grid_;
  ColorSet colors_;
  std::string colorText_ = "W/N,N/W,N/N,N/N,W/N";
  std::deque<int> typeahead_;
  bool noAlert_ = false;
  bool blink_ = true;
  unsigned resizeGeneration_ = 0;
};

}  // namespace orb::screen
