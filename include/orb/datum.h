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
  enum class Type : std::uint8_t { kNull, kText, kNumber, kDate, kLogical, kArray };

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

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  // The word for the type: "null", "text", "number", "date", "logical", "array".
  const char* type_name() const;

  // Accessors answer a neutral value (empty, 0, false) for another type.
  const std::string& text() const;
  double number() const { return type_ == Type::kNumber ? number_ : 0.0; }
  std::int64_t integer() const { return type_ == Type::kNumber ? static_cast<std::int64_t>(number_) : 0; }
  int decimals() const { return type_ == Type::kNumber ? decimals_ : 0; }
  std::int32_t day_number() const { return type_ == Type::kDate ? day_ : 0; }
  // False (and zeros) when this is no date.
  bool GetDate(int* year, int* month, int* day) const;
  bool logical() const { return type_ == Type::kLogical && day_ != 0; }

  // Arrays: the elements, and appending one.
  std::size_t size() const { return type_ == Type::kArray ? items_.size() : 0; }
  const Datum& at(std::size_t i) const;  // REQUIRES: i < size()
  Datum& Append(Datum element);          // REQUIRES: type() == kArray; returns *this

  // For messages and tests: 'abc', 3.50, 2024-02-29, .T., {1, 'a'}, NIL.
  std::string ToString() const;

  bool operator==(const Datum& other) const;

 private:
  Type type_ = Type::kNull;
  int decimals_ = 0;
  std::int32_t day_ = 0;  // day number, or the logical's 0/1
  double number_ = 0.0;
  std::string text_;
  std::vector<Datum> items_;
};

}  // namespace orb
