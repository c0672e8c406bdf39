// Datum: one value of a field or of a memo, as a program sees it.
//
//   type      field types that give it             C++ side
//   kNull     a blank date, a NIL memo value        -
//   kText     C, M (text)                          UTF-8 (or the table's bytes
//                                                   when it declares no code page)
//   kNumber   N, F, typed memo numbers             double, with its decimals
//   kDate     D, typed memo dates                  a day number, or y/m/d
//   kLogical  L, typed memo logicals               bool
//   kArray    typed memo arrays (nested freely)     elements, each a Datum
//   kCurrency Y (Visual FoxPro)                    exact: int64 ten-thousandths
//   kDateTime T (Visual FoxPro)                    day number and ms since midnight
//
// Visual FoxPro tables: I and B fields read as kNumber, V as kText, Q, G, P
// and W fields as kText holding their bytes (no code page applies), and a
// null value of a nullable field as kNull (storing kNull in such a field
// makes it null).
//
// Character fields read without their trailing blanks and are padded when
// written; memo text is kept exactly. Memo fields of an OBT memo file keep
// every type above; DBT and FPT memo files hold text only.
//
// Thread safety: a Datum is a value; distinct objects may be used from
// distinct threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orb/export.h"

namespace orb {

class ORB_EXPORT Datum {
 public:
  enum class Type : std::uint8_t { kNull, kText, kNumber, kDate, kLogical, kArray, kCurrency, kDateTime };

  Datum() = default;  // kNull
  static Datum Text(std::string_view text);
  // A number; decimals as the field would show it (-1: as many as needed).
  static Datum Number(double value, int decimals = -1);
  static Datum Integer(std::int64_t value) { return Number(static_cast<double>(value), 0); }
  // A calendar date (proleptic Gregorian); kNull for a day that does not exist.
  static Datum Date(int year, int month, int day);
  // A date from its day number (1900-01-01 is 2415021); 0 gives kNull.
  static Datum DateFromDayNumber(std::int32_t day_number);
  static Datum Logical(bool value);
  static Datum Array();
  // Currency of `ticks` ten-thousandths (12.3456 is 123456), exact.
  static Datum Currency(std::int64_t ticks);
  // A date-time: day number and milliseconds since midnight (0..86399999);
  // day 0 gives kNull.
  static Datum DateTime(std::int32_t day_number, std::int32_t ms);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  // The word for the type: "null", "text", "number", "date", "logical",
  // "array", "currency", "date-time".
  const char* type_name() const;

  // Accessors answer a neutral value (empty, 0, false) for another type.
  const std::string& text() const;
  double number() const { return type_ == Type::kNumber ? number_ : 0.0; }
  std::int64_t integer() const { return type_ == Type::kNumber ? static_cast<std::int64_t>(number_) : 0; }
  int decimals() const { return type_ == Type::kNumber ? decimals_ : 0; }
  std::int32_t day_number() const { return type_ == Type::kDate || type_ == Type::kDateTime ? day_ : 0; }
  // Currency: the ticks; a date-time: its milliseconds since midnight.
  std::int64_t currency_ticks() const { return type_ == Type::kCurrency ? ticks_ : 0; }
  std::int32_t time_ms() const { return type_ == Type::kDateTime ? static_cast<std::int32_t>(ticks_) : 0; }
  // False (and zeros) when this is no date.
  bool GetDate(int* year, int* month, int* day) const;
  bool logical() const { return type_ == Type::kLogical && day_ != 0; }

  // Arrays: the elements, and appending one.
  std::size_t size() const { return type_ == Type::kArray ? items_.size() : 0; }
  const Datum& at(std::size_t i) const;  // REQUIRES: i < size()
  Datum& Append(Datum element);          // REQUIRES: type() == kArray; returns *this

  // For messages and tests: 'abc', 3.50, 2024-02-29, .T., {1, 'a'}, NIL,
  // 12.3456 (currency), 2024-02-29T13:14:15.678.
  std::string ToString() const;

  bool operator==(const Datum& other) const;

 private:
  Type type_ = Type::kNull;
  int decimals_ = 0;
  std::int32_t day_ = 0;  // day number, or the logical's 0/1
  double number_ = 0.0;
  std::int64_t ticks_ = 0;  // currency ticks, or a date-time's ms
  std::string text_;
  std::vector<Datum> items_;
};

}  // namespace orb
