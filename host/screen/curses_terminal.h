// The ncurses back end: draws a Grid with the Unicode forms of its code page
// 437 characters on a UTF-8 terminal and turns curses keys into the host's
// key codes. Construction takes the terminal over; destruction gives it back.
#pragma once

#include <memory>

#include "host/screen/screen.h"

namespace orb::screen {

class CursesTerminal : public Terminal {
 public:
  // nullptr when the terminal cannot be started (standard input or output
  // is not a terminal, or TERM is unknown).
  static std::unique_ptr<CursesTerminal> start();
  ~CursesTerminal() override;

  void size(int& rows, int& cols) override;
  void draw(const Grid& grid) override;
  int readKey(int timeoutMs) override;
  void setBlink(bool on) override { blink_ = on; }

 private:
  CursesTerminal() = default;
  bool colors_ = false;
  bool brightBackgrounds_ = false;  // pairs 64..127: the bright backgrounds
  bool blink_ = true;
};

}  // namespace orb::screen
