// Key codes as the host's INKEY() gives them: ASCII for printable keys and
// control characters, negative numbers for the function keys F2 to F10.
#pragma once

namespace orb::screen::key {

inline constexpr int kNone = 0;       // no key within the wait
inline constexpr int kHome = 1;
inline constexpr int kPgDn = 3;
inline constexpr int kRight = 4;
inline constexpr int kUp = 5;
inline constexpr int kEnd = 6;
inline constexpr int kDel = 7;
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kPgUp = 18;
inline constexpr int kLeft = 19;
inline constexpr int kIns = 22;
inline constexpr int kDown = 24;
inline constexpr int kEsc = 27;
inline constexpr int kF1 = 28;
inline constexpr int kCtrlEnd = 23;
inline constexpr int kCtrlHome = 29;
inline constexpr int kCtrlPgDn = 30;
inline constexpr int kCtrlPgUp = 31;
inline constexpr int kShiftTab = 271;
inline constexpr int kSpace = 32;
inline constexpr int kF2 = -1;
inline constexpr int kF3 = -2;
inline constexpr int kF4 = -3;
inline constexpr int kF5 = -4;
inline constexpr int kF6 = -5;
inline constexpr int kF7 = -6;
inline constexpr int kF8 = -7;
inline constexpr int kF9 = -8;
inline constexpr int kF10 = -9;
// Not the host's: the terminal changed size (the screen has already taken
// the new size when a routine sees it).
inline constexpr int kResize = -1000;

// F2 .. F10 as a function of n (2..10).
constexpr int function(int n) { return 1 - n; }

}  // namespace orb::screen::key
