/*
 * Parses colour strings into attribute bytes: foreground in bits 0 to 2, brightness in bit 3,
 * background in bits 4 to 6, blinking in bit 7. parseColorString cuts the text at commas and
 * parseColorPair cuts each pair at the slash. parseSide then separates the marks from the letters
 * that colorCode looks up.
 */
#include "host/screen/color.h"

#include <cctype>
#include <string>

namespace orb::screen {

namespace {

// The colour number of a letter code, or -1.
int colorCode(std::string_view letters) {
  std::string s;
  for (char c : letters) s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (s.empty() || s == "N" || s == "X") return 0;
  static constexpr std::string_view kNames[8] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};
  for (int i = 0; i < 8; ++i)
    if (s == kNames[i]) return i;
  if (s == "GB") return 3;
  if (s == "BR") return 5;
  if (s == "RG") return 6;
  if (s == "U") return 1;
  return -1;
}

struct Side {
  int color = 0;
  bool bright = false, blink = false, inverse = false, blank = false;
  bool ok = true;
};

// Marks may stand anywhere among the letters, so "+ g r" gives bright 6. With no letters left the
// colour is 0, so "/R" is black on red.
Side parseSide(std::string_view text) {
  Side s;
  std::string letters;
  for (char c : text) {
    if (c == '+') s.bright = true;
    else if (c == '*') s.blink = true;
    else if (c == ' ') continue;
    else if (c == 'I' || c == 'i') s.inverse = true;
    else if (c == 'X' || c == 'x') s.blank = true;
    else letters.push_back(c);
  }
  s.color = colorCode(letters);
  if (s.color < 0) s.ok = false;
  return s;
}

}  // namespace

std::uint8_t parseColorPair(std::string_view pair, std::uint8_t fallback) {
  std::size_t slash = pair.find('/');
  Side fg = parseSide(pair.substr(0, slash));
  Side bg = slash == std::string_view::npos ? Side{} : parseSide(pair.substr(slash + 1));
  if (!fg.ok || !bg.ok) return fallback;
  if (fg.inverse || bg.inverse) return kEnhancedAttr;
  int f = fg.color | (fg.bright || bg.bright ? 8 : 0);
  int b = bg.color;
  // Runs after the bright bit was added, so that bit is dropped too and text equals background.
  // Otherwise "W+/R" gives 15 | 0x40 = 0x4F.
  if (fg.blank || bg.blank) f = b;
  return static_cast<std::uint8_t>(f | (b << 4) | (fg.blink || bg.blink ? 0x80 : 0));
}

ColorSet parseColorString(std::string_view text) {
  ColorSet set;
  std::uint8_t* slots[5] = {&set.standard, &set.enhanced, &set.border, &set.background, &set.unselected};
  for (int i = 0; i < 5 && !text.empty(); ++i) {
    std::size_t comma = text.find(',');
    std::string_view pair = text.substr(0, comma);
    bool blank = pair.find_first_not_of(' ') == std::string_view::npos;
    // The slot's present value is the fallback, so a malformed pair keeps the default just as a
    // blank one does.
    if (!blank) *slots[i] = parseColorPair(pair, *slots[i]);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return set;
}

}  // namespace orb::screen
