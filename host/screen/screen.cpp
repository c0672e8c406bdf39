/*
 * Ties the cell grid to an optional terminal: text and colours go into the grid, and the terminal
 * sees them when refresh() draws, which inkey() calls once no key is waiting. syncSize() carries
 * the terminal's size into the grid.
 */
#include "host/screen/screen.h"

namespace orb::screen {

Screen::Screen(Terminal* terminal, int rows, int cols) : terminal_(terminal), grid_(rows, cols) {
  syncSize();
}

void Screen::syncSize() {
  if (!terminal_) return;
  // Starting from the grid's own size means a terminal that leaves both values alone causes no
  // resize.
  int rows = grid_.rows(), cols = grid_.cols();
  terminal_->size(rows, cols);
  if (rows != grid_.rows() || cols != grid_.cols()) {
    grid_.resize(rows, cols);
    ++resizeGeneration_;
  }
}

std::string Screen::setColor(std::string_view text) {
  std::string old = colorText_;
  colors_ = parseColorString(text);
  colorText_ = std::string(text);
  return old;
}

void Screen::say(int row, int col, std::string_view text) { say(row, col, text, colors_.standard); }

void Screen::say(int row, int col, std::string_view text, std::uint8_t attr) {
  grid_.put(row, col, text, attr);
}

void Screen::clear() {
  grid_.clear(colors_.standard);
}

bool Screen::setBlink(bool on) {
  const bool was = blink_;
  blink_ = on;
  if (terminal_) terminal_->setBlink(on);
  return was;
}

void Screen::refresh() {
  if (terminal_) terminal_->draw(grid_);
}

int Screen::inkey(int timeoutMs) {
  if (!typeahead_.empty()) {
    int k = typeahead_.front();
    typeahead_.pop_front();
    return k;
  }
  if (!terminal_) return timeoutMs < 0 ? key::kEsc : key::kNone;
  // A key already waiting is answered without drawing: the screen catches
  // up once the input does.
  int k = terminal_->readKey(0);
  if (k == key::kNone) {
    refresh();
    // With a timeout of 0 the screen is still drawn, but this second read is skipped.
    if (timeoutMs != 0) k = terminal_->readKey(timeoutMs);
  }
  if (k == key::kResize) syncSize();
  return k;
}

}  // namespace orb::screen
