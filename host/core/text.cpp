/*
 * Converts dates, currency amounts and timestamps between text and the integers that hold them,
 * and provides ASCII case folding and path splitting. Dates pass through julianFromYmd and
 * ymdFromJulian, which share the range of years 1 to 9999; day number 0 stands for no date. The
 * parsers for currency and timestamps write their outputs only on success.
 */
#include "host/core/text.h"

#include <cstdio>
#include <ctime>

namespace orb {

std::int32_t julianFromYmd(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int dim = kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
  if (day > dim) return 0;
  // Fliegel and Van Flandern.
  const long a = (14 - month) / 12;
  // The year is counted from March, so that the leap day falls at its end: January and February
  // become months 10 and 11 of the year before. (153 * m + 2) / 5 is then the days before month m:
  // 0, 31, 61 and so on. For 2000-01-01, a = 1, y = 6799 and m = 10, which gives 2451545.
  const long y = year + 4800 - a;
  const long m = month + 12 * a - 3;
  return static_cast<std::int32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045);
}

bool ymdFromJulian(std::int32_t julian, int& year, int& month, int& day) {
  // The outputs are zero, not left as they were, when the day number is out of range.
  year = month = day = 0;
  // 0001-01-01 .. 9999-12-31
  if (julian < 1721426 || julian > 5373484) return false;
  long a = julian + 32044;
  // Peels off centuries (146097 days in 400 years), then years (1461 days in 4), then March-based
  // months. 2451545 gives b = 67, c = 36465, d = 99, e = 306 and m = 10, hence 2000-01-01.
  long b = (4 * a + 3) / 146097;
  long c = a - 146097 * b / 4;
  long d = (4 * c + 3) / 1461;
  long e = c - 1461 * d / 4;
  long m = (5 * e + 2) / 153;
  day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  month = static_cast<int>(m + 3 - 12 * (m / 10));
  year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return true;
}

std::int32_t julianFromDigits(std::string_view s) {
  // Characters after the eighth are ignored; eight blanks give 0, the counterpart of what
  // digitsFromJulian writes for no date.
  if (s.size() < 8) return 0;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v[i] = s[i] - '0';
  }
  const int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const int month = v[4] * 10 + v[5];
  const int day = v[6] * 10 + v[7];
  return julianFromYmd(year, month, day);
}

std::string currencyText(std::int64_t ticks) {
  const bool negative = ticks < 0;
  // In unsigned arithmetic, so that the most negative value has a magnitude.
  const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(ticks) : static_cast<std::uint64_t>(ticks);
  char frac[8];
  std::snprintf(frac, sizeof frac, "%04u", static_cast<unsigned>(mag % 10000));
  // The sign is written apart because the whole part may be zero: -5 ticks gives "-0.0005".
  return (negative ? "-" : "") + std::to_string(mag / 10000) + "." + frac;
}

bool parseCurrency(std::string_view t, std::int64_t& ticks) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return false;
  unsigned __int128 v = 0;
  // -1 means no point seen yet. A second point fails the digit test below.
  int decimals = -1;
  bool digits = false;
  for (char c : t) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    // A fifth decimal is refused, not rounded, even when it is zero.
    if (decimals >= 0 && ++decimals > 4) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    digits = true;
    // Stopping here keeps long input from overflowing the 128-bit total, with room left for the
    // scaling by up to 10000.
    if (v > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  if (!digits) return false;
  // Pads to four decimals: "1.5" arrives as 15 with one decimal and becomes 15000.
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) v *= 10;
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
  if (v > limit) return false;
  // Negated in unsigned arithmetic, since the magnitude of INT64_MIN does not fit the signed type.
  ticks = negative ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : static_cast<std::int64_t>(v);
  return true;
}

std::string isoDateTime(std::int32_t julian, std::int32_t ms) {
  int y, m, d;
  if (!ymdFromJulian(julian, y, m, d)) return {};
  // A time outside the day is shown as midnight; the date is kept.
  if (ms < 0 || ms >= 86400000) ms = 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

bool parseIsoDateTime(std::string_view t, std::int32_t& julian, std::int32_t& ms) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  // Blank text is a valid empty timestamp, not a failure.
  if (t.empty()) {
    julian = ms = 0;
    return true;
  }
  auto num = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, s = 0, f = 0;
  // The length test must come before the separators are indexed; num checks its own bounds.
  if (!num(0, 4, y) || t.size() < 10 || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' || !num(8, 2, d)) return false;
  if (t.size() > 10) {
    if ((t[10] != 'T' && t[10] != ' ') || !num(11, 2, h) || t.size() < 16 || t[13] != ':' || !num(14, 2, mi))
      return false;
    std::size_t at = 16;
    if (t.size() > at) {
      if (t[at] != ':' || !num(at + 1, 2, s)) return false;
      at += 3;
      if (t.size() > at) {
        // One to three fraction digits are taken, and a bare point is refused.
        if (t[at] != '.' || t.size() == at + 1 || t.size() > at + 4) return false;
        const std::size_t n = t.size() - at - 1;
        if (!num(at + 1, n, f)) return false;
        // Scales the fraction to milliseconds: ".5" reads as 5 and becomes 500.
        for (std::size_t i = n; i < 3; ++i) f *= 10;
      }
    }
    if (h > 23 || mi > 59 || s > 59) return false;
  }
  const std::int32_t j = julianFromYmd(y, mo, d);
  // Catches well-formed dates that do not exist, such as 2023-02-29.
  if (j == 0) return false;
  julian = j;
  ms = ((h * 60 + mi) * 60 + s) * 1000 + f;
  return true;
}

std::string digitsFromJulian(std::int32_t julian) {
  int y, m, d;
  if (!ymdFromJulian(julian, y, m, d)) return std::string(8, ' ');
  std::string out(8, '0');
  out[0] = static_cast<char>('0' + y / 1000);
  out[1] = static_cast<char>('0' + y / 100 % 10);
  out[2] = static_cast<char>('0' + y / 10 % 10);
  out[3] = static_cast<char>('0' + y % 10);
  out[4] = static_cast<char>('0' + m / 10);
  out[5] = static_cast<char>('0' + m % 10);
  out[6] = static_cast<char>('0' + d / 10);
  out[7] = static_cast<char>('0' + d % 10);
  return out;
}

std::int32_t today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return julianFromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Only ASCII letters change, whatever the locale; other bytes pass through.
char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  upperInPlace(out);
  return out;
}

void upperInPlace(std::string& s) {
  for (char& c : s) c = upperChar(c);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperChar(a[i]) != upperChar(b[i])) return false;
  return true;
}

PathParts splitPath(std::string_view path) {
  PathParts p;
  std::size_t pos = 0;
  // Drive, directory with its last slash, name and extension with its dot join up to the original
  // path again.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    p.drive = std::string(path.substr(0, 2));
    pos = 2;
  }
  std::string_view rest = path.substr(pos);
  const std::size_t slash = rest.find_last_of("/\\");
  std::string_view file = rest;
  if (slash != std::string_view::npos) {
    p.dir = std::string(rest.substr(0, slash + 1));
    file = rest.substr(slash + 1);
  }
  const std::size_t dot = file.find_last_of('.');
  // A leading dot does not start an extension: ".profile" is all name, while "a.tar.gz" splits
  // into "a.tar" and ".gz".
  if (dot != std::string_view::npos && dot != 0) {
    p.name = std::string(file.substr(0, dot));
    p.ext = std::string(file.substr(dot));
  } else {
    p.name = std::string(file);
  }
  return p;
}

}  // namespace orb
