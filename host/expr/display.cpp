// How values look as text: the ? command, and dates under SET DATE,
// SET CENTURY and SET EPOCH (DTOC and CTOD).
#include <cmath>

#include "host/expr/engine.h"
#include "host/core/number_format.h"
#include "host/core/settings.h"
#include "host/core/text.h"

namespace orb::expr::detail {
namespace {

// The positions of the day, month and year in the format, in the order
// they appear, with the year's digit count.
struct DateLayout {
  char order[3] = {'M', 'D', 'Y'};
  int yearDigits = 2;
};

// Notes a letter when it differs from the last date letter, so a run counts once: DD.MM.YYYY gives
// D, M, Y and four year digits. A format with fewer runs leaves the remaining default places as
// they are.
DateLayout layoutOf(const std::string& format) {
  DateLayout l;
  int k = 0, ys = 0;
  char last = 0;
  for (char c : format) {
    const char u = upperChar(c);
    if (u == 'Y') ++ys;
    if ((u == 'D' || u == 'M' || u == 'Y') && u != last && k < 3) l.order[k++] = u;
    if (u == 'D' || u == 'M' || u == 'Y') last = u;
  }
  l.yearDigits = (settings().century || ys >= 4) ? 4 : 2;
  return l;
}

}  // namespace

// Walks the format run by run, copying other characters as they are. An empty or invalid date
// keeps the shape with blanks for digits, so MM/DD/YY still yields eight characters with both
// slashes.
std::string dateToText(std::int32_t julian) {
  const std::string& format = settings().dateFormat;
  int y = 0, m = 0, d = 0;
  const bool valid = ymdFromJulian(julian, y, m, d);
  const bool fourDigits = settings().century;
  std::string out;
  for (std::size_t i = 0; i < format.size();) {
    const char u = upperChar(format[i]);
    if (u != 'D' && u != 'M' && u != 'Y') {
      out += format[i++];
      continue;
    }
    std::size_t run = 0;
    while (i + run < format.size() && upperChar(format[i + run]) == u) ++run;
    i += run;
    int digits = static_cast<int>(run);
    int value = u == 'D' ? d : u == 'M' ? m : y;
    if (u == 'Y') {
      // SET CENTURY widens even a YY run to four digits, and a run of four shows the century
      // without it.
      digits = (fourDigits || run >= 4) ? 4 : 2;
      if (digits == 2) value %= 100;
    }
    if (!valid) {
      out.append(static_cast<std::size_t>(digits), ' ');
      continue;
    }
    std::string num = std::to_string(value);
    if (static_cast<int>(num.size()) < digits) num.insert(0, static_cast<std::size_t>(digits) - num.size(), '0');
    out += num.substr(num.size() - static_cast<std::size_t>(digits));
  }
  return out;
}

// Reads the first three groups of digits, whatever separates them, and assigns them by the order
// of the date format. Fewer than three groups give the empty date.
std::int32_t textToDate(std::string_view text) {
  const DateLayout l = layoutOf(settings().dateFormat);
  int parts[3] = {0, 0, 0};
  int lengths[3] = {0, 0, 0};
  int k = 0;
  std::size_t i = 0;
  bool any = false;
  while (i < text.size() && k < 3) {
    while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
    if (i >= text.size()) break;
    long v = 0;
    int len = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits stop being added once v reaches 100000, so v stays below 1,000,000 however long the
      // group is; len still counts them all.
      if (v < 100000) v = v * 10 + (text[i] - '0');
      ++len;
      ++i;
    }
    parts[k] = static_cast<int>(v);
    lengths[k] = len;
    ++k;
    any = true;
  }
  if (!any || k < 3) return 0;
  int y = 0, m = 0, d = 0, ylen = 0;
  for (int j = 0; j < 3; ++j) {
    if (l.order[j] == 'Y') { y = parts[j]; ylen = lengths[j]; }
    else if (l.order[j] == 'M') m = parts[j];
    else d = parts[j];
  }
  // Decided by the digits typed, not the value, so 0049 stays year 49. With epoch 1950, 50 becomes
  // 1950, while 49 first becomes 1949, lies before the epoch and moves to 2049.
  if (ylen <= 2) {
    const int epoch = settings().epoch;
    y += epoch / 100 * 100;
    if (y < epoch) y += 100;
  }
  return julianFromYmd(y, m, d);
}

}  // namespace orb::expr::detail

namespace orb::expr {

std::string displayString(const Value& v) {
  using detail::dateToText;
  switch (v.type()) {
    case ItemType::kNil: return "NIL";
    case ItemType::kLogical: return v.asLogical() ? ".T." : ".F.";
    case ItemType::kDate: return dateToText(v.asDate());
    case ItemType::kDateTime: {
      // The date as dates show, then the time to the millisecond.
      if (v.asDate() == 0) return dateToText(0);
      // The first 11 characters are the date and the T, so the rest starts at the hour. Day 0 had
      // to return earlier: its text is empty, and substr(11) would throw.
      const std::string iso = isoDateTime(v.asDate(), v.asTimeMs());
      return dateToText(v.asDate()) + " " + iso.substr(11);
    }
    case ItemType::kCurrency: return currencyText(v.asCurrency());
    case ItemType::kCharacter:
    case ItemType::kMemo: return v.asString();
    case ItemType::kBlock: return "{||...}";
    case ItemType::kArray: return "{...}";
    case ItemType::kInteger:
    case ItemType::kDouble: {
      int dec = v.isDouble() ? v.decimals() : 0;
      int width = v.width();
      const double x = v.asDouble();
      if (width == 0) width = detail::defaultWidth(x, dec);
      if (settings().fixed) {
        // SET FIXED swaps the decimals but keeps the room for the integer part: width 10 with 2
        // decimals leaves 7, and 4 fixed decimals then make a width of 12.
        const int intPart = dec > 0 ? width - dec - 1 : width;
        dec = settings().decimals;
        width = intPart + (dec > 0 ? dec + 1 : 0);
      }
      if (v.isInteger() && !settings().fixed) {
        // Formatted from the 64-bit integer, because a double loses digits beyond 2^53. Too long a
        // number shows as asterisks: 12345 in width 4 gives four of them.
        std::string s = std::to_string(v.asInteger());
        if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
        return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
      }
      return formatNumber(x, width, dec);
    }
  }
  return {};
}

}  // namespace orb::expr
