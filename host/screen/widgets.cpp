/*
 * Runs the interactive pieces of the text screen: boxes, a tag menu, a line editor and a record
 * table are drawn straight into the Screen's grid, and keys come from inkey(). The alert, the menu
 * and the browse use two nested loops: the outer one lays out and saves the covered cells once per
 * screen size, the inner one draws, waits for a key and acts on it. A changed resizeGeneration()
 * sends them back to the outer loop. The browse caches no rows: the work area's record pointer is
 * its position, so drawing moves that pointer and must put it back. Its edits pass through
 * editLine(), then valueFromText(), then the database calls.
 */
#include "host/screen/widgets.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/core/text.h"

namespace orb::screen {

// The result has at least one element: empty text gives one empty line, and "a;b;" gives "a", "b"
// and "". On the last piece `semi` is npos, so substr() takes the whole rest before the loop ends.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (;;) {
    std::size_t semi = text.find(';');
    lines.emplace_back(text.substr(0, semi));
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return lines;
}

namespace {

// Counts bytes, as one byte fills one cell of the grid. No lines give 0.
int textWidth(const std::vector<std::string>& lines) {
  std::size_t w = 0;
  for (const auto& l : lines) w = std::max(w, l.size());
  return static_cast<int>(w);
}

// The alert's geometry for the current screen: lines, buttons and box.
struct AlertLayout {
  int top, left, bottom, right, buttonRow;
  std::vector<int> buttonCols;
};

// Each button takes its length plus 4: a blank on either side, drawn with it, and two cells of
// gap. The height is the lines plus two borders, a blank row and the button row. For "Done" with
// "Ok" on 80x25, buttonsWidth is 6, inner 8 and height 5, so the box spans rows 10 to 14 and
// columns 35 to 44, with " Ok " at row 13, column 38. Width and height are capped to the screen,
// and the corner never goes below 0.
AlertLayout layoutAlert(const Grid& g, const std::vector<std::string>& lines,
                        const std::vector<std::string>& buttons) {
  int buttonsWidth = 0;
  for (const auto& b : buttons) buttonsWidth += static_cast<int>(b.size()) + 4;
  const int inner = std::min(std::max(textWidth(lines), buttonsWidth) + 2, g.cols() - 2);
  const int height = std::min(static_cast<int>(lines.size()) + 4, g.rows());
  AlertLayout l;
  l.top = std::max((g.rows() - height) / 2, 0);
  l.bottom = l.top + height - 1;
  l.left = std::max((g.cols() - inner - 2) / 2, 0);
  l.right = l.left + inner + 1;
  l.buttonRow = l.bottom - 1;
  int col = l.left + 1 + std::max((inner - buttonsWidth) / 2, 0) + 1;
  for (const auto& b : buttons) {
    l.buttonCols.push_back(col);
    col += static_cast<int>(b.size()) + 4;
  }
  return l;
}

}  // namespace

int alert(Screen& s, std::string_view text, const std::vector<std::string>& buttonList,
          std::string_view color) {
  const std::vector<std::string> lines = splitLines(text);
  // An empty list is replaced by "Ok", which keeps the modulo and the `size() - 1` in the key
  // handling below valid.
  const std::vector<std::string> buttons = buttonList.empty() ? std::vector<std::string>{"Ok"} : buttonList;
  const ColorSet c = parseColorString(color);
  // A colour without a comma names no button colour, so the highlighted button gets the box colour
  // with foreground and background exchanged. The masks drop the intensity and blink bits: 0x4F
  // becomes 0x74.
  const std::uint8_t button = c.enhanced == kEnhancedAttr && color.find(',') == std::string_view::npos
                                  ? static_cast<std::uint8_t>(((c.standard & 0x70) >> 4) | ((c.standard & 0x07) << 4))
                                  : c.enhanced;
  Grid& g = s.grid();
  const int oldRow = g.cursorRow;
  g.cursorRow = -1;
  // Declared outside the loops so that the highlighted button survives a change of screen size.
  std::size_t chosen = 0;
  for (;;) {
    const unsigned generation = s.resizeGeneration();
    const AlertLayout l = layoutAlert(g, lines, buttons);
    SavedRegion under = g.save(l.top, l.left, l.bottom, l.right);
    // -1 means undecided. Esc gives 0 and a button its index plus 1, so any value from 0 up ends
    // the alert.
    int answer = -1;
    while (answer < 0 && generation == s.resizeGeneration()) {
      g.box(l.top, l.left, l.bottom, l.right, Frame::kSingle, c.standard);
      const int inner = l.right - l.left - 1;
      // On a screen too low for the whole text, lines that would reach the button row are left
      // out, so the buttons stay visible.
      for (std::size_t i = 0; i < lines.size() && l.top + 1 + static_cast<int>(i) < l.buttonRow; ++i) {
        const int w = static_cast<int>(lines[i].size());
        g.put(l.top + 1 + static_cast<int>(i), l.left + 1 + std::max((inner - w) / 2, 0),
              std::string_view(lines[i]).substr(0, static_cast<std::size_t>(inner)), c.standard);
      }
      for (std::size_t i = 0; i < buttons.size(); ++i)
        g.put(l.buttonRow, l.buttonCols[i], " " + buttons[i] + " ", i == chosen ? button : c.standard);
      const int k = s.inkey();
      if (k == key::kResize) break;
      if (k == key::kEnter) answer = static_cast<int>(chosen) + 1;
      else if (k == key::kEsc) answer = 0;
      else if (k == key::kLeft) chosen = chosen == 0 ? buttons.size() - 1 : chosen - 1;
      else if (k == key::kRight || k == key::kTab) chosen = (chosen + 1) % buttons.size();
      else if (k > 32 && k < 256) {
        // The first button with a matching initial wins, whatever the case, so buttons sharing a
        // letter need the arrow keys for the later one. Function keys are negative and cannot get
        // here.
        for (std::size_t i = 0; i < buttons.size(); ++i)
          if (!buttons[i].empty() && upperChar(buttons[i][0]) == upperChar(static_cast<char>(k))) {
            answer = static_cast<int>(i) + 1;
            break;
          }
      }
    }
    // Runs after an answer and after a resize alike: the old box has to go before the next pass
    // saves the cells under the new one.
    g.restore(under);
    if (answer >= 0) {
      g.cursorRow = oldRow;
      return answer;
    }
  }
}

// In the no-alert mode this returns without reading a key, so pushed keys stay queued for the next
// routine.
void message(Screen& s, std::string_view text) {
  if (!s.noAlert()) (void)alert(s, text);
}

// ---- MessageWindow ----

MessageWindow::MessageWindow(Screen& s, int top, int left, int bottom, int right, std::string_view color,
                             std::string_view title)
    : s_(s), top_(top), left_(left), bottom_(bottom), right_(right),
      attr_(parseColorString(color).standard) {
  // The save must come before the frame is drawn, or close() would put the frame itself back.
  under_ = s_.grid().save(top_, left_, bottom_, right_);
  s_.grid().titledBox(top_, left_, bottom_, right_, title, Frame::kSingle, attr_);
}

// Rows outside the frame and calls after close() are ignored, so late output cannot land on the
// restored screen.
void MessageWindow::line(int n, std::string_view text) {
  if (!open_ || n < 0 || n >= innerRows()) return;
  s_.grid().putPadded(top_ + 1 + n, left_ + 1, text, innerCols(), attr_);
}

// Text is cut at the right border. Cells behind a shorter text keep their old contents, unlike
// with line().
void MessageWindow::at(int n, int col, std::string_view text) {
  if (!open_ || n < 0 || n >= innerRows() || col < 0 || col >= innerCols()) return;
  s_.grid().put(top_ + 1 + n, left_ + 1 + col,
                text.substr(0, static_cast<std::size_t>(innerCols() - col)), attr_);
}

void MessageWindow::scrollLine(std::string_view text) {
  if (!open_ || innerRows() <= 0) return;
  Grid& g = s_.grid();
  // Copies from the top down, so each row is read before it is overwritten, and every cell keeps
  // its own attribute. With top_ 5 and bottom_ 10, rows 7 to 9 move to 6 to 8 and line(3) then
  // fills row 9.
  for (int r = top_ + 1; r < bottom_ - 1; ++r)
    for (int c = left_ + 1; c < right_; ++c) {
      const Cell& below = g.at(r + 1, c);
      g.put(r, c, std::string(1, static_cast<char>(below.ch)), below.attr);
    }
  line(innerRows() - 1, text);
}

// The prompt replaces whatever the last inner row held. A resize does not count as a key, and the
// window keeps its place through it. Without a terminal inkey() answers Esc, so the wait still
// ends.
int MessageWindow::waitKey() {
  line(innerRows() - 1, "<press key>");
  int k;
  do k = s_.inkey();
  while (k == key::kResize || k == key::kNone);
  return k;
}

void MessageWindow::close() {
  // Makes a second call harmless, such as the destructor's after an explicit close(); restoring
  // again would paint old cells over newer output.
  if (!open_) return;
  s_.grid().restore(under_);
  open_ = false;
}

// ---- Menu ----

std::vector<std::size_t> Menu::chosen() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < tagged_.size(); ++i)
    if (tagged_[i]) out.push_back(i);
  if (out.empty() && !entries_.empty()) out.push_back(current_);
  return out;
}

// Only changes state; run() draws again after each key. The test for an empty menu comes first
// because the moves below take a modulo by the entry count and index `tagged_`. Up and Down wrap
// around at the ends.
bool Menu::handleKey(int k) {
  if (entries_.empty()) return false;
  switch (k) {
    case key::kSpace: tagged_[current_] = !tagged_[current_]; return true;
    case key::kF10: for (std::size_t i = 0; i < tagged_.size(); ++i) tagged_[i] = !tagged_[i]; return true;
    case key::kUp: current_ = current_ == 0 ? entries_.size() - 1 : current_ - 1; return true;
    case key::kDown: current_ = (current_ + 1) % entries_.size(); return true;
    case key::kHome: case key::kPgUp: current_ = 0; return true;
    case key::kEnd: case key::kPgDn: current_ = entries_.size() - 1; return true;
    default: return false;
  }
}

void Menu::draw(Grid& g, int top, int left, const ColorSet& c) const {
  int width = 0;
  for (const auto& e : entries_) width = std::max(width, static_cast<int>(e.size()));
  // With three entries and a longest text of 5, width becomes 7 and the frame covers 9 columns by
  // 5 rows. run() works out the same extent for centring and saving, so the two must change
  // together.
  width += 2;  // the mark column and a blank behind the text
  g.box(top, left, top + static_cast<int>(entries_.size()) + 1, left + width + 1, Frame::kDouble, c.standard);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::string text(1, tagged_[i] ? '\xFB' : ' ');
    text += entries_[i];
    g.putPadded(top + 1 + static_cast<int>(i), left + 1, text, width,
                i == current_ ? c.enhanced : c.standard);
  }
}

int Menu::run(Screen& s, int top, int left, std::string_view color) {
  const ColorSet c = parseColorString(color);
  Grid& g = s.grid();
  int width = 0;
  for (const auto& e : entries_) width = std::max(width, static_cast<int>(e.size()));
  for (bool first = true;; first = false) {
    const unsigned generation = s.resizeGeneration();
    // After a resize the caller's background is drawn before the save below, so that the saved
    // region holds the new picture. The first pass skips it, as the screen is already in place.
    if (!first && background_) background_();
    const int l = left >= 0 ? left : std::max((g.cols() - width - 4) / 2, 0);
    // Here `width` lacks the 2 that draw() adds, hence the 3: for a longest text of 5, both put
    // the right border at l + 8.
    SavedRegion under = g.save(top, l, top + static_cast<int>(entries_.size()) + 1, l + width + 3);
    for (;;) {
      draw(g, top, l, c);
      const int k = s.inkey();
      // Tested before the generation, so a deciding key counts even if the size has changed too.
      if (k == key::kEnter || k == key::kEsc) return k;
      if (generation != s.resizeGeneration()) break;
      handleKey(k);
    }
    g.restore(under);
  }
}

// ---- editLine ----

bool editLine(Screen& s, int row, int col, int width, std::string& value, std::uint8_t attr,
              const EditOptions& options) {
  if (width <= 0) return false;
  std::string text = value;
  // The text is padded with blanks to at least the visible width, and its length stays fixed from
  // here on: deleting adds a blank at the end and inserting drops the last character. `pos`
  // therefore always points at an existing character.
  text.resize(std::max(text.size(), static_cast<std::size_t>(width)), ' ');
  std::size_t pos = 0;
  bool insert = false;
  Grid& g = s.grid();
  const int oldRow = g.cursorRow, oldCol = g.cursorCol;
  bool keep = false;
  for (;;) {
    // Scrolls sideways once the cursor passes the last visible cell: with width 10 and pos 12, the
    // text is shown from index 3 and the cursor stands in cell 9.
    const std::size_t first = pos >= static_cast<std::size_t>(width) ? pos - width + 1 : 0;
    std::string shown = text.substr(first);
    // The mask changes only the copy being shown; blanks stay blank, so the padding does not look
    // like typed characters.
    if (options.mask)
      for (char& ch : shown)
        if (ch != ' ') ch = options.mask;
    g.putPadded(row, col, shown, width, attr);
    g.cursorRow = row;
    g.cursorCol = col + static_cast<int>(pos - first);
    const int k = s.inkey();
    // Written for every key, so when the loop ends it holds the key that ended it.
    if (options.endKey) *options.endKey = k;
    if (k == key::kEnter || (options.upDownEnd && (k == key::kUp || k == key::kDown))) { keep = true; break; }
    if (k == key::kEsc) break;
    if (k == key::kLeft && pos > 0) --pos;
    else if (k == key::kRight && pos + 1 < text.size()) ++pos;
    else if (k == key::kHome) pos = 0;
    else if (k == key::kEnd) pos = text.find_last_not_of(' ') == std::string::npos ? 0
                                  : std::min(text.find_last_not_of(' ') + 1, text.size() - 1);
    else if (k == key::kIns) insert = !insert;
    else if (k == key::kDel) { text.erase(pos, 1); text.push_back(' '); }
    else if (k == key::kBackspace && pos > 0) { text.erase(--pos, 1); text.push_back(' '); }
    else if (k >= 32 && k < 256) {
      if (insert) { text.insert(pos, 1, static_cast<char>(k)); text.pop_back(); }
      else text[pos] = static_cast<char>(k);
      // At the last cell the cursor stays put, so further typing replaces that character.
      if (pos + 1 < text.size()) ++pos;
    }
  }
  g.cursorRow = oldRow;
  g.cursorCol = oldCol;
  // The result has the padded length: a 3-character value edited in 10 cells comes back with 10,
  // trailing blanks included. After Esc `value` is untouched.
  if (keep) value = text.substr(0, std::max(value.size(), static_cast<std::size_t>(width)));
  return keep;
}

// ---- Browse ----

std::string cellText(std::uint16_t field) {
  const Value v = db::fieldGet(field);
  if (v.type() == ItemType::kMemo) return "<Memo>";
  if (v.type() == ItemType::kLogical) return v.asLogical() ? "T" : "F";
  return expr::displayString(v);
}

namespace {

// The wider of the field's data and its name, so headings are not cut by narrow fields. 6 is the
// length of "<Memo>". Field numbers start at 1; 0 or a number past the last field gives width 0.
int columnWidth(std::uint16_t field) {
  const WorkArea* a = db::currentWorkArea();
  if (!a || field == 0 || field > a->fields.size()) return 0;
  const FieldInfo& f = a->fields[field - 1];
  int w = f.type == kFieldMemo ? 6 : f.type == kFieldDate ? 10 : f.width;
  return std::max(w, static_cast<int>(f.name.size()));
}

// A field's new value from the text edited for it.
bool valueFromText(std::uint16_t field, const std::string& text, Value& out) {
  // Uses the work area and the field number unchecked; editCurrent() has tested both before
  // calling.
  const WorkArea* a = db::currentWorkArea();
  const FieldInfo& f = a->fields[field - 1];
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  switch (f.type) {
    // Takes the untrimmed text, cut to the field's width, because the edited column can be wider
    // than the field: a width of 3 under an 8-character name is edited in 8 cells.
    case kFieldCharacter: out = Value::string(text.substr(0, f.width)); return true;
    case kFieldLogical: {
      // The first character that is not a blank decides: T or Y in either case is true, anything
      // else, blank text included, is false.
      const std::size_t first = t.find_first_not_of(' ');
      const char c = first == std::string::npos ? 'F' : upperChar(t[first]);
      out = Value::logical(c == 'T' || c == 'Y');
      return true;
    }
    case kFieldDate: {
      // Double quotes are left out so that the typed text stays a single string literal inside the
      // CTOD() expression. A failed evaluation returns false, and the caller then writes nothing.
      std::string quoted;
      for (char c : t) if (c != '"') quoted.push_back(c);
      return expr::evaluateText("CTOD(\"" + quoted + "\")", nullptr, out) == 0;
    }
    case kFieldMemo: return false;
    default: {
      char* end = nullptr;
      // strtod() reads the number at the start of the text; blank text gives 0.
      const double d = std::strtod(t.c_str(), &end);
      out = Value::number(d, f.width, f.decimals);
      return true;
    }
  }
}

}  // namespace

// Negative values count back from the last row or column: with maxRow() 24, a bottom of -7 gives
// 17. The frame is stretched to top + 4, which leaves one data row after the borders, the names
// and the rule. The screen limit is applied last and wins over that minimum.
Browse::Layout Browse::layout(const Screen& s) const {
  auto fix = [](int v, int max) { return v < 0 ? max + v : v; };
  Layout l{fix(top_, s.maxRow()), fix(left_, s.maxCol()), fix(bottom_, s.maxRow()), fix(right_, s.maxCol())};
  l.bottom = std::min(std::max(l.bottom, l.top + 4), s.maxRow());
  l.right = std::min(std::max(l.right, l.left + 4), s.maxCol());
  return l;
}

// Built anew on each call, so without a chosen list it follows the fields of whichever work area
// is current.
std::vector<std::uint16_t> Browse::shownFields() const {
  std::vector<std::uint16_t> shown = fields_;
  if (shown.empty())
    for (std::uint16_t i = 1; i <= db::fieldCount(); ++i) shown.push_back(i);
  return shown;
}

// 0 stands for no field, as real field numbers start at 1.
std::uint16_t Browse::currentField() const {
  const std::vector<std::uint16_t> shown = shownFields();
  return column_ < shown.size() ? shown[column_] : 0;
}

namespace {
// Whether a move of n records from the current one leaves the browse's
// reach (BOF or EOF); the position is kept.
bool atEnd(int n) {
  const std::uint32_t here = db::recno();
  db::skip(n);
  // The flag has to be read before goTo(), which moves the pointer again.
  const bool end = n < 0 ? db::bof() : db::eof();
  db::goTo(here);
  return end;
}
}  // namespace

// The bar runs beside the data rows: its arrows on the header's rule and on
// the bottom border, the thumb on the first data row for the first record
// and on the last for the last, in proportion between.
void Browse::drawScrollBar(Screen& s, const Layout& l) {
  Grid& g = s.grid();
  const ColorSet c = parseColorString(color_);
  const int first = l.top + 3, last = l.bottom - 1;
  if (last < first) return;
  g.put(l.top + 2, l.right, "\x18", c.standard);
  g.put(l.bottom, l.right, "\x19", c.standard);
  for (int r = first; r <= last; ++r) g.put(r, l.right, "\xB0", c.standard);
  // With no record to show, the track is drawn without a thumb.
  if (db::eof() && db::bof()) return;
  std::uint32_t pos = db::recno(), count = db::reccount();
  // The callback receives both numbers by reference and may replace either; the two end tests
  // below do not depend on them.
  if (position_) position_(pos, count);
  const int track = last - first + 1;
  int thumb;
  // The ends are found by trying to move, because record numbers need not follow the area's order.
  if (atEnd(-1)) {
    thumb = 0;
  } else if (atEnd(1)) {
    thumb = track - 1;
  } else {
    // Neither end: a row strictly between them when the bar has one.
    count = std::max<std::uint32_t>(count, 1);
    // Keeps `pos - 1` from wrapping below zero. With a track of 10, record 50 of 100 gives 49 * 9
    // / 99 = 4; the product is formed in 64 bits so that large tables do not overflow it.
    pos = std::clamp<std::uint32_t>(pos, 1, count);
    thumb = count == 1 ? 0 : static_cast<int>((static_cast<std::uint64_t>(pos - 1) * (track - 1)) / (count - 1));
    // The two end rows are kept for the true first and last record. A track of one or two rows has
    // no row between them.
    if (track > 2) thumb = std::clamp(thumb, 1, track - 2);
  }
  g.put(first + thumb, l.right, "\xDB", c.standard);
}

void Browse::drawKeyLine(Screen& s, const Layout& l) {
  if (keyLine_.empty()) return;
  const int row = keyLineRow(s);
  if (row < 0 || row > s.maxRow()) return;
  // From the frame's left edge, moved left when the text needs the room.
  const int len = static_cast<int>(keyLine_.size());
  // A 60-character text for a frame starting at column 30 of 80 moves to column 20 and so ends at
  // the screen's edge. The padding reaches at least to the frame's right border.
  const int col = std::max(0, std::min(l.left, s.maxCol() + 1 - len));
  s.grid().putPadded(row, col, keyLine_, std::max(l.right - col + 1, std::min(len, s.maxCol() + 1 - col)),
                     parseColorString(color_).standard);
}

void Browse::draw(Screen& s) {
  const Layout l = layout(s);
  const ColorSet c = parseColorString(color_);
  Grid& g = s.grid();
  g.titledBox(l.top, l.left, l.bottom, l.right, title_, Frame::kDouble, c.standard);
  drawKeyLine(s, l);
  const std::vector<std::uint16_t> shown = shownFields();
  if (shown.empty()) return;
  // The field list can have become shorter since the last draw, so both column indexes are brought
  // back into range before they are used.
  column_ = std::min(column_, shown.size() - 1);
  firstColumn_ = std::min(firstColumn_, column_);
  const int dataLeft = l.left + 2;  // after the mark cell
  const int inner = l.right - dataLeft;
  // Columns from firstColumn_ that fit; pan right until the current one does.
  auto fits = [&](std::size_t from) {
    int w = 0;
    for (std::size_t i = from; i <= column_; ++i) w += columnWidth(shown[i]) + 1;
    // The sum counts one separator too many, hence the + 1: widths 8 and 9 add up to 19 and fit 18
    // cells. The second test ends the panning when the current column alone is wider than the
    // frame.
    return w <= inner + 1 || from == column_;
  };
  while (!fits(firstColumn_)) ++firstColumn_;
  const int rows = l.dataRows();
  // Back up from the current record to the first shown row.
  const std::uint32_t current = db::recno();
  const bool empty = db::eof() && db::bof();
  int back = 0;
  if (!db::eof()) {
    // Near the top there are fewer records above than rowPos_ asks for: on the third record with
    // rowPos_ 5, only 2 steps succeed and the highlight moves up to row 2.
    while (back < rowPos_) {
      db::skip(-1);
      if (db::bof()) break;
      ++back;
    }
  }
  rowPos_ = std::min(back, rows - 1);
  for (int r = 0; r < rows; ++r) {
    const int y = l.top + 3 + r;
    const bool onRecord = !empty && !db::eof();
    char mark = ' ';
    // The record pointer stands on this row's record here, so the mark callback can simply read
    // the current record.
    if (onRecord) mark = mark_ ? mark_() : db::deleted() ? '*' : ' ';
    g.put(y, l.left + 1, std::string(1, mark), c.standard);
    int x = dataLeft;
    for (std::size_t i = firstColumn_; i < shown.size() && x < l.right; ++i) {
      const int w = std::min(columnWidth(shown[i]), l.right - x);
      // Names and rule are drawn along with the first data row because the column positions and
      // clipped widths are worked out there.
      if (r == 0) {
        g.putPadded(l.top + 1, x, db::fieldName(shown[i]), w, i == column_ ? c.enhanced : c.standard);
        g.fill(l.top + 2, x, l.top + 2, x + w - 1, 0xC4, c.standard);
      }
      const bool on = onRecord && r == rowPos_;
      g.putPadded(y, x, onRecord ? cellText(shown[i]) : "", w, on && i == column_ ? c.enhanced : c.standard);
      x += w + 1;
    }
    // Once past the last record the pointer stays there, and the remaining rows are padded with
    // blanks, which clears what they showed before.
    if (!db::eof()) db::skip(1);
  }
  // The pointer must be back on the current record before the scroll bar is drawn, as the thumb is
  // computed from it.
  db::goTo(current);
  drawScrollBar(s, l);
}

bool Browse::editCurrent(Screen& s) {
  const std::uint16_t field = currentField();
  const WorkArea* a = db::currentWorkArea();
  if (!a || field == 0 || field > a->fields.size() || db::eof()) return false;
  if (a->fields[field - 1].type == kFieldMemo) return false;
  const Layout l = layout(s);
  int x = l.left + 2;
  const std::vector<std::uint16_t> shown = shownFields();
  // Repeats the column steps of draw() and relies on the firstColumn_ and rowPos_ it left, so the
  // browse must have been drawn for the present state before an edit.
  for (std::size_t i = firstColumn_; i < column_; ++i) x += columnWidth(shown[i]) + 1;
  std::string text = cellText(field);
  const int width = std::min(columnWidth(field), l.right - x);
  if (!editLine(s, l.top + 3 + rowPos_, x, width, text)) return false;
  Value v;
  if (!valueFromText(field, text, v)) return false;
  // A shared table's record is locked for the write and released after it.
  const std::vector<std::uint32_t> held = db::dbRLockList();
  // A lock is taken only for a shared table with neither a file lock nor a lock already held on
  // this record. A lock the program held before is thus not released by the edit.
  const bool lock = a->isShared && !a->fileLocked &&
                    std::find(held.begin(), held.end(), db::recno()) == held.end();
  if (lock && !db::rlock()) return false;
  // commit() runs only if the field was written. The unlock below happens whether or not either of
  // them succeeded.
  const bool written = db::fieldPut(field, v) == 0 && db::commit() == 0;
  if (lock) (void)db::dbUnlock(db::recno());
  return written;
}

// Moves change only the record pointer, rowPos_ and the column indexes; the next draw() derives
// the visible rows and columns from them. rowPos_ stops at the last data row, so moving further
// down scrolls the table under a bar that stays in place.
bool Browse::handleKey(Screen& s, int k) {
  const int rows = layout(s).dataRows();
  const std::size_t columns = shownFields().size();
  switch (k) {
    case key::kDown:
      db::skip(1);
      // A step past the last record is taken back at once, leaving both the record and the bar
      // where they were.
      if (db::eof()) db::skip(-1);
      else rowPos_ = std::min(rowPos_ + 1, rows - 1);
      return true;
    case key::kUp:
      db::skip(-1);
      if (!db::bof()) rowPos_ = std::max(rowPos_ - 1, 0);
      return true;
    case key::kPgDn:
      // rowPos_ is kept, so the bar stays on its row while the records move by a page. Only on
      // reaching the end does it jump to the last row.
      db::skip(rows);
      if (db::eof()) { db::goBottom(); rowPos_ = rows - 1; }
      return true;
    case key::kPgUp:
      db::skip(-rows);
      if (db::bof()) { db::goTop(); rowPos_ = 0; }
      return true;
    case key::kCtrlPgUp: case key::kCtrlHome: db::goTop(); rowPos_ = 0; return true;
    case key::kCtrlPgDn: case key::kCtrlEnd: db::goBottom(); rowPos_ = rows - 1; return true;
    case key::kLeft: case key::kShiftTab: if (column_ > 0) --column_; return true;
    case key::kRight: case key::kTab: if (column_ + 1 < columns) ++column_; return true;
    case key::kHome: column_ = 0; firstColumn_ = 0; return true;
    case key::kEnd: if (columns > 0) column_ = columns - 1; return true;
    // Counts as handled even when the edit was dropped or refused.
    case key::kEnter: editCurrent(s); return true;
    default: return false;
  }
}

int Browse::run(Screen& s) {
  Grid& g = s.grid();
  // A pointer past the end of a table that has records starts at the top; with both flags set
  // there is nothing to go to.
  if (db::eof() && !db::bof()) db::goTop();
  for (;;) {
    const unsigned generation = s.resizeGeneration();
    const Layout l = layout(s);
    SavedRegion under = g.save(l.top, l.left, l.bottom, l.right);
    const int keyRow = keyLineRow(s);
    // Both regions are saved before anything is drawn, so it does no harm if the key line's row
    // crosses the frame. The whole row is saved because the text may start left of the frame.
    SavedRegion keys = g.save(keyRow, 0, keyRow, s.maxCol());
    auto restore = [&] {
      if (!keyLine_.empty()) g.restore(keys);
      g.restore(under);
    };
    for (;;) {
      draw(s);
      const int k = s.inkey();
      if (generation != s.resizeGeneration()) break;
      if (k == key::kNone || k == key::kResize) continue;
      // The hook comes before the Esc test, so it can take over Esc as well. After kHandled the
      // loop draws again from wherever the hook left the record pointer.
      const Hook h = hook_ ? hook_(*this, k) : Hook::kDefault;
      if (h == Hook::kExit) { restore(); return k; }
      if (h == Hook::kHandled) continue;
      if (k == key::kEsc) { restore(); return k; }
      handleKey(s, k);
    }
    // Reached only after a size change. The position lives in members and in the work area, so the
    // next pass goes on at the same record and column.
    restore();
  }
}

}  // namespace orb::screen
