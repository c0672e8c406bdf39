// The memo-text and array functions: line breaking (wrap, tabs, hard and
// soft returns, a word longer than the line), return translation, sorting
// and DESCEND's order.
#include <gtest/gtest.h>

#include "expr_test_util.h"

namespace orb::test {
namespace {

TEST(ExprMemoText, LinesOfAMemoText) {
  ExprEnvironment env;
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"MLCOUNT('')", "         0"},
      {"MLCOUNT('abc')", "         1"},
      {"MLCOUNT('one two three four', 9)", "         3"},
      {"MEMOLINE('one two three four', 9, 1)", "one two  "},
      {"MEMOLINE('one two three four', 9, 3)", "four     "},
      {"MEMOLINE('one two three four', 9, 4)", "         "},
      // A word longer than the line is cut at the width.
      {"MLCOUNT('abcdefghijkl', 5)", "         3"},
      {"MEMOLINE('abcdefghijkl', 5, 3)", "kl   "},
      // A blank that ends a full line is dropped.
      {"MEMOLINE('abcd efgh', 4, 2)", "efgh"},
      // Hard returns end lines; an empty line between two counts.
      {"MLCOUNT('a' + CHR(13) + CHR(10) + CHR(13) + CHR(10) + 'b', 10)", "         3"},
      {"MEMOLINE('a' + CHR(13) + CHR(10) + CHR(13) + CHR(10) + 'b', 10, 2)", "          "},
      // A soft return reads as a blank.
      {"MLCOUNT('ab' + CHR(141) + CHR(10) + 'cd', 10)", "         1"},
      {"MEMOLINE('ab' + CHR(141) + CHR(10) + 'cd', 10)", "ab cd     "},
      // Tabs go to the next multiple of the tab size.
      {"MEMOLINE('a' + CHR(9) + 'b', 10, 1, 4)", "a   b     "},
      // Without word wrap the lines are cut at the width.
      {"MEMOLINE('one two three', 5, 2, 4, .F.)", "wo th"},
      {"MEMOTRAN('a' + CHR(13) + CHR(10) + 'b' + CHR(141) + CHR(10) + 'c', '|', '_')", "a|b_c"},
      {"LEN(HARDCR('a' + CHR(141) + CHR(10) + 'b'))", "         4"},
      {"ASC(SUBSTR(HARDCR('a' + CHR(141) + CHR(10) + 'b'), 2, 1))", "        13"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.text), c.shown) << c.text;
}

TEST(ExprMemoText, SortingAndDescendingKeys) {
  ExprEnvironment env;
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"ASORT({3, 1, 2})[1]", "         1"},
      {"ASORT({3, 1, 2})[3]", "         3"},
      {"ASORT({'b', 'c', 'a'}, , , {|x, y| x > y})[1]", "c"},
      // Only the part named is sorted.
      {"ASORT({9, 3, 1, 2}, 2, 2)[1]", "         9"},
      {"ASORT({9, 3, 1, 2}, 2, 2)[2]", "         1"},
      {"ASORT({9, 3, 1, 2}, 2, 2)[4]", "         2"},
      // Mixed types sort by type, and never fail.
      {"VALTYPE(ASORT({'a', 1, .T.})[1])", "C"},
      {"LEN(AEVAL({1, 2, 3}, {|v, i| v * i}))", "         3"},
      {"DESCEND('A') > DESCEND('B')", ".T."},
      {"DESCEND(DESCEND('Ab'))", "Ab"},
      {"DESCEND(5)", "        -5"},
      {"DESCEND(.T.)", ".F."},
      {"DESCEND(STOD('19700101')) > DESCEND(STOD('19800101'))", ".T."},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace orb::test
