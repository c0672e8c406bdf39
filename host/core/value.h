// Host values ("items"): what expressions yield, what fields are read into
// and written from, what host-callable functions take and return.
//
// Type codes are the host's (they appear in key-type decisions and typed
// memo values):
//   0x0000 NIL, 0x0002 integer, 0x0008 double, 0x0010 currency,
//   0x0020 date, 0x0040 date-time, 0x0080 logical, 0x0400 character,
//   0x0C00 memo (character with the memo flag), 0x1000 code block,
//   0x8000 array.
// Currency is exact: a 64-bit count of ten-thousandths (12.3456 is 123456),
// shown with four decimals; it counts as a number (isNumeric), and where it
// meets a double the double's arithmetic applies. A date-time is a Julian
// day and the milliseconds since its midnight, kept as one 64-bit count of
// milliseconds (day x 86,400,000 + ms); it is no date (isDate is false), but
// asDate gives its day.
// Numbers carry the display width and decimals the host keeps for them.
// Dates are Julian day numbers (1900-01-01 is 2415021; 0 is the empty date);
// typed memos and date keys store these numbers, so they are persistent.
// Arrays have reference semantics (copies share the elements).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/status.h"

namespace orb {

enum class ItemType : std::uint16_t {
  kNil = 0x0000,
  kInteger = 0x0002,
  kDouble = 0x0008,
  kCurrency = 0x0010,
  kDate = 0x0020,
  kDateTime = 0x0040,
  kLogical = 0x0080,
  kCharacter = 0x0400,
  kMemo = 0x0C00,
  kBlock = 0x1000,
  kArray = 0x8000,
};

class Value;
struct WorkArea;

// A compiled code block {|params| e1, e2}. The expression engine implements it.
class CodeBlock {
 public:
  virtual ~CodeBlock() = default;
  // Evaluates with the given parameters in the block's work-area context.
  // Runtime errors go through the host error system; the status is non-zero
  // when evaluation was abandoned (out is then NIL).
  virtual ErrCode eval(std::span<const Value> args, Value& out) = 0;
  // The source text ("" when unknown).
  virtual std::string_view text() const = 0;
};

using ValueArray = std::vector<Value>;

class Value {
 public:
  Value() = default;

  static Value integer(std::int64_t v, std::uint16_t width = 10);
  static Value number(double v, std::uint16_t width = 10, std::uint16_t decimals = 0);
  static Value date(std::int32_t julian);
  // Currency of `ticks` ten-thousandths.
  static Value currency(std::int64_t ticks);
  // A date-time: Julian day (0 = empty) and milliseconds since midnight,
  // 0..86,399,999.
  static Value dateTime(std::int32_t julian, std::int32_t ms);
  static Value logical(bool v);
  static Value string(std::string s);
  static Value memo(std::string s);
  static Value block(std::shared_ptr<CodeBlock> b);
  static Value array(std::size_t n = 0);
  static Value array(ValueArray elements);

  ItemType type() const { return type_; }
  bool isNil() const { return type_ == ItemType::kNil; }
  bool isInteger() const { return type_ == ItemType::kInteger; }
  bool isDouble() const { return type_ == ItemType::kDouble; }
  bool isNumeric() const {
    return type_ == ItemType::kInteger || type_ == ItemType::kDouble || type_ == ItemType::kCurrency;
  }
  bool isCurrency() const { return type_ == ItemType::kCurrency; }
  bool isDate() const { return type_ == ItemType::kDate; }
  bool isDateTime() const { return type_ == ItemType::kDateTime; }
  bool isLogical() const { return type_ == ItemType::kLogical; }
  // Character or memo.
  bool isString() const { return type_ == ItemType::kCharacter || type_ == ItemType::kMemo; }
  bool isMemo() const { return type_ == ItemType::kMemo; }
  bool isBlock() const { return type_ == ItemType::kBlock; }
  bool isArray() const { return type_ == ItemType::kArray; }

  // Accessors; each answers a neutral value for another type.
  std::int64_t asInteger() const;  // doubles and currency truncated toward zero
  double asDouble() const;         // integers and currency converted
  // The day of a date or date-time.
  std::int32_t asDate() const {
    return type_ == ItemType::kDate       ? static_cast<std::int32_t>(i_)
           : type_ == ItemType::kDateTime ? static_cast<std::int32_t>(i_ / kMsPerDay)
                                          : 0;
  }
  // Currency ticks (ten-thousandths): exact for currency and integers,
  // doubles rounded to the nearest tick (0 when out of range).
  std::int64_t asCurrency() const;
  // A date-time's milliseconds since its midnight (0 for a date).
  std::int32_t asTimeMs() const {
    return type_ == ItemType::kDateTime ? static_cast<std::int32_t>(i_ % kMsPerDay) : 0;
  }
  // Milliseconds since day 0: a date-time's count, a date's midnight.
  std::int64_t asDateTimeMs() const {
    return type_ == ItemType::kDateTime ? i_ : type_ == ItemType::kDate ? i_ * kMsPerDay : 0;
  }
  static constexpr std::int64_t kMsPerDay = 86400000;
  static constexpr std::int64_t kCurrencyScale = 10000;
  bool asLogical() const { return type_ == ItemType::kLogical && i_ != 0; }
  const std::string& asString() const;  // "" for non-strings
  std::string& mutableString();         // REQUIRES: isString()
  const std::shared_ptr<CodeBlock>& asBlock() const { return block_; }
  // The shared elements (nullptr for non-arrays).
  const std::shared_ptr<ValueArray>& asArray() const { return array_; }

  std::uint16_t width() const { return width_; }
  std::uint16_t decimals() const { return decimals_; }
  void setWidth(std::uint16_t w, std::uint16_t d) { width_ = w; decimals_ = d; }

  // The value becomes the number or the character string, as number() and
  // string() would make it, reusing this value's string storage (no
  // allocation per record when a field read fills the same item again).
  void setNumber(double v, std::uint16_t width, std::uint16_t decimals);
  void setString(std::string_view s);
  // Makes this an integer in place: a value that is already a number (so
  // holds no text, block or array) is rewritten without building another.
  void setInteger(std::int64_t v, std::uint16_t width = 10) {
    if (!isNumeric()) {
      *this = integer(v, width);
      return;
    }
    type_ = ItemType::kInteger;
    i_ = v;
    d_ = 0.0;
    width_ = width;
    decimals_ = 0;
  }

  // Changes the memo flag of a string value.
  void setMemoFlag(bool memo);

  // The host's VALTYPE letter: U N Y D T L C M B A.
  char typeLetter() const;

 private:
  ItemType type_ = ItemType::kNil;
  std::uint16_t width_ = 0;
  std::uint16_t decimals_ = 0;
  std::int64_t i_ = 0;  // integer, date, logical
  double d_ = 0.0;
  std::string s_;
  std::shared_ptr<CodeBlock> block_;
  std::shared_ptr<ValueArray> array_;
};

// Evaluates a block value with arguments; NIL for a non-block.
ErrCode evalBlockValue(const Value& block, std::span<const Value> args, Value& out);

}  // namespace orb
