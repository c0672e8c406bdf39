// The screen routines programs build on: the alert box, message windows,
// the tag menu, the line editor and the browse of a work area. Each saves
// what it covers and puts it back when it closes, and lays itself out again
// when the screen changes size while it waits for a key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen/screen.h"

namespace orb::screen {

// Splits a message text at its ';' line breaks.
std::vector<std::string> splitLines(std::string_view text);

// ALERT(text, buttons, colour): a centred box with the lines of `text` and a
// row of buttons; Left/Right (or the first letter of a button) choose, Enter
// takes the highlighted one. Returns its 1-based number, 0 for Esc.
int alert(Screen& s, std::string_view text, const std::vector<std::string>& buttons = {"Ok"},
          std::string_view color = "W+/R");

// The program's message function: an alert with "Ok", or nothing at all in
// the no-alert mode.
void message(Screen& s, std::string_view text);

// A framed window that stays on screen until closed (or destroyed): the
// region under it is saved at open and restored at close.
class MessageWindow {
 public:
  MessageWindow(Screen& s, int top, int left, int bottom, int right, std::string_view color = "W+/B",
                std::string_view title = "");
  ~MessageWindow() { close(); }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Writes a line inside the frame (0 = first inner row), padded to the width.
  void line(int n, std::string_view text);
  // Scrolls the inner rows up by one and writes `text` into the last.
  void scrollLine(std::string_view text);
  // Writes text at an inner row and column without padding.
  void at(int n, int col, std::string_view text);
  int innerRows() const { return bottom_ - top_ - 1; }
  int innerCols() const { return right_ - left_ - 1; }
  // Shows "<press key>" in the last inner row and waits for a key (returned).
  int waitKey();
  void close();

 private:
  Screen& s_;
  int top_, left_, bottom_, right_;
  std::uint8_t attr_;
  SavedRegion under_;
  bool open_ = true;
};

// A vertical menu whose entries can be tagged: Space toggles the mark of the
// highlighted entry, F10 toggles every mark, Enter or Esc ends the run. A
// tagged entry shows the check mark (0xFB) in front of its text.
class Menu {
 public:
  explicit Menu(std::vector<std::string> entries) : entries_(std::move(entries)), tagged_(entries_.size()) {}

  // Shows the menu with its top-left corner at (top, left) (centred on the
  // screen when left < 0) until Enter or Esc; returns that key.
  int run(Screen& s, int top, int left, std::string_view color = "W+/B,N/W");
  // What the screen shows behind the menu, drawn again after a resize.
  void setBackground(std::function<void()> draw) { background_ = std::move(draw); }

  std::size_t highlighted() const { return current_; }
  void setHighlighted(std::size_t i) { if (i < entries_.size()) current_ = i; }
  bool tagged(std::size_t i) const { return i < tagged_.size() && tagged_[i]; }
  void setTagged(std::size_t i, bool on) { if (i < tagged_.size()) tagged_[i] = on; }
  // The entries Enter runs: every tagged one in menu order, else the highlighted one.
  std::vector<std::size_t> chosen() const;
  // Handles one key (Space, F10, Up, Down, Home, End); false for keys it does not use.
  bool handleKey(int key);
  std::size_t size() const { return entries_.size(); }

 private:
  void draw(Grid& g, int top, int left, const ColorSet& c) const;
  std::vector<std::string> entries_;
  std::vector<bool> tagged_;
  std::size_t current_ = 0;
  std::function<void()> background_;
};

// GET of one line: edits `value` in `width` cells at (row, col). Enter keeps
// the edit (true), Esc drops it (false). Left/Right/Home/End move, Backspace
// and Del delete, Ins toggles insert mode (overwrite by default).
struct EditOptions {
  bool upDownEnd = false;  // Up and Down end the edit too, keeping it (a form's field)
  char mask = 0;           // shown for every character that is not a blank (a password)
  int* endKey = nullptr;   // receives the key that ended the edit
};
bool editLine(Screen& s, int row, int col, int width, std::string& value, std::uint8_t attr = kEnhancedAttr,
              const EditOptions& options = {});

// The browse of the current work area in a frame: one row per record in the
// area's order, a mark cell in front of each row ("*" for a deleted record,
// or what setMark gives), one column per field, the current column's name
// and the highlighted cell in the enhanced colour, and a scroll bar in the
// right border level with the data rows.
//   Up/Down, PgUp/PgDn                  move a record / a page
//   Ctrl-PgUp/Ctrl-PgDn, Ctrl-Home/End  first and last record
//   Left/Right, Shift-Tab/Tab           one column (the view pans to it)
//   Home/End                            first and last column
//   Enter                               edit the highlighted field (not memos)
//   Esc                                 end the browse
class Browse {
 public:
  enum class Hook { kDefault, kHandled, kExit };
  // Called with every key before the browse's own handling; the browse is
  // drawn again from the current record after every key.
  using KeyHook = std::function<Hook(Browse&, int key)>;
  // The scroll bar's position and total (1-based); default: record number
  // and record count. The thumb stands at the ends of the bar exactly when
  // the current record is the first or the last the browse can reach.
  using Position = std::function<void(std::uint32_t& position, std::uint32_t& count)>;
  // The mark cell of the current record.
  using Mark = std::function<char()>;

  Browse(int top, int left, int bottom, int right) : top_(top), left_(left), bottom_(bottom), right_(right) {}

  void setTitle(std::string title) { title_ = std::move(title); }
  void setColor(std::string color) { color_ = std::move(color); }
  void setKeyHook(KeyHook hook) { hook_ = std::move(hook); }
  void setPosition(Position p) { position_ = std::move(p); }
  void setMark(Mark m) { mark_ = std::move(m); }
  // The keys the browse answers, shown on the given screen row (negative:
  // MaxRow() + row, as the frame's offsets) from the frame's left column
  // while it runs.
  void setKeyLine(std::string text, int row = -1) {
    keyLine_ = std::move(text);
    keyRow_ = row;
  }
  // The fields shown (1-based numbers); default every field.
  void setFields(std::vector<std::uint16_t> fields) { fields_ = std::move(fields); }
  // The region it covers is given as MaxRow()/MaxCol() offsets when negative
  // (bottom = -7 means MaxRow() - 7), so it follows a resize.
  int run(Screen& s);

  // The screen row (0-based within the data rows) of the current record.
  int rowPos() const { return rowPos_; }
  std::uint16_t currentField() const;
  // Edits the current field in place; true when a new value was written.
  bool editCurrent(Screen& s);
  // One key of the browse's own handling (moves and edits); false when unused.
  bool handleKey(Screen& s, int key);

 private:
  struct Layout {
    int top, left, bottom, right;
    int dataRows() const { return bottom - top - 3; }
  };
  Layout layout(const Screen& s) const;
  int keyLineRow(const Screen& s) const { return keyRow_ < 0 ? s.maxRow() + keyRow_ : keyRow_; }
  std::vector<std::uint16_t> shownFields() const;
  void draw(Screen& s);
  void drawScrollBar(Screen& s, const Layout& l);
  void drawKeyLine(Screen& s, const Layout& l);
  int top_, left_, bottom_, right_;
  std::string title_, color_ = "W+/B,N/W";
  KeyHook hook_;
  Position position_;
  Mark mark_;
  std::string keyLine_;
  int keyRow_ = -1;
  std::vector<std::uint16_t> fields_;
  std::size_t column_ = 0, firstColumn_ = 0;
  int rowPos_ = 0;
};

// The text a browse or a listing shows for a field value.
std::string cellText(std::uint16_t field);

}  // namespace orb::screen
