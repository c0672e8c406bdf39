// A screen session on the controlling terminal: the ncurses back end, the
// terminal restored on every way out (destruction, exit(), Ctrl-C, SIGTERM,
// SIGHUP), and the host's error handler pointed at the alert box, so that
// nothing a lower layer reports is printed over the screen.
//
// One session at a time. While it lives, an error that allows a retry shows
// the buttons "Retry" and "Quit" (Retry answers 1), any other error "Ok";
// a fatal internal error shows "Internal error N" and lets the failing
// operation end (the program goes on).
#pragma once

#include <memory>

#include "host/core/error.h"
#include "host/screen/screen.h"

namespace orb::screen {

class CursesTerminal;

class Session {
 public:
  // Starts the terminal; ok() is false when there is none (not a terminal,
  // unknown TERM), in which case the screen is a plain 80x25 grid.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return terminal_ != nullptr; }
  Screen& screen() { return *screen_; }

 private:
  std::unique_ptr<CursesTerminal> terminal_;
  std::unique_ptr<Screen> screen_;
  ErrorHandler previousHandler_;
  FatalHook previousFatal_;
};

}  // namespace orb::screen
