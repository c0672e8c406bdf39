// The random tables and conditions of the differential tests: customer rows
// and conditions from a grammar of the optimizer's shapes (=, ==, !=, <, <=,
// >, >=, $, .AND., .OR., .NOT., parentheses, field functions, constants on
// either side, aliases) mixed with terms no order answers.
#pragma once

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "optimizer_fixture.h"

namespace orb::test {

// Order matters: row() draws from the first eight only, while term() draws from all 13, so the
// later entries occur only as constants to compare with. A new stored name goes before the empty
// string, and both pick() counts must follow.
inline const char* const kLasts[] = {"Smith", "SMITH", "smith", "Smithers", "Evans", "evans", "Adams", "Zorn", "", "Sm",
                              "Smith       A",  // longer than LAST: reaches into FIRST in LAST+FIRST keys
                                     "Evans  ", "Smith           "};  // padded (the second past LAST's width)
// The first five are stored in rows and also serve as scope bounds in the tests; the other six
// appear only in conditions.
inline const char* const kStates[] = {"CA", "NY", "TX", "A ", " N", "C", "", "NYX", "ca", "CA ", "NY   "};

// Every draw advances one engine, so adding, removing or reordering a draw changes the tables and
// conditions an already reported seed gives.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1, both included; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  std::vector<Value> row() {
    return customer(kLasts[pick(8)], std::string(1, static_cast<char>('A' + pick(6))), kStates[pick(5)],
                    18 + pick(50), chance(50), chance(10) ? 0 : 1985 + pick(15), pick(50) * 100.25);
  }

  // Recursion ends at depth 0, or earlier in 35% of calls, so condition(3) joins at most eight
  // terms.
  std::string condition(int depth) {
    if (depth == 0 || chance(35)) return term();
    switch (pick(4)) {
      // The operands get no parentheses of their own, so a nested .OR. is regrouped by the
      // parser's precedence rather than by this recursion.
      case 0: return condition(depth - 1) + sp() + ".AND." + sp() + condition(depth - 1);
      case 1: return condition(depth - 1) + sp() + ".OR." + sp() + condition(depth - 1);
      case 2: return (chance(50) ? ".NOT." : "!") + sp() + "(" + condition(depth - 1) + ")";
      default: return "(" + sp() + condition(depth - 1) + sp() + ")";
    }
  }

 private:
  std::string sp() { return chance(30) ? " " : ""; }
  std::string op(bool contains) {
    static const char* const ops[] = {"=", "==", "!=", "#", "<>", "<", "<=", ">", ">=", "$"};
    // "$" stays last so that pick(9) leaves it out for operands that are not character fields.
    return ops[pick(contains ? 10 : 9)];
  }
  std::string quoted(const std::string& s) { return chance(50) ? "'" + s + "'" : "\"" + s + "\""; }
  std::string field(const std::string& name) {
    switch (pick(6)) {
      case 0: return "FIELD->" + name;
      case 1: return "customer->" + name;
      case 2: { std::string l = name; for (auto& c : l) c = static_cast<char>(std::tolower(c)); return l; }
      default: return name;
    }
  }
  std::string number(int lo, int span) { return std::to_string(lo + pick(span)); }
  std::string date() {
    char buf[16];
    // % binds before +, so months run from 3 to 5: a pick of 11 gives 1 + 2 + 2 = 5.
    std::snprintf(buf, sizeof buf, "%04d%02d15", 1985 + pick(16), 1 + pick(12) % 3 + 2);
    return "STOD('" + std::string(buf) + "')";
  }

  std::string term() {
    const std::string s = sp();
    switch (pick(16)) {
      // Constants run from 15 to 74 and stored ages from 18 to 67, so some comparisons match no
      // row or every row.
      case 0: case 1: return field("AGE") + s + op(false) + s + number(15, 60);
      // Seven characters keep both decimals of the largest value: 49 * 100.25 prints as
      // 4912.250000 and is cut to 4912.25.
      case 2: return field("SALARY") + s + op(false) + s + std::to_string(pick(50) * 100.25).substr(0, 7);
      case 3: case 4: return field("LAST") + s + op(true) + s + quoted(kLasts[pick(13)]);
      case 5: return field("STATE") + s + op(true) + s + quoted(chance(30) ? "CA NY" : kStates[pick(11)]);
      case 6: return chance(50) ? field("MARRIED") : "!" + field("MARRIED");
      case 7: return "MARRIED" + s + (chance(50) ? "=" : "==") + s + (chance(50) ? ".T." : ".F.");
      case 8: return field("HIREDATE") + s + op(false) + s + date();
      case 9: return "YEAR(" + field("HIREDATE") + ")" + s + op(false) + s + number(1984, 18);
      case 10: { static const char* const f[] = {"AGE", "LAST", "HIREDATE", "MARRIED", "STATE"}; return "EMPTY(" + field(f[pick(5)]) + ")"; }
      case 11: return number(15, 60) + s + op(false) + s + "AGE";  // constant on the left
      case 12: return "LAST" + s + op(false) + s + "FIRST";        // two fields
      default: {
        static const char* const other[] = {"FIRST = 'A'", "SUBSTR(FIRST,1,1) < 'C'", "MOD(AGE,2) = 0", "RECNO() > 40",
                                            "DELETED()", "1 = 1", ".T.", ".F.", "AGE + 0 > 30", "'Sm' $ LAST",
                                            "UPPER(LAST) = 'SMITH'", "LEN(TRIM(LAST)) > 4"};
        // The count must equal the length of the array above.
        return other[pick(12)];
      }
    }
  }

  std::mt19937 rng_;
};

}  // namespace orb::test
