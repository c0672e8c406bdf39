// Dates and text helpers of the host: day numbers, upper-casing, paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orb {

// Julian day number of a calendar date (proleptic Gregorian); 0 when the
// date does not exist (month 13, February 30, year 0 ...).
std::int32_t julianFromYmd(int year, int month, int day);
// Calendar date of a day number; false (and zeros) for 0 or out of range.
bool ymdFromJulian(std::int32_t julian, int& year, int& month, int& day);
// "YYYYMMDD" -> day number; blanks or an impossible date give 0.
std::int32_t julianFromDigits(std::string_view eight);
// Day number -> "YYYYMMDD"; 0 gives eight blanks.
std::string digitsFromJulian(std::int32_t julian);
// Currency ticks (ten-thousandths) -> "-12.3456": always four decimals,
// exact.
std::string currencyText(std::int64_t ticks);
// "12.3456", "-7", " 0.5 " -> ticks; false for anything else, more than four
// decimals, or a value outside 64 bits.
[[nodiscard]] bool parseCurrency(std::string_view text, std::int64_t& ticks);
// A date-time as "YYYY-MM-DDTHH:MM:SS.mmm" (day 0 gives "").
std::string isoDateTime(std::int32_t julian, std::int32_t ms);
// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.mmm]]" (a blank may stand for the
// T), or "" (the empty date-time) -> day and ms; false when malformed or
// the date does not exist.
[[nodiscard]] bool parseIsoDateTime(std::string_view text, std::int32_t& julian, std::int32_t& ms);
// Today's date as a day number (local time).
std::int32_t today();

// ASCII upper-casing (the host's, byte-wise: only a-z change).
char upperChar(char c);
std::string upper(std::string_view s);
void upperInPlace(std::string& s);
// Case-insensitive comparison of ASCII names.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// A path split into drive ("C:" or ""), directory (with its trailing
// separator, or ""), base name and extension (with its dot, or "").
// Both '/' and '\\' count as separators.
struct PathParts {
  std::string drive, dir, name, ext;
};
PathParts splitPath(std::string_view path);

}  // namespace orb
