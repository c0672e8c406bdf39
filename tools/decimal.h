// An exact decimal number for sum and average: the decimal text of each
// value is added digit by digit, so a sum keeps every digit however many
// records and however wide the fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orb::tool {

class Decimal {
 public:
  // Reads "[-]digits[.digits]" with blanks around it (a stored N field, a
  // number's text); false for anything else (an exponent, stars, letters).
  [[nodiscard]] static bool parse(std::string_view text, Decimal& out);

  void add(const Decimal& other);
  int scale() const { return scale_; }
  // Every digit, with scale() decimals ("-0.50", "74635062998").
  std::string text() const;
  // This divided by n (n > 0), rounded half away from zero to `decimals`
  // places.
  std::string dividedBy(std::uint64_t n, int decimals) const;

 private:
  bool negative_ = false;
  std::vector<std::uint8_t> digits_;  // least significant first; empty for zero
  int scale_ = 0;                     // how many of the digits follow the point

  void rescale(int scale);  // appends zeros below the point
  void trim();              // drops leading zeros (and the sign of zero)
};

}  // namespace orb::tool
