#include "host/core/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orb {

namespace {

constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Largest scaled value whose digits are exact: below 2^52 the double nearest
// scaled / 10^decimals prints back, at `decimals` places, as exactly the
// digits of scaled, so the integer is written out instead of asking printf.
constexpr double kExactScaled = 4503599627370496.0;

}  // namespace

int formatNumberTo(double value, int width, int decimals, char* out) {
  if (width <= 0) return 0;
  if (decimals < 0) decimals = 0;
  auto filler = [&] {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return width;
  };
  if (!std::isfinite(value)) return filler();
  // Round half away from zero at `decimals` places; the small nudge absorbs
  // binary representation error (2.675 is stored as 2.67499999...): two
  // units in the last place of the value, scaled, so that it never reaches
  // a digit the value holds (1.5 at 15 places stays 1.500000000000000).
  const double scale = decimals < 23 ? kPowersOfTen[decimals] : std::pow(10.0, decimals);
  const double magnitude = std::fabs(value);
  double scaled = magnitude * scale;
  const double whole = std::floor(scaled);  // the fraction below is exact
  scaled = whole + (scaled - whole + 2 * (std::nextafter(magnitude, INFINITY) - magnitude) * scale >= 0.5 ? 1 : 0);
  if (scaled < kExactScaled && decimals <= 15) {
    // Digits from the right: the decimals, the point, at least one integer
    // digit, then the sign of a non-zero result.
    auto digits = static_cast<std::uint64_t>(scaled);
    char buf[40];
    int i = sizeof buf;
    for (int d = 0; d < decimals; ++d, digits /= 10) buf[--i] = static_cast<char>('0' + digits % 10);
    if (decimals > 0) buf[--i] = '.';
    do {
      buf[--i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    } while (digits != 0);
    if (value < 0 && scaled != 0) buf[--i] = '-';
    const int n = static_cast<int>(sizeof buf) - i;
    if (n > width) return filler();
    std::memset(out, ' ', static_cast<std::size_t>(width - n));
    std::memcpy(out + (width - n), buf + i, static_cast<std::size_t>(n));
    return width;
  }
  double rounded = scaled / scale;
  if (value < 0 && scaled != 0) rounded = -rounded;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals > 300 ? 300 : decimals, rounded);
  if (n < 0 || n >= static_cast<int>(sizeof buf) || n > width) return filler();
  std::memset(out, ' ', static_cast<std::size_t>(width - n));
  std::memcpy(out + (width - n), buf, static_cast<std::size_t>(n));
  return width;
}

std::string formatNumber(double value, int width, int decimals) {
  if (width <= 0) return {};
  std::string out(static_cast<std::size_t>(width), ' ');
  (void)formatNumberTo(value, width, decimals, out.data());
  return out;
}

double parseNumber(std::string_view text, int* decimals) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
  }
  const std::size_t from = i;
  bool any = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++i;
    any = true;
  }
  int dec = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++dec;
      ++i;
      any = true;
    }
  }
  if (decimals) *decimals = dec;
  if (!any) return 0.0;
  // The double nearest the digits, as the compiler reads a number literal:
  // a field holding "1.118" then equals the literal 1.118 (summing the
  // integer and fraction parts separately can miss it by one unit).
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data() + from, text.data() + i, v, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Too large, or too small to hold: a non-zero digit before the point tells.
    v = 0.0;
    for (std::size_t k = from; k < text.size() && text[k] != '.'; ++k)
      if (text[k] >= '1' && text[k] <= '9') v = HUGE_VAL;
  }
  return negative ? -v : v;
}

}  // namespace orb
