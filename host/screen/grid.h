// The screen model: a grid of character cells that every screen routine
// draws into and a terminal back end shows. Nothing here touches a terminal,
// so the screen logic runs and is tested without one.
//
// Characters are code page 437 bytes, as the program's texts carry them
// (0xFB check mark, 0xFE small square, 0xB3..0xDA box lines); a back end
// turns them into their Unicode forms (cp437ToUnicode). Attributes are the
// host's colour bytes: low nibble the foreground (0-15, 8 and up bright),
// bits 4-6 the background (0-7), bit 7 blink or, with blinking switched
// off, a bright background.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orb::screen {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// A saved rectangle of cells (SAVESCREEN / RESTSCREEN).
struct SavedRegion {
  int top = 0, left = 0, bottom = -1, right = -1;
  std::vector<Cell> cells;  // row by row, (bottom-top+1) x (right-left+1)
};

// Box frames: the corner, side and top characters in code page 437.
enum class Frame { kSingle, kDouble };

class Grid {
 public:
  Grid(int rows = 25, int cols = 80);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int maxRow() const { return rows_ - 1; }  // MAXROW()
  int maxCol() const { return cols_ - 1; }  // MAXCOL()

  // Changes the size; the cells that remain keep their contents, new cells
  // are blank in the standard colour.
  void resize(int rows, int cols);

  const Cell& at(int row, int col) const;
  // Writes text from (row, col), cut at the right edge; returns the column
  // after the last character written. Rows and columns outside are ignored.
  int put(int row, int col, std::string_view text, std::uint8_t attr);
  // Writes text padded with blanks (or cut) to exactly `width` cells.
  void putPadded(int row, int col, std::string_view text, int width, std::uint8_t attr);
  // Fills a rectangle (clipped to the grid) with one character.
  void fill(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr);
  void clear(std::uint8_t attr = 0x07) { fill(0, 0, maxRow(), maxCol(), ' ', attr); }
  // A frame on the rectangle's border, the inside filled with blanks.
  void box(int top, int left, int bottom, int right, Frame frame, std::uint8_t attr);
  // A frame with a title centred in its top border.
  void titledBox(int top, int left, int bottom, int right, std::string_view title, Frame frame,
                 std::uint8_t attr);

  SavedRegion save(int top, int left, int bottom, int right) const;
  SavedRegion saveAll() const { return save(0, 0, maxRow(), maxCol()); }
  // Puts the saved cells back where they came from (clipped to the current size).
  void restore(const SavedRegion& region);

  // The text of a row as code page 437 bytes, trailing blanks kept.
  std::string rowText(int row) const;
  // Whether some row holds `text` (tests and the harness programs).
  bool contains(std::string_view text) const;

  // The cursor a back end shows (hidden when row < 0).
  int cursorRow = -1, cursorCol = 0;

 private:
  Cell& cell(int row, int col) { return cells_[static_cast<std::size_t>(row) * cols_ + col]; }
  int rows_, cols_;
  std::vector<Cell> cells_;
};

// The Unicode character of a code page 437 byte (bytes below 0x20 and 0x7F
// show as their classic glyphs too).
char32_t cp437ToUnicode(std::uint8_t ch);
// UTF-8 text of a run of code page 437 bytes.
std::string cp437ToUtf8(std::string_view text);

}  // namespace orb::screen
