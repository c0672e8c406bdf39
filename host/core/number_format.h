// The host's number formatting and text-to-number conversion, shared by
// STR()/VAL(), the ? command and numeric fields of tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orb {

// Right-aligned text of exactly `width` characters with `decimals` digits
// after the point, rounded half away from zero. When the number does not fit,
// the text is `width` asterisks (the overflow filler). width 0 gives "".
std::string formatNumber(double value, int width, int decimals);
// The same text written into `out` (room for `width` bytes, no terminator);
// returns the bytes written (0 when width <= 0). Allocates nothing.
int formatNumberTo(double value, int width, int decimals, char* out);

// Text to number as VAL() reads it: leading blanks skipped, optional sign,
// digits with at most one point; reading stops at the first other character;
// no digits gives 0. `decimals` (when given) receives the digits after the point.
double parseNumber(std::string_view text, int* decimals = nullptr);

}  // namespace orb
