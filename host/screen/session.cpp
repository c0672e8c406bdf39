/*
 * Sends errors to alert boxes on its own screen for as long as the session lives, then puts the
 * earlier handlers back.
 */
#include "host/screen/session.h"

#include <string>

#include "host/screen/curses_terminal.h"
#include "host/screen/widgets.h"

namespace orb::screen {

Session::Session() : terminal_(CursesTerminal::start()) {
  screen_ = std::make_unique<Screen>(terminal_.get());
  screen_->clear();
  Screen* s = screen_.get();
  previousHandler_ = setErrorHandler([s](ErrorInfo& e) -> std::uint16_t {
    const std::string text = formatError(e);
    if (e.canRetry()) return alert(*s, text, {"Retry", "Quit"}) == 1 ? 1 : 0;
    (void)alert(*s, text, {"Ok"});
    return 0;
  });
  previousFatal_ = setFatalHook([s](int number) {
    (void)alert(*s, "Internal error " + std::to_string(number), {"Ok"});
  });
}

Session::~Session() {
  // Both handlers hold a raw pointer to the screen, so they go before it; the screen points at the
  // terminal, so that goes last.
  setFatalHook(previousFatal_);
  setErrorHandler(previousHandler_);
  screen_.reset();
  terminal_.reset();
}

}  // namespace orb::screen
