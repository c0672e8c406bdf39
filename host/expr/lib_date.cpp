// Date and time functions of the library.
#include <ctime>

#include "host/expr/args.h"
#include "host/expr/engine.h"
#include "host/core/text.h"

namespace orb::expr::detail {
namespace {

// Turns calendar days and clock readings into library results and back. A day is a Julian day
// number, with 0 as the empty date, and a time of day is a count of milliseconds. Each function
// checks its argument if it takes one, leaves the calendar arithmetic to helpers such as
// ymdFromJulian(), and puts its result in out. Functions that need the current time take it from
// localNow(), apart from DATE, which asks today(). The table at the end ties names to functions,
// and dateLibrary() hands it to registerStandardLibrary().
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Date-times count as their day.
#define ORB_NEED_DATE(sub, op) \
  if (!argAt(a, 0).isDate() && !argAt(a, 0).isDateTime()) return argError(sub, op, out, a)

bool fnDtos(std::span<Value> a, Value& out) {
  // The macro returns from the enclosing function on a wrong type, so a[0] below is known to be
  // present and to hold a day.
  ORB_NEED_DATE(1120, "DTOS");
  setString(out, digitsFromJulian(a[0].asDate()));
  return true;
}

bool fnDtoc(std::span<Value> a, Value& out) {
  ORB_NEED_DATE(1118, "DTOC");
  setString(out, dateToText(a[0].asDate()));
  return true;
}

bool fnCtod(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString()) return argError(1119, "CTOD", out, a);
  out = Value::date(textToDate(a[0].asString()));
  return true;
}

bool fnStod(std::span<Value> a, Value& out) {
  // Unlike CTOD, a value that is not text raises no error here but gives the empty date.
  out = Value::date(argAt(a, 0).isString() ? julianFromDigits(a[0].asString()) : 0);
  return true;
}

bool fnDate(std::span<Value>, Value& out) {
  out = Value::date(today());
  return true;
}

// YEAR(), MONTH(), DAY(): 0 for the empty date.
template <int Part>
bool datePart(std::span<Value> a, Value& out) {
  ORB_NEED_DATE(Part == 0 ? 1112 : Part == 1 ? 1113 : 1114, Part == 0 ? "YEAR" : Part == 1 ? "MONTH" : "DAY");
  int y, m, d;
  // The return value is not checked, so the zeros for the empty date rely on ymdFromJulian()
  // setting y, m and d even then.
  ymdFromJulian(a[0].asDate(), y, m, d);
  const int v = Part == 0 ? y : Part == 1 ? m : d;
  out = Value::integer(v, Part == 0 ? 5 : 3);
  return true;
}

int dayOfWeek(std::int32_t julian) {
  int y, m, d;
  // 0 means no weekday, and fnCdow() tests for it before it indexes kDays.
  if (!ymdFromJulian(julian, y, m, d)) return 0;
  // Day 2451545, 1 January 2000, gives 2451546 % 7 + 1 = 7, a Saturday.
  return (julian + 1) % 7 + 1;  // Sunday = 1
}

bool fnDow(std::span<Value> a, Value& out) {
  ORB_NEED_DATE(1115, "DOW");
  out = Value::integer(dayOfWeek(a[0].asDate()), 3);
  return true;
}

bool fnCdow(std::span<Value> a, Value& out) {
  ORB_NEED_DATE(1117, "CDOW");
  const int d = dayOfWeek(a[0].asDate());
  setString(out, d ? kDays[d - 1] : "");
  return true;
}

bool fnCmonth(std::span<Value> a, Value& out) {
  ORB_NEED_DATE(1116, "CMONTH");
  int y, m, d;
  // The conversion has to succeed before m is used, as month 0 would index before the start of
  // kMonths.
  setString(out, ymdFromJulian(a[0].asDate(), y, m, d) ? kMonths[m - 1] : "");
  return true;
}

std::tm localNow(double* fraction) {
  std::timespec ts{};
  // Seconds and nanoseconds come from one reading, so the fraction belongs to the second shown in
  // tm.
  std::timespec_get(&ts, TIME_UTC);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  if (fraction) *fraction = static_cast<double>(ts.tv_nsec) / 1e9;
  return tm;
}

bool fnTime(std::span<Value>, Value& out) {
  const std::tm tm = localNow(nullptr);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  setString(out, buf);
  return true;
}

bool fnSeconds(std::span<Value>, Value& out) {
  double fraction = 0;
  const std::tm tm = localNow(&fraction);
  // The fraction is cut, not rounded, so .999 becomes .99 and cannot run into the next second.
  // 01:02:03.456 gives 3723.45; the last value of a day, 86399.99, just fills the width of 8.
  const double s = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + static_cast<int>(fraction * 100) / 100.0;
  out = Value::number(s, 8, 2);
  return true;
}

// TTOC(t): "YYYY-MM-DDTHH:MM:SS.mmm" ("" for the empty date-time). CTOT(s):
// that text (seconds and milliseconds optional, a date alone is midnight)
// back to a date-time; anything else gives the empty date-time. TTOD(t): the
// day; DTOT(d): its midnight. HOUR, MINUTE: whole numbers; SEC: seconds with
// the milliseconds as three decimals. DATETIME(): now, local time.
bool fnTtoc(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isDateTime()) return argError(1118, "TTOC", out, a);
  setString(out, isoDateTime(a[0].asDate(), a[0].asTimeMs()));
  return true;
}

bool fnCtot(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isString()) return argError(1119, "CTOT", out, a);
  std::int32_t day = 0, ms = 0;
  // Both parts are cleared on failure, whatever the parser has left in them.
  if (!parseIsoDateTime(a[0].asString(), day, ms)) day = ms = 0;
  out = Value::dateTime(day, ms);
  return true;
}

bool fnTtod(std::span<Value> a, Value& out) {
  ORB_NEED_DATE(1118, "TTOD");
  out = Value::date(a[0].asDate());
  return true;
}

bool fnDtot(std::span<Value> a, Value& out) {
  ORB_NEED_DATE(1118, "DTOT");
  out = Value::dateTime(a[0].asDate(), a[0].asTimeMs());
  return true;
}

template <int Part>
bool timePart(std::span<Value> a, Value& out) {
  if (!argAt(a, 0).isDateTime()) return argError(1118, Part == 0 ? "HOUR" : Part == 1 ? "MINUTE" : "SEC", out, a);
  // At 13:45:30.250 ms is 49530250: the hour is 49530250 / 3600000 = 13, the minute 825 % 60 = 45,
  // and the seconds 30250 / 1000.0 = 30.250.
  const std::int32_t ms = a[0].asTimeMs();
  if (Part == 0) out = Value::integer(ms / 3600000, 3);
  else if (Part == 1) out = Value::integer(ms / 60000 % 60, 3);
  else out = Value::number((ms % 60000) / 1000.0, 6, 3);
  return true;
}

bool fnDatetime(std::span<Value>, Value& out) {
  double fraction = 0;
  const std::tm tm = localNow(&fraction);
  const std::int32_t ms = ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + static_cast<int>(fraction * 1000);
  // std::tm counts years from 1900 and months from 0, hence the two corrections.
  out = Value::dateTime(julianFromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), ms);
  return true;
}

// The third field is the pure flag passed on at registration. It must stay false for functions
// that read the clock, since their result changes between calls with the same arguments.
const LibEntry kEntries[] = {
    {"DTOS", fnDtos, true},        {"DTOC", fnDtoc, false},     {"CTOD", fnCtod, false},
    {"STOD", fnStod, true},        {"DATE", fnDate, false},     {"YEAR", datePart<0>, true},
    {"MONTH", datePart<1>, true},  {"DAY", datePart<2>, true},  {"DOW", fnDow, true},
    {"CDOW", fnCdow, true},        {"CMONTH", fnCmonth, true},  {"TIME", fnTime, false},
    {"SECONDS", fnSeconds, false},
    {"TTOC", fnTtoc, true},        {"CTOT", fnCtot, true},      {"TTOD", fnTtod, true},
    {"DTOT", fnDtot, true},        {"HOUR", timePart<0>, true}, {"MINUTE", timePart<1>, true},
    {"SEC", timePart<2>, true},    {"DATETIME", fnDatetime, false},
};

}  // namespace

std::span<const LibEntry> dateLibrary() { return kEntries; }

}  // namespace orb::expr::detail
