/*
 * Builds host values, converts between their types and evaluates block values. The factories start
 * from a NIL value and fill the fields their type uses. Integers, currency, dates, date-times and
 * logicals share the 64-bit i_, so type_ alone decides how that number is read. The numeric
 * accessors test the type first and answer 0 on a mismatch, while setNumber and setString rewrite
 * an existing value and must clear what its former type left behind.
 */
#include "host/core/value.h"

#include <cmath>

namespace orb {

Value Value::integer(std::int64_t v, std::uint16_t width) {
  Value x;
  x.type_ = ItemType::kInteger;
  x.i_ = v;
  x.width_ = width;
  return x;
}

Value Value::number(double v, std::uint16_t width, std::uint16_t decimals) {
  Value x;
  x.type_ = ItemType::kDouble;
  x.d_ = v;
  x.width_ = width;
  x.decimals_ = decimals;
  return x;
}

Value Value::date(std::int32_t julian) {
  Value x;
  x.type_ = ItemType::kDate;
  x.i_ = julian;
  return x;
}

Value Value::currency(std::int64_t ticks) {
  Value x;
  x.type_ = ItemType::kCurrency;
  x.i_ = ticks;
  x.width_ = 20;
  x.decimals_ = 4;
  return x;
}

Value Value::dateTime(std::int32_t julian, std::int32_t ms) {
  Value x;
  x.type_ = ItemType::kDateTime;
  // Clamping keeps the time inside its day: 90,000,000 ms becomes 86,399,999 and does not carry
  // into the next day.
  if (ms < 0) ms = 0;
  if (ms >= kMsPerDay) ms = static_cast<std::int32_t>(kMsPerDay - 1);
  // A day of 0 or less gives the empty date-time and drops the time as well.
  x.i_ = julian <= 0 ? 0 : static_cast<std::int64_t>(julian) * kMsPerDay + ms;
  return x;
}

Value Value::logical(bool v) {
  Value x;
  x.type_ = ItemType::kLogical;
  x.i_ = v ? 1 : 0;
  return x;
}

Value Value::string(std::string s) {
  Value x;
  x.type_ = ItemType::kCharacter;
  x.s_ = std::move(s);
  return x;
}

void Value::setNumber(double v, std::uint16_t width, std::uint16_t decimals) {
  block_.reset();
  array_.reset();
  // clear() keeps the string's capacity, so a later setString on the same item can reuse it.
  s_.clear();
  type_ = ItemType::kDouble;
  i_ = 0;
  d_ = v;
  width_ = width;
  decimals_ = decimals;
}

void Value::setString(std::string_view s) {
  block_.reset();
  // Gives up this value's share of the elements; other copies of the array keep theirs.
  array_.reset();
  s_.assign(s);
  type_ = ItemType::kCharacter;
  i_ = 0;
  d_ = 0.0;
  width_ = decimals_ = 0;
}

Value Value::memo(std::string s) {
  Value x = string(std::move(s));
  x.type_ = ItemType::kMemo;
  return x;
}

Value Value::block(std::shared_ptr<CodeBlock> b) {
  Value x;
  x.type_ = ItemType::kBlock;
  x.block_ = std::move(b);
  return x;
}

Value Value::array(std::size_t n) {
  Value x;
  x.type_ = ItemType::kArray;
  x.array_ = std::make_shared<ValueArray>(n);
  return x;
}

Value Value::array(ValueArray elements) {
  Value x;
  x.type_ = ItemType::kArray;
  x.array_ = std::make_shared<ValueArray>(std::move(elements));
  return x;
}

std::int64_t Value::asInteger() const {
  if (type_ == ItemType::kInteger) return i_;
  if (type_ == ItemType::kCurrency) return i_ / kCurrencyScale;
  if (type_ == ItemType::kDouble) {
    if (!std::isfinite(d_)) return 0;
    // The bound lies just under 2^63 (about 9.223e18), so the cast below stays in range; anything
    // beyond it saturates. NaN had to be caught before, since it fails both comparisons.
    if (d_ >= 9.2e18) return INT64_MAX;
    if (d_ <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(d_);
  }
  return 0;
}

double Value::asDouble() const {
  if (type_ == ItemType::kDouble) return d_;
  if (type_ == ItemType::kInteger) return static_cast<double>(i_);
  if (type_ == ItemType::kCurrency) {
    // Whole and fraction apart, so that the common case is exact to the
    // double's precision.
    return static_cast<double>(i_ / kCurrencyScale) +
           static_cast<double>(i_ % kCurrencyScale) / static_cast<double>(kCurrencyScale);
  }
  return 0.0;
}

std::int64_t Value::asCurrency() const {
  if (type_ == ItemType::kCurrency) return i_;
  if (type_ == ItemType::kInteger) {
    // Tested before multiplying, because signed overflow is undefined. The largest integer that
    // fits is 922,337,203,685,477.
    if (i_ > INT64_MAX / kCurrencyScale || i_ < INT64_MIN / kCurrencyScale) return 0;
    return i_ * kCurrencyScale;
  }
  if (type_ == ItemType::kDouble) {
    // Rounds to the nearest tick: 1.00006 scales to about 10000.6 and gives 10001.
    const double t = std::round(d_ * static_cast<double>(kCurrencyScale));
    if (!std::isfinite(t) || t >= 9.2e18 || t <= -9.2e18) return 0;
    return static_cast<std::int64_t>(t);
  }
  return 0;
}

const std::string& Value::asString() const {
  // A static string, so that the returned reference stays valid for non-strings too.
  static const std::string kEmpty;
  return isString() ? s_ : kEmpty;
}

std::string& Value::mutableString() { return s_; }

void Value::setMemoFlag(bool memo) {
  if (isString()) type_ = memo ? ItemType::kMemo : ItemType::kCharacter;
}

char Value::typeLetter() const {
  switch (type_) {
    case ItemType::kNil: return 'U';
    case ItemType::kInteger:
    case ItemType::kDouble: return 'N';
    case ItemType::kCurrency: return 'Y';
    case ItemType::kDate: return 'D';
    case ItemType::kDateTime: return 'T';
    case ItemType::kLogical: return 'L';
    case ItemType::kCharacter: return 'C';
    case ItemType::kMemo: return 'M';
    case ItemType::kBlock: return 'B';
    case ItemType::kArray: return 'A';
  }
  return 'U';
}

ErrCode evalBlockValue(const Value& block, std::span<const Value> args, Value& out) {
  // Cleared before the block is tested, so a failure leaves NIL; out must therefore not be the
  // same object as block.
  out = Value();
  if (!block.isBlock() || !block.asBlock()) return kFailure;
  return block.asBlock()->eval(args, out);
}

}  // namespace orb
