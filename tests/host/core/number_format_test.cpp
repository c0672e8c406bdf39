// Number text without printf against the printf form it replaces: random
// values over the whole range of magnitudes and decimals, the rounding ties,
// the overflow filler and the boundary where the digit writer hands over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "host/core/number_format.h"

namespace orb {
namespace {

// The rounding and layout rule written the plain way, with printf.
std::string reference(double value, int width, int decimals) {
  if (width <= 0) return {};
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  const double scale = std::pow(10.0, decimals);
  // Half away from zero, ties found two units in the value's last place
  // early (2.675 is stored a little below itself).
  const double magnitude = std::fabs(value);
  const double nudge = 2 * (std::nextafter(magnitude, INFINITY) - magnitude) * scale;
  double scaled = magnitude * scale;
  scaled = std::floor(scaled) + (scaled - std::floor(scaled) + nudge >= 0.5 ? 1 : 0);
  double rounded = scaled / scale;
  if (value < 0 && scaled != 0) rounded = -rounded;
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
  if (n > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width - n), ' ') + buf;
}

TEST(NumberFormat, SameTextAsPrintfOverRandomValues) {
  const std::uint64_t seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> exponent(-8, 20), dec(0, 18), wid(1, 30);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  for (int i = 0; i < 200000; ++i) {
    double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    if (i % 7 == 0) v = std::round(v * 1000) / 1000 + 0.0005;  // ties at the third place
    if (i % 11 == 0) v = std::trunc(v);
    const int w = wid(rng), d = dec(rng);
    ASSERT_EQ(formatNumber(v, w, d), reference(v, w, d)) << "seed " << seed << " value " << v << " width " << w
                                                         << " decimals " << d;
  }
}

TEST(NumberFormat, EdgesAndFixedCases) {
  struct Case {
    double v;
    int w, d;
    const char* text;
  };
  const Case cases[] = {
      {2.675, 6, 2, "  2.68"},  {-2.675, 6, 2, " -2.68"}, {-0.004, 5, 2, " 0.00"}, {-0.0, 3, 0, "  0"},
      {0.5, 2, 0, " 1"},        {-0.5, 2, 0, "-1"},       {123.456, 5, 2, "*****"}, {99.995, 5, 2, "*****"},
      {99.994, 5, 2, "99.99"},  {1e300, 8, 0, "********"}, {INFINITY, 3, 0, "***"}, {NAN, 2, 1, "**"},
      {12, 6, 0, "    12"},     {123456789012.25, 15, 1, " 123456789012.3"},
      {7, 0, 0, ""},
      // The nudge never reaches a digit the value holds.
      {1.5, 17, 15, "1.500000000000000"}, {150734551539951.41, 27, 5, "      150734551539951.40625"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatNumber(c.v, c.w, c.d), c.text) << c.v << " " << c.w << " " << c.d;
    EXPECT_EQ(formatNumber(c.v, c.w, c.d), reference(c.v, c.w, c.d)) << c.v;
  }
  char out[8] = "xxxxxxx";
  EXPECT_EQ(formatNumberTo(-3.25, 6, 1, out), 6);
  EXPECT_EQ(std::string(out, 7), "  -3.3x");
}

// A number read from text is the double nearest its digits, the one the
// compiler makes of the same literal: "1.118" read from a field must equal
// the literal 1.118.
TEST(NumberFormat, TextReadsAsTheNearestDouble) {
  const std::uint64_t seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> digits(0, 15), dec(0, 18);
  for (int i = 0; i < 100000; ++i) {
    std::string text = rng() % 3 ? "" : "-";
    for (int d = digits(rng); d > 0; --d) text += static_cast<char>('0' + rng() % 10);
    text += '.';
    for (int d = dec(rng); d > 0; --d) text += static_cast<char>('0' + rng() % 10);
    if (text == "." || text == "-.") text.insert(text.size() - 1, "0");
    ASSERT_EQ(parseNumber(text), std::strtod(text.c_str(), nullptr)) << "seed " << seed << " text " << text;
  }
  for (const char* text : {"1.118", "-1.128", "1.136", "0.12345678901234567890", "123456789012.123456"})
    EXPECT_EQ(parseNumber(text), std::strtod(text, nullptr)) << text;
  EXPECT_EQ(parseNumber(std::string(400, '9')), HUGE_VAL);
  EXPECT_EQ(parseNumber("0." + std::string(400, '0') + "1"), 0.0);
  int d = -1;
  EXPECT_EQ(parseNumber("  - 12.50x", &d), -12.5);
  EXPECT_EQ(d, 2);
}

}  // namespace
}  // namespace orb
