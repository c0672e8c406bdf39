/*
 * Decimal arithmetic without binary rounding. A value is a sign, digits stored least significant
 * first, and a scale, the count of digits after the point: -12.50 is held as 0, 5, 2, 1 with scale
 * 2. add brings both numbers to one scale before working digit by digit, and dividedBy rounds its
 * quotient by adding one unit through add. trim restores the common form after parsing and
 * arithmetic, which the magnitude comparison relies on.
 */
#include "tools/decimal.h"

#include <algorithm>

namespace orb::tool {
namespace {

// -1, 0 or 1 as the magnitude a is below, equal to or above b (same scale).
int compareMagnitude(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // With equal scales and no spare leading zeros, the number with more digits is the larger.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace

bool Decimal::parse(std::string_view text, Decimal& out) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  Decimal d;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    d.negative_ = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view part = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Accepts "5." and ".5" but not "." or a lone sign. out is assigned only at the end, so a
  // refused text leaves it untouched.
  if (whole.empty() && part.empty()) return false;
  for (std::string_view s : {whole, part})
    if (s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // The fraction goes in before the whole part, each from its end: 12.5 is stored as 5, 2, 1.
  for (std::size_t i = part.size(); i-- > 0;) d.digits_.push_back(static_cast<std::uint8_t>(part[i] - '0'));
  for (std::size_t i = whole.size(); i-- > 0;) d.digits_.push_back(static_cast<std::uint8_t>(whole[i] - '0'));
  d.scale_ = static_cast<int>(part.size());
  d.trim();
  out = std::move(d);
  return true;
}

void Decimal::rescale(int scale) {
  // The scale only grows, since lowering it would drop digits. Zeros enter at the front, the least
  // significant end, so 1.5 at scale 3 becomes 0, 0, 5, 1.
  if (scale <= scale_) return;
  digits_.insert(digits_.begin(), static_cast<std::size_t>(scale - scale_), 0);
  scale_ = scale;
}

void Decimal::trim() {
  // Stops at the scale, so 0.05 keeps the zero after its point.
  while (digits_.size() > static_cast<std::size_t>(scale_) && !digits_.empty() && digits_.back() == 0)
    digits_.pop_back();
  if (std::all_of(digits_.begin(), digits_.end(), [](std::uint8_t d) { return d == 0; })) negative_ = false;
}

void Decimal::add(const Decimal& other) {
  // A copy, because it is rescaled and perhaps swapped below; it also lets a number be added to
  // itself.
  Decimal b = other;
  rescale(b.scale_);
  b.rescale(scale_);
  if (negative_ == b.negative_) {
    digits_.resize(std::max(digits_.size(), b.digits_.size()), 0);
    int carry = 0;
    for (std::size_t i = 0; i < digits_.size(); ++i) {
      // At most 9 + 9 + 1 = 19, so the carry is 0 or 1. For 95 + 7 the digits are 2 and 0, and the
      // last carry is appended: 102.
      const int s = digits_[i] + (i < b.digits_.size() ? b.digits_[i] : 0) + carry;
      digits_[i] = static_cast<std::uint8_t>(s % 10);
      carry = s / 10;
    }
    if (carry) digits_.push_back(static_cast<std::uint8_t>(carry));
  } else {
    // The smaller magnitude is taken from the larger; the larger's sign stays.
    if (compareMagnitude(digits_, b.digits_) < 0) std::swap(*this, b);
    // The larger magnitude is now in this object, so no borrow is left after the last digit: 2 +
    // -5 swaps, takes 2 from 5 and keeps the minus, giving -3.
    int borrow = 0;
    for (std::size_t i = 0; i < digits_.size(); ++i) {
      int s = digits_[i] - (i < b.digits_.size() ? b.digits_[i] : 0) - borrow;
      borrow = s < 0;
      digits_[i] = static_cast<std::uint8_t>(s + (borrow ? 10 : 0));
    }
  }
  trim();
}

std::string Decimal::text() const {
  std::string out = negative_ ? "-" : "";
  const std::size_t scale = static_cast<std::size_t>(scale_);
  // At least one digit must stand before the point: a single 5 at scale 1 prints as 0.5, and no
  // digits at scale 0 print as 0.
  const std::size_t n = std::max(digits_.size(), scale + 1);
  for (std::size_t i = n; i-- > 0;) {
    out += static_cast<char>('0' + (i < digits_.size() ? digits_[i] : 0));
    if (i == scale && scale > 0) out += '.';
  }
  return out;
}

// n must not be 0; aggregate checks its count before calling. For 2 / 3 with 2 decimals the
// quotient is 0.666, and the last 6 rounds it to 0.67.
std::string Decimal::dividedBy(std::uint64_t n, int decimals) const {
  Decimal d = *this;
  d.rescale(decimals + 1);  // one digit more, for the rounding
  // Long division from the most significant digit; the remainder stays
  // below n, so remainder * 10 + 9 fits while n is below 2^59.
  std::vector<std::uint8_t> q(d.digits_.size(), 0);
  unsigned __int128 rem = 0;
  for (std::size_t i = d.digits_.size(); i-- > 0;) {
    rem = rem * 10 + d.digits_[i];
    // The remainder was below n, so ten times it plus a digit is below 10 * n and the quotient
    // fits one digit.
    q[i] = static_cast<std::uint8_t>(rem / n);
    rem %= n;
  }
  Decimal out;
  out.negative_ = negative_;
  out.scale_ = d.scale_;
  out.digits_ = std::move(q);
  // Round away the digits past `decimals`: the first of them decides (the
  // quotient is exact up to its last digit), half away from zero.
  const std::size_t drop = static_cast<std::size_t>(out.scale_ - decimals);
  // digits_[drop - 1] is the most significant digit being dropped, so it must be read before the
  // erase.
  const bool up = drop > 0 && out.digits_.size() >= drop && out.digits_[drop - 1] >= 5;
  out.digits_.erase(out.digits_.begin(), out.digits_.begin() + static_cast<std::ptrdiff_t>(std::min(drop, out.digits_.size())));
  out.scale_ = decimals;
  if (up) {
    Decimal unit;
    // The unit takes the quotient's sign, so adding it moves away from zero: -0.66 becomes -0.67.
    unit.negative_ = out.negative_;
    unit.scale_ = out.scale_;
    unit.digits_.assign(static_cast<std::size_t>(out.scale_) + 1, 0);
    unit.digits_[0] = 1;
    out.add(unit);
  }
  out.rescale(decimals);
  out.trim();
  if (out.digits_.empty()) out.negative_ = false;
  return out.text();
}

}  // namespace orb::tool
