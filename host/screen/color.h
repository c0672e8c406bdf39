// The host's colour strings: "W+/R", "N/W*", "GR+/B,W+/R,,,N/W".
//
// A colour string is up to five pairs separated by commas: standard,
// enhanced (selected items), border, background, unselected. A pair is
// foreground "/" background, each a colour letter code:
//   N black  B blue  G green  BG cyan  R red  RB magenta  GR brown  W white
// "+" makes the foreground bright, "*" the background blinking (a bright
// background once blinking is switched off), "I" the inverse pair, "X" blank
// (foreground as background), "U" underline (shown as blue on a colour screen).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orb::screen {

inline constexpr std::uint8_t kStandardAttr = 0x07;  // "W/N"
inline constexpr std::uint8_t kEnhancedAttr = 0x70;  // "N/W"

// One pair into a colour byte; a malformed pair gives `fallback`.
std::uint8_t parseColorPair(std::string_view pair, std::uint8_t fallback = kStandardAttr);

// The pairs of a colour string; empty pairs keep the host's defaults
// (standard W/N, enhanced N/W, border and background N/N, unselected W/N).
struct ColorSet {
  std::uint8_t standard = kStandardAttr;
  std::uint8_t enhanced = kEnhancedAttr;
  std::uint8_t border = 0x00;
  std::uint8_t background = 0x00;
  std::uint8_t unselected = kStandardAttr;
};
ColorSet parseColorString(std::string_view text);

}  // namespace orb::screen
