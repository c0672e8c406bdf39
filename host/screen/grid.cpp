/*
 * Holds a character screen as one row-major array of cells and draws text, filled areas and frames
 * into it. Drawing is clipped cell by cell, so coordinates may lie partly or wholly outside the
 * grid. Frames are built from fills, titles and padded text from put(), and save() and restore()
 * carry a rectangle out and back. Separate conversions turn code page 437 bytes into Unicode and
 * UTF-8.
 */
#include "host/screen/grid.h"

#include <algorithm>

namespace orb::screen {

namespace {
struct FrameChars {
  std::uint8_t tl, tr, bl, br, h, v;
};
constexpr FrameChars kSingleFrame{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr FrameChars kDoubleFrame{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
const Cell kOutside{};
}  // namespace

// Both sizes start at 0 so that resize() finds no old cells to copy.
Grid::Grid(int rows, int cols) : rows_(0), cols_(0) { resize(rows, cols); }

void Grid::resize(int rows, int cols) {
  rows = std::max(rows, 1);
  cols = std::max(cols, 1);
  std::vector<Cell> next(static_cast<std::size_t>(rows) * cols);
  // at() still reads through the old rows_ and cols_, so the copy must finish before the members
  // change. Cells in the overlap keep their row and column; added ones are default cells.
  for (int r = 0; r < std::min(rows, rows_); ++r)
    for (int c = 0; c < std::min(cols, cols_); ++c) next[static_cast<std::size_t>(r) * cols + c] = at(r, c);
  cells_ = std::move(next);
  rows_ = rows;
  cols_ = cols;
  // Only the upper limits are applied, so a negative cursorRow, which the curses terminal shows as
  // a hidden cursor, survives a resize.
  if (cursorRow > maxRow()) cursorRow = maxRow();
  if (cursorCol > maxCol()) cursorCol = maxCol();
}

const Cell& Grid::at(int row, int col) const {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return kOutside;
  return cells_[static_cast<std::size_t>(row) * cols_ + col];
}

// Text running off the edge is cut, not wrapped, yet the returned column counts every character:
// four characters at column 78 of an 80-column grid store two and return 82.
int Grid::put(int row, int col, std::string_view text, std::uint8_t attr) {
  for (unsigned char ch : text) {
    if (row >= 0 && row < rows_ && col >= 0 && col < cols_) cell(row, col) = Cell{ch, attr};
    ++col;
  }
  return col;
}

void Grid::putPadded(int row, int col, std::string_view text, int width, std::uint8_t attr) {
  if (width <= 0) return;
  std::string s(text.substr(0, static_cast<std::size_t>(width)));
  s.resize(static_cast<std::size_t>(width), ' ');
  put(row, col, s, attr);
}

void Grid::fill(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  // An area wholly outside becomes an empty range: top and bottom of -1 turn into 0 and -1, so
  // nothing is drawn on row 0 by mistake.
  bottom = std::min(bottom, maxRow());
  right = std::min(right, maxCol());
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) cell(r, c) = Cell{ch, attr};
}

void Grid::box(int top, int left, int bottom, int right, Frame frame, std::uint8_t attr) {
  if (bottom < top || right < left) return;
  const FrameChars& f = frame == Frame::kDouble ? kDoubleFrame : kSingleFrame;
  fill(top, left, bottom, right, ' ', attr);
  fill(top, left, top, right, f.h, attr);
  fill(bottom, left, bottom, right, f.h, attr);
  fill(top, left, bottom, left, f.v, attr);
  fill(top, right, bottom, right, f.v, attr);
  auto corner = [&](int r, int c, std::uint8_t ch) {
    if (r >= 0 && r < rows_ && c >= 0 && c < cols_) cell(r, c) = Cell{ch, attr};
  };
  // The corners come last because the side edges have just written vertical bars in these cells.
  corner(top, left, f.tl);
  corner(top, right, f.tr);
  corner(bottom, left, f.bl);
  corner(bottom, right, f.br);
}

void Grid::titledBox(int top, int left, int bottom, int right, std::string_view title, Frame frame,
                     std::uint8_t attr) {
  box(top, left, bottom, right, frame, attr);
  const int inner = right - left - 1;
  if (title.empty() || inner <= 0) return;
  if (static_cast<int>(title.size()) > inner) title = title.substr(0, static_cast<std::size_t>(inner));
  // Centres the title between the corners, over the top edge. With left 10, right 21 and a title
  // of 5 characters, inner is 10 and the title starts at column 13, leaving the odd cell on its
  // right.
  put(top, left + 1 + (inner - static_cast<int>(title.size())) / 2, title, attr);
}

// Positions outside the grid are stored too, as default cells, because restore() finds each cell
// by counting in this same row order and counts the positions it clips.
SavedRegion Grid::save(int top, int left, int bottom, int right) const {
  SavedRegion s{top, left, bottom, right, {}};
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) s.cells.push_back(at(r, c));
  return s;
}

void Grid::restore(const SavedRegion& s) {
  std::size_t i = 0;
  for (int r = s.top; r <= s.bottom; ++r)
    for (int c = s.left; c <= s.right; ++c, ++i)
      if (r >= 0 && r < rows_ && c >= 0 && c < cols_ && i < s.cells.size()) cell(r, c) = s.cells[i];
}

std::string Grid::rowText(int row) const {
  std::string s;
  for (int c = 0; c < cols_; ++c) s.push_back(static_cast<char>(at(row, c).ch));
  return s;
}

// Rows are searched one at a time, so text continuing onto the next row is not found. The
// comparison is on the stored code page 437 bytes; an empty text is found at once.
bool Grid::contains(std::string_view text) const {
  for (int r = 0; r < rows_; ++r)
    if (rowText(r).find(text) != std::string::npos) return true;
  return false;
}

char32_t cp437ToUnicode(std::uint8_t ch) {
  static constexpr char16_t kLow[32] = {
      0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
      0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
      0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  static constexpr char16_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  // Codes below 0x20 are shown as graphics, not treated as control codes, and 0 becomes a space.
  if (ch < 0x20) return kLow[ch];
  if (ch == 0x7F) return 0x2302;
  if (ch < 0x80) return ch;
  return kHigh[ch - 0x80];
}

std::string cp437ToUtf8(std::string_view text) {
  std::string out;
  for (unsigned char b : text) {
    char32_t u = cp437ToUnicode(b);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // No table entry exceeds 0xFFFF, so three bytes are enough: 0x2500 becomes E2 94 80.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

}  // namespace orb::screen
