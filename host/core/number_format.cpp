#include "host/core/number_format.h"

#include <cmath>
#include <cstdio>

namespace orb {

std::string formatNumber(double value, int width, int decimals) {
  if (width <= 0) return {};
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  // Round half away from zero at `decimals` places; the small nudge absorbs
  // binary representation error (2.675 is stored as 2.67499999...).
  const double scale = std::pow(10.0, decimals);
  double scaled = std::fabs(value) * scale;
  scaled = std::floor(scaled + 0.5 + scaled * 1e-15);
  double rounded = scaled / scale;
  if (value < 0 && scaled != 0) rounded = -rounded;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals > 300 ? 300 : decimals, rounded);
  if (n < 0 || n >= static_cast<int>(sizeof buf) || n > width)
    return std::string(static_cast<std::size_t>(width), '*');
  std::string out(static_cast<std::size_t>(width - n), ' ');
  out.append(buf, static_cast<std::size_t>(n));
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
  double intPart = 0.0;
  bool any = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    intPart = intPart * 10.0 + (text[i] - '0');
    ++i;
    any = true;
  }
  double frac = 0.0, scale = 1.0;
  int dec = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      frac = frac * 10.0 + (text[i] - '0');
      scale *= 10.0;
      ++dec;
      ++i;
      any = true;
    }
  }
  if (decimals) *decimals = dec;
  if (!any) return 0.0;
  const double v = intPart + frac / scale;
  return negative ? -v : v;
}

}  // namespace orb
