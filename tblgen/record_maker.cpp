/*
 * Turns a generator state into record bytes: makeNext counts the number up, fills the fields from
 * the padded name tables and random draws, then moves the table cursors through advance.
 * RecordSkipper reaches the same later state without making the records, so a RecordMaker can
 * start anywhere in the table. This holds only while the number and order of draws in makeNext and
 * advance agree with drawsPerRecord and skip. The padded tables are shared and read-only once
 * built; the rest of the state belongs to each maker.
 */
#include "tblgen/record_maker.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "tblgen/name_tables.h"

namespace orb::tblgen {
namespace {

constexpr unsigned kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Name table entries padded with blanks to a fixed width, so that each is
// copied with one fixed-size move. Built once, shared by all makers.
constexpr std::size_t kNameWidth = 20, kStreetWidth = 24, kCityWidth = 30;

template <std::size_t W, std::size_t N>
struct Padded {
  // The table must have at least N entries. A name longer than W is cut to W characters, and rows
  // carry no terminating zero.
  explicit Padded(std::span<const std::string_view> table) {
    for (std::size_t i = 0; i < N; ++i) {
      rows[i].fill(' ');
      std::memcpy(rows[i].data(), table[i].data(), std::min(W, table[i].size()));
    }
  }
  std::array<std::array<char, W>, N> rows;
};

struct PaddedTables {
  Padded<kNameWidth, kFirstNameCount> first{firstNames()};
  Padded<kNameWidth, kLastNameCount> last{lastNames()};
  Padded<kStreetWidth, kStreetNameCount> street{streetNames()};
  Padded<kCityWidth, kCityNameCount> city{cityNames()};
};

const PaddedTables& tables() {
  // A local static is initialized once even when several threads arrive together, and it is const
  // afterwards.
  static const PaddedTables built;
  return built;
}

// v (below 100000) in decimal without leading zeros; returns the digit count.
std::size_t putDecimal(std::uint8_t* at, unsigned v) {
  // The count is needed first because digits are filled from the right; 0 still gives one digit,
  // "0".
  const std::size_t n = v >= 10000 ? 5 : v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
  for (std::size_t i = n; i-- > 0;) {
    at[i] = static_cast<std::uint8_t>('0' + v % 10);
    v /= 10;
  }
  return n;
}

// v as exactly n digits with leading zeros (v < 10^n).
inline void putFixed(std::uint8_t* at, unsigned v, unsigned n) {
  for (unsigned i = n; i-- > 0;) {
    at[i] = static_cast<std::uint8_t>('0' + v % 10);
    v /= 10;
  }
}

// Needs cursor < count and by <= count: a single subtraction then brings the result back into
// range. With count 50, cursor 48 and by 5 give 53, so 3.
inline std::size_t step(std::size_t cursor, unsigned by, std::size_t count) {
  const std::size_t next = cursor + by;
  return next >= count ? next - count : next;
}

}  // namespace

// The extra draw with decimals is the second salary draw in makeNext. Adding or removing a draw
// there means changing these counts too.
static unsigned drawsPerRecord(const Settings& s) {
  return s.salaryDecimals != 0 ? kDrawsWithDecimals : kDrawsWithoutDecimals;
}

RandomJump RandomJump::steps(unsigned n) {
  RandomJump j;
  for (unsigned i = 0; i < n; ++i) {
    j.a *= CrtRandom::kMultiplier;
    j.c = j.c * CrtRandom::kMultiplier + CrtRandom::kIncrement;
  }
  return j;
}

RecordSkipper::RecordSkipper(const Settings& settings)
    : toStep_(RandomJump::steps(drawsPerRecord(settings) - 1)),
      toRecord_(RandomJump::steps(drawsPerRecord(settings))) {}

GeneratorState RecordSkipper::skip(GeneratorState s, std::uint32_t n) const {
  for (std::uint32_t i = 0; i < n; ++i) {
    // Both jumps start from the record's first state, so this must be read before s.random is
    // overwritten below.
    const unsigned a = CrtRandom::output(toStep_.apply(s.random)) % 100 + 1;
    s.random = toRecord_.apply(s.random);
    const unsigned b = CrtRandom::output(s.random) % 5 + 1;
    s.first = static_cast<std::uint32_t>(step(s.first, a, kFirstNameCount));
    s.last = static_cast<std::uint32_t>(step(s.last, a, kLastNameCount));
    s.street = static_cast<std::uint32_t>(step(s.street, a, kStreetNameCount));
    s.city = static_cast<std::uint32_t>(step(s.city, a, kCityNameCount));
    s.state = static_cast<std::uint32_t>(step(s.state, b, kStateCount));
  }
  return s;
}

// number_ starts one below first because makeNext counts up before it fills a record.
RecordMaker::RecordMaker(const Settings& settings, const GeneratorState& s, std::uint32_t first)
    : settings_(settings),
      random_(s.random),
      firstAt_(s.first),
      lastAt_(s.last),
      streetAt_(s.street),
      cityAt_(s.city),
      stateAt_(s.state),
      number_(first - 1) {
  std::memcpy(note_.data(), kMemoTextPrefix.data(), kMemoTextPrefix.size());
  for (std::uint32_t v = number_; v != 0; v /= 10) ++digits_;
  std::uint32_t v = number_;
  for (int i = digits_; i-- > 0; v /= 10) note_[kMemoTextPrefix.size() + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
  // Builds the shared tables now if no maker has done so yet, rather than during the first record.
  tables();
}

GeneratorState RecordMaker::state() const {
  return GeneratorState{random_.state(), firstAt_, lastAt_, streetAt_, cityAt_, stateAt_};
}

// Takes exactly one draw whatever the range. A draw ends at 32767, so for the range 99999 it is
// stretched by 9, up to 294903, before the remainder is taken.
inline void RecordMaker::randomDigits(unsigned range, unsigned n, std::uint8_t* out) {
  unsigned r = random_.draw();
  if (range > 32767) r *= 9;
  putFixed(out, r % range + 1, n);
}

void RecordMaker::countUp() {
  ++number_;
  char* d = note_.data() + kMemoTextPrefix.size();
  // Trailing nines turn to zeros and the digit before them goes up: 199 becomes 200. For 99 both
  // digits turn to zeros, then a 1 is put in front, giving 100.
  int i = digits_ - 1;
  while (i >= 0 && d[i] == '9') d[i--] = '0';
  if (i >= 0) {
    ++d[i];
  } else {  // all nines (or the first record): one digit more
    d[0] = '1';
    if (digits_ > 0) std::memset(d + 1, '0', static_cast<std::size_t>(digits_));
    ++digits_;
  }
}

void RecordMaker::makeNext(std::uint8_t* rec) {
  countUp();
  std::memset(rec, ' ', kRecordLengthMemo);
  if (!settings_.hasMemo()) std::memset(rec + kRecordLengthMemo, ' ', kRecordLengthPlain - kRecordLengthMemo);
  rec[0] = kLiveRecord;

  const PaddedTables& t = tables();
  std::memcpy(rec + kOffFirst, t.first.rows[firstAt_].data(), kNameWidth);
  std::memcpy(rec + kOffLast, t.last.rows[lastAt_].data(), kNameWidth);

  const std::size_t n = putDecimal(rec + kOffStreet, random_.draw());
  // The skipped byte keeps its blank from the fill above and separates number and street name.
  std::memcpy(rec + kOffStreet + n + 1, t.street.rows[streetAt_].data(), kStreetWidth);

  std::memcpy(rec + kOffCity, t.city.rows[cityAt_].data(), kCityWidth);
  std::memcpy(rec + kOffState, kStateCodes.data() + 2 * stateAt_, 2);

  randomDigits(99999, 5, rec + kOffZip);
  rec[kOffZip + 5] = '-';
  randomDigits(9999, 4, rec + kOffZip + 6);

  putFixed(rec + kOffHireDate, 1983 + random_.draw() % 10, 4);
  const unsigned month = random_.draw() % 12 + 1;
  putFixed(rec + kOffHireDate + 4, month, 2);
  // The day depends on the month drawn just before; February ends at 28 in every year.
  randomDigits(kDaysPerMonth[month - 1], 2, rec + kOffHireDate + 6);

  rec[kOffMarried] = (number_ & 1) ? 'T' : 'F';

  putFixed(rec + kOffAge, 21 + random_.draw() % 79, 2);

  std::uint8_t* salary = rec + kOffSalary;
  if (const unsigned d = settings_.salaryDecimals; d != 0) {
    unsigned v = random_.draw() % 9999 + 1;
    // Raises 1 to 19 to 21 to 39, so v has at least two digits.
    if (v < 20) v += 20;
    const std::size_t len = putDecimal(salary, v);
    randomDigits(99, 2, salary + len);
    // The point replaces a digit instead of being inserted: v = 1234 and the digits 56 give
    // "123456", which with d = 2 becomes "123.56".
    salary[5 - d] = '.';
  } else {
    unsigned v = random_.draw() % 1500 + 1;
    if (v < 20) v += 20;
    const std::size_t len = putDecimal(salary, v);
    salary[len] = salary[len + 1] = '0';
  }

  if (!settings_.hasMemo()) {
    const std::string_view note = noteText();
    std::memcpy(rec + kOffNotes, note.data(), note.size());
  }
  advance();
}

// Must follow the record's other draws. One draw moves four cursors by the same distance; the last
// draw moves the state cursor.
void RecordMaker::advance() {
  const unsigned a = random_.draw() % 100 + 1;
  firstAt_ = static_cast<std::uint32_t>(step(firstAt_, a, kFirstNameCount));
  lastAt_ = static_cast<std::uint32_t>(step(lastAt_, a, kLastNameCount));
  streetAt_ = static_cast<std::uint32_t>(step(streetAt_, a, kStreetNameCount));
  cityAt_ = static_cast<std::uint32_t>(step(cityAt_, a, kCityNameCount));
  const unsigned b = random_.draw() % 5 + 1;
  stateAt_ = static_cast<std::uint32_t>(step(stateAt_, b, kStateCount));
}

}  // namespace orb::tblgen
