// The generated records: values, draw order, cursors and enciphering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "crypt/table_cipher.h"
#include "tblgen/name_tables.h"
#include "temp_dir.h"
#include "tblgen_runner.h"

namespace orb::tblgen::test {
namespace {

// The C run time's generator, written out again here so that a change in
// the order or number of draws shows up as a wrong record.
struct Lcg {
  std::uint32_t s;
  unsigned next() {
    // The product is meant to wrap at 32 bits, so s must stay a 32-bit unsigned type. Each draw is
    // 15 bits wide, 0 to 32767.
    s = s * 214013u + 2531011u;
    return (s >> 16) & 0x7FFF;
  }
};

// Pads with zeros on the left: 7 in width 2 gives "07". v must not have more than n digits, or the
// unsigned subtraction wraps and the string constructor throws.
std::string digits(unsigned v, int n) {
  std::string t = std::to_string(v);
  return std::string(static_cast<std::size_t>(n) - t.size(), '0') + t;
}
// s must not be longer than width, for the same reason as in digits().
std::string pad(std::string s, std::size_t width) { return s.append(width - s.size(), ' '); }

TEST(TblgenRecords, FirstRecordsFollowTheSeed) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (const bool decimals : {false, true}) {
    SCOPED_TRACE(decimals);
    orb::test::TempDir dir;
    std::vector<std::string> args{"2"};
    if (decimals) args.push_back("/d2");
    ASSERT_EQ(runTblgen(dir.path(), args, RunEnv::seeded("70001")).exitCode, 0);  // low 16 bits: 4465
    const std::string table = readFile(dir.file("TEST.DBF"));

    Lcg g{4465};
    // The draws are separate initialisers because their order is what is tested. Moved into the
    // operands of the long concatenation below, they could be evaluated in another order.
    const unsigned house = g.next();
    const unsigned zip1 = g.next() * 9 % 99999 + 1, zip2 = g.next() % 9999 + 1;
    // The month must be drawn before the day, whose range depends on it. February has 28 days in
    // every year.
    const unsigned year = 1983 + g.next() % 10, month = g.next() % 12 + 1, day = g.next() % kDays[month - 1] + 1;
    const unsigned age = 21 + g.next() % 79;
    std::string salary;
    if (decimals) {
      unsigned n = g.next() % 9999 + 1;
      // Lifts 1 to 19 to 21 to 39, so n has at least two digits and, with the two added below, the
      // text reaches position 3.
      if (n < 20) n += 20;
      salary = pad(std::to_string(n) + digits(g.next() % 99 + 1, 2), 6);
      // The point replaces a digit and is not inserted: 1234 and 56 give "123456" and then
      // "123.56", while 20 and 56 give "205." and two spaces.
      salary[3] = '.';
    } else {
      unsigned n = g.next() % 1500 + 1;
      if (n < 20) n += 20;
      // The largest value, 1500, gives "150000" and just fills the six characters.
      salary = pad(std::to_string(n) + "00", 6);
    }
    // Record 1 uses the first entry of each table, written out here as literals. The fields before
    // the note add up to 130 bytes, and without a memo file the note itself takes 70, so the
    // record is 200 long.
    const std::string expected = " " + pad("James", 20) + pad("Smith", 20) + pad(std::to_string(house) + " Elm St", 30) +
                                 pad("Chicago", 30) + "IL" + digits(zip1, 5) + "-" + digits(zip2, 4) +
                                 digits(year, 4) + digits(month, 2) + digits(day, 2) + "T" + digits(age, 2) + salary +
                                 pad("This is a test for record 1", 70);
    EXPECT_EQ(recordOf(table, 1), expected);

    // Record 2: the cursors moved by the same step a in every name table.
    const unsigned a = g.next() % 100 + 1, b = g.next() % 5 + 1;
    // The cursors start at 0, so after one move the steps are themselves the indexes. State codes
    // are two characters each, hence 2 * b.
    const std::string second = recordOf(table, 2);
    EXPECT_EQ(rtrim(second.substr(1, 20)), firstNames()[a]);
    EXPECT_EQ(rtrim(second.substr(21, 20)), lastNames()[a]);
    EXPECT_EQ(rtrim(second.substr(71, 30)), cityNames()[a]);
    EXPECT_EQ(second.substr(101, 2), kStateCodes.substr(2 * b, 2));
    EXPECT_EQ(second[121], 'F');
    EXPECT_EQ(rtrim(second.substr(130)), "This is a test for record 2");
  }
}

// Returns the table's size when the text is missing, which the ASSERT_LT checks catch. A repeated
// name would yield its first position and upset the step checks.
std::size_t indexIn(std::span<const std::string_view> table, const std::string& text) {
  return static_cast<std::size_t>(std::find(table.begin(), table.end(), rtrim(text)) - table.begin());
}

TEST(TblgenRecords, EveryRecordIsWellFormed) {
  constexpr std::uint32_t kCount = 3000;
  orb::test::TempDir dir;
  ASSERT_EQ(runTblgen(dir.path(), {std::to_string(kCount), "/d2"}).exitCode, 0);
  const std::string table = readFile(dir.file("TEST.DBF"));
  ASSERT_EQ(table.size(), 385u + 200u * kCount + 1);
  EXPECT_EQ(table.back(), '\x1A');

  // Positions of the previous record: four name tables, then the state in the last slot. They are
  // first compared at record 2.
  std::size_t prev[5] = {};
  for (std::uint32_t k = 1; k <= kCount; ++k) {
    SCOPED_TRACE(k);
    const std::string rec = recordOf(table, k);
    ASSERT_EQ(rec[0], ' ');
    const std::string street = rec.substr(41, 30);
    const std::size_t idx[4] = {indexIn(firstNames(), rec.substr(1, 20)), indexIn(lastNames(), rec.substr(21, 20)),
                                indexIn(streetNames(), street.substr(street.find(' ') + 1)),
                                indexIn(cityNames(), rec.substr(71, 30))};
    ASSERT_LT(idx[0], kFirstNameCount);
    ASSERT_LT(idx[1], kLastNameCount);
    ASSERT_LT(idx[2], kStreetNameCount) << street;
    ASSERT_LT(idx[3], kCityNameCount);
    // The search ends at kStateCount when no code matches, and the assertion after it then fails.
    std::size_t state = 0;
    while (state < kStateCount && kStateCodes.substr(2 * state, 2) != rec.substr(101, 2)) ++state;
    ASSERT_LT(state, kStateCount);
    // stoul stops at the space after the house number. 32767 is the largest value a draw can have.
    ASSERT_LE(std::stoul(street), 32767u);
    if (k > 1) {
      const std::size_t counts[4] = {kFirstNameCount, kLastNameCount, kStreetNameCount, kCityNameCount};
      // Adding the count first keeps the unsigned difference from wrapping when the cursor has
      // passed the table's end. In a table of 200, going from 190 to 10 gives (10 + 200 - 190) %
      // 200 = 20.
      const std::size_t a = (idx[0] + counts[0] - prev[0]) % counts[0];
      ASSERT_TRUE(a >= 1 && a <= 100);
      // The four name cursors share one step even though each wraps at its own table's size; the
      // state has a separate step.
      for (int t = 1; t < 4; ++t) ASSERT_EQ((idx[t] + counts[t] - prev[t]) % counts[t], a);
      const std::size_t b = (state + kStateCount - prev[4]) % kStateCount;
      ASSERT_TRUE(b >= 1 && b <= 5);
    }
    std::copy(idx, idx + 4, prev);
    prev[4] = state;

    const std::string zip = rec.substr(103, 10);
    ASSERT_EQ(zip[5], '-');
    ASSERT_TRUE(zip.find_first_not_of("0123456789-") == std::string::npos);
    const int year = std::stoi(rec.substr(113, 4)), month = std::stoi(rec.substr(117, 2)),
              day = std::stoi(rec.substr(119, 2));
    ASSERT_TRUE(year >= 1983 && year <= 1992 && month >= 1 && month <= 12 && day >= 1);
    ASSERT_LE(day, month == 2 ? 28 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31);
    ASSERT_EQ(rec[121], k % 2 ? 'T' : 'F');
    const int age = std::stoi(rec.substr(122, 2));
    ASSERT_TRUE(age >= 21 && age <= 99);
    ASSERT_EQ(rec.substr(124, 6).find('.'), 3u);
    ASSERT_EQ(rtrim(rec.substr(130)), "This is a test for record " + std::to_string(k));
  }
}

TEST(TblgenRecords, EncipheredTableDeciphersToThePlainOne) {
  for (const char* memo : {"", "/mS", "/mD"}) {
    SCOPED_TRACE(memo);
    constexpr std::uint32_t kCount = 400;
    orb::test::TempDir plainDir, secretDir;
    std::vector<std::string> plainArgs{std::to_string(kCount), "/d3"}, secretArgs{std::to_string(kCount), "/eMiXed12"};
    if (*memo) {
      plainArgs.push_back(memo);
      secretArgs.insert(secretArgs.begin() + 1, memo);  // /e and /m in either order
    }
    secretArgs.push_back("/d3");
    // Both runs take the fixed default seed of RunEnv, so their records can be compared one by
    // one.
    ASSERT_EQ(runTblgen(plainDir.path(), plainArgs).exitCode, 0);
    ASSERT_EQ(runTblgen(secretDir.path(), secretArgs).exitCode, 0);
    const std::string plain = readFile(plainDir.file("TEST.DBF"));
    const std::string secret = readFile(secretDir.file("TEST.DBF"));
    ASSERT_EQ(plain.size(), secret.size());
    const std::map<int, int> enciphered = {{0x03, 0x06}, {0x83, 0x86}, {0xE5, 0xE6}};
    // at() throws for a plain version byte that is not in the map, so an unexpected format cannot
    // slip through.
    EXPECT_EQ(static_cast<std::uint8_t>(secret[0]), enciphered.at(static_cast<std::uint8_t>(plain[0])));
    EXPECT_EQ(plain.substr(1, 384), secret.substr(1, 384));
    EXPECT_EQ(secret.back(), '\x1A');

    const crypt::Key key = crypt::deriveKey("MiXed12");
    const std::size_t length = le16(plain, 10);
    for (std::uint32_t k = 1; k <= kCount; ++k) {
      std::string rec = recordOf(secret, k);
      ASSERT_EQ(rec[0], 'E');
      // Byte 0 is left out because 'E' and the space differ anyway and would make this check pass
      // on an unenciphered record.
      ASSERT_NE(rec.substr(1), recordOf(plain, k).substr(1));
      auto* bytes = reinterpret_cast<std::uint8_t*>(rec.data());
      // Each record is deciphered on its own with the same key; nothing carries over from the one
      // before.
      crypt::decipher(bytes + 1, bytes + 1, key, length - 1);
      rec[0] = ' ';
      ASSERT_EQ(rec, recordOf(plain, k)) << k;
    }
  }
}

}  // namespace
}  // namespace orb::tblgen::test
