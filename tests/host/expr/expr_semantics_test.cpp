// The language's semantics, table-driven: each case is a text and how the
// ? command shows its value.
#include <gtest/gtest.h>

#include "expr_test_util.h"

namespace orb::test {
namespace {

// The shown text is compared exactly, padding included: a whole number normally fills ten places.
// Failures appear as text too, "<compile code@position>" or "<runtime>".
struct Case {
  const char* text;
  const char* shown;
};

// The texts are evaluated under the settings in force at the call, so a test changes settings
// before it calls this. A mismatch does not stop the remaining cases.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(show(c.text), c.shown) << c.text;
}

// With exact off, = compares only up to the length of the right operand: 'ABC' = 'AB' and 'ABC' =
// '' hold, but 'AB' = 'ABC' does not. The other operators agree with it, so 'ABC' > 'AB' is false.
// The == operator ignores the setting and counts trailing blanks.
TEST(ExprSemantics, StringComparisonExactOff) {
  ExprEnvironment env;
  settings().exact = false;
  runCases({
      {"'ABC' = 'AB'", ".T."},   {"'ABC' = ''", ".T."},      {"'AB' = 'ABC'", ".F."},
      {"'' = 'A'", ".F."},       {"'ABC' == 'AB'", ".F."},   {"'AB ' == 'AB'", ".F."},
      {"'ABC' != 'AB'", ".F."},  {"'ABC' <> 'ABD'", ".T."},  {"'ABC' # 'AB'", ".F."},
      {"'ABC' >= 'AB'", ".T."},  {"'ABC' > 'AB'", ".F."},    {"'AB' < 'ABC'", ".T."},
      {"'ABC' <= 'AB'", ".T."},  {"'B' > 'ABC'", ".T."},     {"'Jones' = 'Jo'", ".T."},
      {"'a' < 'B'", ".F."},      {"'AB' == 'AB'", ".T."},
  });
}

// With exact on, the whole strings are compared but trailing blanks do not count, so '' = '   '
// holds. Only == still tells 'AB ' from 'AB'.
TEST(ExprSemantics, StringComparisonExactOn) {
  ExprEnvironment env;
  settings().exact = true;
  runCases({
      {"'ABC' = 'AB'", ".F."},   {"'ABC' = ''", ".F."},      {"'AB  ' = 'AB'", ".T."},
      {"'AB' = 'AB  '", ".T."},  {"'AB ' == 'AB'", ".F."},   {"'ABC' > 'AB'", ".T."},
      {"'AB' < 'ABC'", ".T."},   {"'ABC' != 'AB'", ".T."},   {"'' = '   '", ".T."},
  });
}

// Unary minus binds tighter than the power, so -2 ^ 2 is 4, and powers group from the left: 2 ^ 3
// ^ 2 is 8 ^ 2 = 64, not 512. % and * share a level, making 7 % 3 * 2 equal to 2. The cases with
// 1/0 or 'x' > 1 show that an operand or branch that is not needed is never evaluated, since
// either would raise an error.
TEST(ExprSemantics, Precedence) {
  ExprEnvironment env;
  runCases({
      {"2 + 3 * 4", "        14"},          {"(2 + 3) * 4", "        20"},
      {"2 * 3 ** 2", "        18.00"},      {"-2 ^ 2", "         4.00"},
      {"2 ^ 3 ^ 2", "        64.00"},      {"10 - 4 - 3", "         3"},
      {".T. .OR. .F. .AND. .F.", ".T."},    {"!.T. .OR. .T.", ".T."},
      {".NOT. 1 = 2", ".T."},               {"1 + 2 = 3 .AND. 'A' $ 'CAB'", ".T."},
      {"(1, 2, 3)", "         3"},          {"IIF(1 > 2, 'yes', 'no')", "no"},
      {"IF(.T., 1, 1/0)", "         1"},    {".F. .AND. 1/0 = 1", ".F."},
      {".T. .OR. 'x' > 1", ".T."},          {"7 % 3 * 2", "         2"},
      {"22.AND.", "<compile 7@7>"},         {"AGE>22.AND.AGE<30", "<compile 14@0>"},
  });
}

// A sum keeps the larger count of decimals and a product adds them up: 0.1 * 0.1 has two. A
// quotient takes its decimals from the settings, so 10 / 2 shows 5.00. Ties round away from zero,
// including 2.675, which is stored slightly below itself. A number too wide for STR becomes
// asterisks, and the sign uses up one place of STRZERO's width.
TEST(ExprSemantics, NumbersCarryWidthAndDecimals) {
  ExprEnvironment env;
  runCases({
      {"5", "         5"},            {"1.5", "1.5"},               {"123.450", "123.450"},
      {"12345678901", "12345678901"}, {"1.5 + 1", "         2.5"}, {"1.25 * 2", "         2.50"},
      {"0.1 * 0.1", "         0.01"}, {"10 / 4", "         2.50"},  {"10 / 2", "         5.00"},
      {"-5", "        -5"},           {"-1.5", "-1.5"},             {"STR(5)", "         5"},
      {"STR(1.5)", "1.5"},            {"STR(3.14159, 6, 2)", "  3.14"}, {"STR(1.5, 5)", "    2"},
      {"STR(-2.5, 5)", "   -3"},      {"STR(123456, 4)", "****"},  {"STR(10/4)", "         2.50"},
      {"STR(2.675, 5, 2)", " 2.68"},  {"STRZERO(42, 5)", "00042"}, {"STRZERO(-5, 4)", "-005"},
      {"VAL('12.5') * 2", "        25.0"}, {"VAL('  42abc')", "        42"}, {"VAL('x')", "         0"},
      {"ROUND(2.5, 0)", "         3"}, {"ROUND(-2.5, 0)", "        -3"}, {"ROUND(1.2345, 2)", "         1.23"},
      {"ROUND(2.675, 2)", "         2.68"}, {"ROUND(1.5, 15) = 1.5", ".T."}, {"ROUND(-0.125, 2)", "        -0.13"},
      {"ROUND(123456789.5, 20) = 123456789.5", ".T."},
      {"INT(-3.7)", "        -3"},    {"ABS(-4)", "         4"},    {"SQRT(16)", "         4.00"},
      {"MAX(3, 7)", "         7"},    {"MIN(3, 7)", "         3"},  {"LEN(STR(7))", "        10"},
      {"9999999999 + 1", "10000000000"},
  });
  // The quotient also grows wider: ten places, the point and four decimals make 15 characters.
  settings().decimals = 4;
  EXPECT_EQ(show("10 / 4"), "         2.5000");
  // With fixed on, even a literal is shown with the settings' decimals, still 4 from above,
  // instead of its own single one.
  settings().fixed = true;
  EXPECT_EQ(show("1.5"), "1.5000");
}

// The result of % takes the sign of the dividend, that of MOD the sign of the divisor: MOD(-7, 3)
// is -7 + 9 = 2, and MOD(7, -3) is 7 - 9 = -2. MOD by zero returns the dividend, where % by zero
// is a runtime error.
TEST(ExprSemantics, ModAgainstPercent) {
  ExprEnvironment env;
  runCases({
      {"7 % 3", "         1"},      {"-7 % 3", "        -1"},     {"7 % -3", "         1"},
      {"MOD(7, 3)", "         1"},  {"MOD(-7, 3)", "         2"}, {"MOD(7, -3)", "        -2"},
      {"MOD(-7, -3)", "        -1"}, {"MOD(5, 0)", "         5"}, {"7.5 % 2", "         1.5"},
      {"MOD(-7.5, 2)", "         0.5"},
  });
}

// Minus moves the left operand's trailing blanks to the end, so the total length is kept. SUBSTR
// counts a negative start from the end and reads start 0 as 1. An empty search string is not
// found, by AT or by $. Repeating an empty string 10 ^ 11 times is still empty and raises no size
// error. STRTRAN's fourth argument is the first occurrence to replace, so 2 leaves the first dash
// alone.
TEST(ExprSemantics, StringOperatorsAndFunctions) {
  ExprEnvironment env;
  runCases({
      {"'AB ' + 'CD'", "AB CD"},         {"'AB  ' - 'CD'", "ABCD  "},     {"UPPER('abc')", "ABC"},
      {"LOWER('AbC')", "abc"},           {"TRIM('ab  ')", "ab"},          {"LTRIM('  ab ')", "ab "},
      {"ALLTRIM('  ab  ')", "ab"},       {"SUBSTR('hello', 2, 3)", "ell"}, {"SUBSTR('hello', -3)", "llo"},
      {"SUBSTR('hello', 9)", ""},        {"SUBSTR('hello', 0, 2)", "he"}, {"LEFT('hello', 2)", "he"},
      {"RIGHT('hello', 3)", "llo"},      {"LEN('')", "         0"},      {"SPACE(3) + 'x'", "   x"},
      {"REPLICATE('ab', 3)", "ababab"},  {"LEN(REPLICATE('', 10 ^ 11))", "         0"},  {"PADR('ab', 4) + '|'", "ab  |"}, {"PADL('ab', 4, '*')", "**ab"},
      {"PADC('ab', 5)", " ab  "},        {"PADR(12, 4) + '|'", "12  |"}, {"AT('l', 'hello')", "         3"},
      {"RAT('l', 'hello')", "         4"}, {"AT('', 'x')", "         0"}, {"STUFF('hello', 2, 3, 'ipp')", "hippo"},
      {"STRTRAN('a-b-c', '-', '+')", "a+b+c"}, {"STRTRAN('a-b-c', '-', '', 2)", "a-bc"},
      {"ISALPHA('a1')", ".T."},          {"ISDIGIT('a1')", ".F."},        {"ISUPPER('Ab')", ".T."},
      {"ISLOWER('Ab')", ".F."},          {"ASC('A')", "        65"},     {"CHR(66)", "B"},
      {"'b' $ 'abc'", ".T."},            {"'' $ 'abc'", ".F."},           {"'abc' $ 'b'", ".F."},
      {"TRANSFORM('abc', '@!')", "ABC"}, {"TRANSFORM('5551234', '@R 999-9999')", "555-1234"},
      {"TRANSFORM(1234.5, '9,999.99')", "1,234.50"}, {"TRANSFORM(-12, '9999')", " -12"},
      {"TRANSFORM(0, '@Z 999')", "   "}, {"TRANSFORM(123456, '999')", "***"},
      {"TRANSFORM(.T., 'Y')", "Y"},      {"TRANSFORM(5, '@B 999') + '|'", "5  |"},
      {"TRANSFORM(12.5, '@E 999.99')", " 12,50"},
  });
}

// An impossible date such as 02/30/93 becomes the empty date, not an error. Two-digit years fall
// in the 1900s here: DOW of 01/01/00 is 2, since January 1, 1900 was a Monday and Sunday counts as
// 1. A year written with four digits is taken as it stands, so 0083 stays the year 83.
TEST(ExprSemantics, DatesUnderSettings) {
  ExprEnvironment env;
  runCases({
      {"CTOD('01/24/83')", "01/24/83"},        {"DTOS(CTOD('01/24/83'))", "19830124"},
      {"CTOD('02/30/93')", "  /  /  "},        {"EMPTY(CTOD('02/30/93'))", ".T."},
      {"DTOS(CTOD(''))", "        "},          {"CTOD('12/31/99') + 1", "01/01/00"},
      {"DTOS(CTOD('12/31/99') + 1)", "20000101"}, {"CTOD('03/01/96') - CTOD('02/01/96')", "        29"},
      {"CTOD('03/01/96') - 1", "02/29/96"},    {"YEAR(CTOD('01/24/83'))", " 1983"},
      {"MONTH(CTOD('01/24/83'))", "  1"},      {"DAY(CTOD('01/24/83'))", " 24"},
      {"DOW(CTOD('01/01/00'))", "  2"},        {"CDOW(STOD('20000101'))", "Saturday"},
      {"CMONTH(STOD('19830124'))", "January"}, {"DTOC(STOD('19830124'))", "01/24/83"},
      {"STOD('19830124') > STOD('19821231')", ".T."}, {"YEAR(CTOD(''))", "    0"},
      {"CTOD('1/2/2003')", "01/02/03"},        {"DTOS(CTOD('01/24/0083'))", "00830124"},
  });
  settings().century = true;
  EXPECT_EQ(show("CTOD('01/24/83')"), "01/24/1983");
  settings().century = false;
  // The epoch is the first year a two-digit year can mean: with 1950, 50 stays 1950 while 49 moves
  // on to 2049.
  settings().epoch = 1950;
  EXPECT_EQ(show("DTOS(CTOD('01/24/49'))"), "20490124");
  EXPECT_EQ(show("DTOS(CTOD('01/24/50'))"), "19500124");
  // The format governs both reading and display. Its YYYY shows four digits although century is
  // off again.
  settings().dateFormat = "DD.MM.YYYY";
  EXPECT_EQ(show("CTOD('24.01.1983')"), "24.01.1983");
  EXPECT_EQ(show("DTOC(STOD('19830124'))"), "24.01.1983");
}

// TYPE gives "UE" for a text with a syntax error, but "U" for an unknown name or an operation that
// fails. ASCAN finds 'ab' when looking for 'a', which follows the = of exact off. AADD returns the
// added element, so LEN gets the number 2 and fails. An inner block can read the parameter x of
// the block around it.
TEST(ExprSemantics, EmptyTypesAndArrays) {
  ExprEnvironment env;
  runCases({
      {"EMPTY('  ')", ".T."},          {"EMPTY(CHR(9) + CHR(13))", ".T."}, {"EMPTY('a')", ".F."},
      {"EMPTY(0)", ".T."},             {"EMPTY(0.0)", ".T."},              {"EMPTY(.F.)", ".T."},
      {"EMPTY(NIL)", ".T."},           {"EMPTY({})", ".T."},               {"EMPTY({||1})", ".F."},
      {"VALTYPE(1)", "N"},             {"VALTYPE('a')", "C"},              {"VALTYPE(DATE())", "D"},
      {"VALTYPE({1})", "A"},           {"VALTYPE({||1})", "B"},            {"VALTYPE(NIL)", "U"},
      {"TYPE('1 + 1')", "N"},          {"TYPE('UNKNOWN_X')", "U"},         {"TYPE('1 +')", "UE"},
      {"TYPE('1 + \"a\"')", "U"},      {"{1, 2, 3}[2]", "         2"},    {"{{1, 2}, {3, 4}}[2, 1]", "         3"},
      {"LEN({1, 'a', .T.})", "         3"}, {"ASCAN({'x', 'ab', 'c'}, 'a')", "         2"},
      {"ASCAN({1, 5, 9}, {|n| n > 4})", "         2"}, {"LEN(ASIZE({1}, 4))", "         4"},
      {"LEN(AADD({1}, 2))", "<runtime>"}, {"EVAL({|a, b| a * b}, 6, 7)", "        42"},
      {"EVAL({|x| EVAL({|y| x + y}, 2)}, 40)", "        42"}, {"NIL = NIL", ".T."},
      {"1 = NIL", ".F."},              {"NIL == 1", ".F."},                {".F. < .T.", ".T."},
      {"ACLONE({1, {2}})[2][1]", "         2"}, {"{|| 5}", "         5"},
  });
}

// 922337203685477.5807 has 19 digits, more than a double can hold, so the exact result after
// subtracting 1 rules out floating point on the way. Division leaves the currency type and gives a
// plain 2.50. NTOM rounds a number to four decimals, but a text with a fifth decimal is a runtime
// error.
TEST(ExprSemantics, CurrencyStaysExact) {
  ExprEnvironment env;
  runCases({
      {"NTOM('12.3456')", "12.3456"},
      {"NTOM('0.1') + NTOM('0.2') = NTOM('0.3')", ".T."},
      {"NTOM('922337203685477.5807') - 1", "922337203685476.5807"},
      {"NTOM('-922337203685477.5808')", "-922337203685477.5808"},
      {"NTOM('-0.0001') * 3", "-0.0003"},
      {"NTOM('10') / 4", "         2.50"},
      {"NTOM(1.23456)", "1.2346"},
      {"NTOM('1.23456')", "<runtime>"},
      {"NTOM('900000000000000.0001') > 900000000000000", ".T."},
      {"NTOM(2) = 2", ".T."},
      {"NTOM(2) < 2.5", ".T."},
      {"STR(NTOM('-7.5'))", "             -7.5000"},
      {"MTON(NTOM('2.5')) * 2", "         5.0000"},
      {"VALTYPE(NTOM(1))", "Y"},
      {"EMPTY(NTOM(0))", ".T."},
  });
}

// Numbers added to a date-time are seconds, not days as with a date: 0.001 is one millisecond and
// carries 23:59:59.999 into the new year. A difference is in seconds with three decimals. Against
// a plain date, the date counts as its midnight. Invalid input such as hour 24 gives an empty
// date-time, which is EMPTY but not NIL.
TEST(ExprSemantics, DateTimesToTheMillisecond) {
  ExprEnvironment env;
  // TTOD's date and a date-time shown without TTOC are displayed in this format, so their expected
  // texts depend on it.
  settings().dateFormat = "YYYY-MM-DD";
  runCases({
      {"TTOC(CTOT('2020-05-06T07:08:09.123'))", "2020-05-06T07:08:09.123"},
      {"TTOC(CTOT('2020-05-06 07:08'))", "2020-05-06T07:08:00.000"},
      {"TTOC(CTOT('2020-02-30T00:00'))", ""},
      {"TTOC(CTOT('2020-05-06T24:00'))", ""},
      {"TTOC(CTOT('2020-12-31T23:59:59.999') + 0.001)", "2021-01-01T00:00:00.000"},
      {"TTOC(CTOT('2020-05-06T00:00:00.500') - 1)", "2020-05-05T23:59:59.500"},
      {"CTOT('2020-05-06T00:00:01') - CTOT('2020-05-06')", "         1.000"},
      {"CTOT('2020-05-06T12:00') > STOD('20200506')", ".T."},
      {"CTOT('2020-05-06') = STOD('20200506')", ".T."},
      {"CTOT('2020-05-06T00:00:00.001') > CTOT('2020-05-06')", ".T."},
      {"TTOD(CTOT('2020-05-06T12:00'))", "2020-05-06"},
      {"TTOC(DTOT(STOD('20200506')))", "2020-05-06T00:00:00.000"},
      {"YEAR(CTOT('2020-05-06T12:00'))", " 2020"},
      {"HOUR(CTOT('2020-05-06T13:14:15.678'))", " 13"},
      {"SEC(CTOT('2020-05-06T13:14:15.678'))", "15.678"},
      {"CTOT('2020-05-06T13:14:15.678')", "2020-05-06 13:14:15.678"},
      {"VALTYPE(CTOT(''))", "T"},
      {"ISNULL(NIL)", ".T."},
      {"ISNULL(CTOT(''))", ".F."},
      {"NVL(NIL, 3)", "         3"},
      {"EMPTY(CTOT(''))", ".T."},
  });
}

}  // namespace
}  // namespace orb::test
