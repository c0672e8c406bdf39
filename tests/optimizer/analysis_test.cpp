// Condition analysis: terms, postfix strings, levels and the analysis errors.
#include "optimizer_fixture.h"

namespace orb::test {
namespace {

using namespace optimizer;

// The helpers analyse text without building a bitmap. Tests declare their orders first, since the
// orders present decide the level.
class Analysis : public OptimizerTest {
 protected:
  // The level a level query reports, with the code it leaves.
  std::pair<std::uint16_t, Code> level(const std::string& text, bool limit = false) {
    // Clear the last error first, or a query that sets none would return the code of the query
    // before it. The table tests below call this in a loop.
    setLastError(kOk);
    OptimizeRequest req;
    req.text = text;
    req.limitToOrder = limit;
    const int rc = build(ctx(), req, true);
    // A failing call gives level 0 whatever the request holds. The code returned beside it tells a
    // refused text from one that no order can serve.
    return {rc == 0 ? req.level : std::uint16_t{0}, lastError()};
  }
  // Writes the token string as numbers, with a blank after each one, so the expected strings end
  // in a blank. Small numbers are term indexes. In the tests below 255 stands for .AND., 254 for
  // .OR. and 253 for .NOT.
  std::string postfix(const std::string& text) {
    FilterAnalysis a;
    EXPECT_EQ(parseCondition(ctx(), text, a), kOk) << text;
    std::string s;
    for (const auto t : a.tokens) s += std::to_string(t) + " ";
    return s;
  }
};

TEST_F(Analysis, NormalisingDropsBlanksAndKeepsQuotes) {
  // Outside quotes blanks vanish and letters become upper case. Text within '...', "..." or [...]
  // keeps both its blanks and its case.
  EXPECT_EQ(normalise("last = 'Sm ith' .and. [a b] $ \"x y\""), "LAST='Sm ith'.AND.[a b]$\"x y\"");
  // A ] with no [ before it opens a quoted stretch that runs to the next ]. So "b c" keeps its
  // blank and its case, while the a before it and the d after it are raised.
  EXPECT_EQ(normalise("a ]b c] d"), "A]b c]D");
}

TEST_F(Analysis, TermsAndPostfixOfTheWorkedExample) {
  order("STATE");
  order("AGE");
  const std::uint16_t married = order("MARRIED");
  const std::string text = "STATE = \"CA\" .AND. (AGE >= 20 .AND. AGE <= 30 ) .AND. MARRIED";
  // Terms are numbered from left to right: STATE 0, the two AGE terms 1 and 2, MARRIED 3. The
  // parentheses join 1 and 2 first, the next 255 adds term 0, and the last one adds term 3.
  EXPECT_EQ(postfix(text), "0 1 2 255 255 3 255 ");
  EXPECT_EQ(level(text).first, kLevelFull);
  // Order numbers start at 1 and the vector at 0, hence the subtraction. The other terms of the
  // .AND. still have their orders, so the level drops to partial and not to none.
  model.orders[married - 1].keyText = "LASTNAME";  // MARRIED loses its order
  EXPECT_EQ(level(text).first, kLevelPartial);
  // Double negation is not cancelled: each .NOT. leaves its own 253 after its operand. The .OR.
  // comes last, once both sides are complete.
  EXPECT_EQ(postfix(".NOT. .NOT. AGE = 1 .OR. !MARRIED"), "0 253 253 1 253 254 ");
}

TEST_F(Analysis, LevelsOfMixedConditions) {
  order("AGE");
  order("UPPER(LAST)");
  // DTOS writes a date as yyyymmdd, so YEAR(HIREDATE) = 1990 is the range of keys that begin with
  // "1990".
  order("DTOS(HIREDATE)");
  order("AGE+1");
  order("LAST-FIRST");
  order("LASTNAME");
  // Serves TRIM(LAST) with = but, as the table shows, neither == nor $.
  order("TRIM(LAST)");
  struct Case {
    const char* text;
    std::uint16_t level;
    Code code;
  } cases[] = {
      {"AGE = 1 .OR. SALARY = 2", kLevelNone, kNotOptimizable},
      {".NOT. (AGE = 1 .AND. SALARY = 2)", kLevelNone, kNotOptimizable},
      {"AGE = 1 .AND. SALARY = 2", kLevelPartial, kOk},
      {"FIELD->AGE > 30", kLevelFull, kOk},
      {"customer->AGE > 30", kLevelFull, kOk},
      {"LAST = 'SMITH'", kLevelPartial, kOk},  // the upper-case order is a superset
      {"LAST = 'Smith'", kLevelNone, kNotOptimizable},
      {"LAST > 'SMITH'", kLevelNone, kNotOptimizable},  // "smith" > "SMITH", its key is not
      {"YEAR(HIREDATE) = 1990", kLevelFull, kOk},
      {"YEAR(HIREDATE) = 0", kLevelNone, kNotOptimizable},
      {"YEAR(HIREDATE) + 1 = 1991", kLevelNone, kNotOptimizable},
      {"EMPTY(AGE)", kLevelFull, kOk},
      {"EMPTY(AGE) = .F.", kLevelNone, kNotOptimizable},
      {"FIRST = 'Ann'", kLevelNone, kNotOptimizable},  // LAST-FIRST answers no LAST; nothing answers FIRST
      {".T.", kLevelNone, kNotOptimizable},
      {"TRIM(LAST) == 'Smith'", kLevelNone, kNotOptimizable},  // its length differs from record to record
      {"TRIM(LAST) $ 'Smith Evans'", kLevelNone, kNotOptimizable},
      {"TRIM(LAST) = 'Smith'", kLevelFull, kOk},
  };
  // Calls computeLevel directly to see its own code, kMixedOr. The first row of the table sends
  // the same condition through the level query, which reports kNotOptimizable instead.
  FilterAnalysis mixed;
  ASSERT_EQ(parseCondition(ctx(), "AGE = 1 .OR. SALARY = 2", mixed), kOk);
  setLastError(kOk);
  EXPECT_EQ(computeLevel(ctx(), mixed, false), kLevelNone);
  EXPECT_EQ(lastError(), kMixedOr);  // the level query then reports 2009
  for (const Case& c : cases) {
    const auto [lvl, code] = level(c.text);
    EXPECT_EQ(lvl, c.level) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST_F(Analysis, KeyPrefixRules) {
  order("LASTNAME");
  EXPECT_EQ(level("LAST = 'Evans'").first, kLevelNone);  // LASTNAME is no LAST
  order("LAST+FIRST");
  // Keys of LAST+FIRST begin with LAST, so an equality on LAST is a prefix range of that order.
  EXPECT_EQ(level("LAST = 'Evans'").first, kLevelFull);
  order("AGE+SALARY");  // a sum, not a concatenation
  // With AGE 21 and SALARY 100 the key is that of 121, so no key range of the sum picks out AGE =
  // 21.
  EXPECT_EQ(level("AGE = 21").first, kLevelNone);
}

TEST_F(Analysis, ConditionalAndUniqueOrdersServeOnlyAsControllingOrder) {
  // Such orders leave records out. An unmarried customer of 21 is missing from this one, so a scan
  // of it could not answer AGE = 21 for the whole table.
  const std::uint16_t cond = order("AGE", "MARRIED");
  order("STATE", "", true);
  EXPECT_EQ(level("AGE = 21").first, kLevelNone);
  EXPECT_EQ(level("STATE = 'CA'").first, kLevelNone);
  // Once the order controls, the same query that gave no level above can be answered from it in
  // full.
  model.area()->currentOrder = cond;
  EXPECT_EQ(level("AGE = 21").first, kLevelFull);
  EXPECT_EQ(level("_ORDER->T2 = 'CA'").first, kLevelFull);  // named through _ORDER
}

TEST_F(Analysis, DeletionTermUnderSetDeleted) {
  order("AGE");
  settings().deleted = true;
  EXPECT_EQ(level(".T.").first, kLevelNone);
  // Without an order on DELETED() the mark is tested record by record.
  EXPECT_EQ(level("AGE = 21", true).first, kLevelPartial);
  // Without the limit flag the untested deletion mark does not lower the level. A build passes
  // that duty on through checkDeleted instead.
  EXPECT_EQ(level("AGE = 21").first, kLevelFull);
  order("DELETED()");
  // The deletion term is now answered by its own order. That makes even .T., which has no term an
  // order could serve, fully optimizable.
  EXPECT_EQ(level(".T.").first, kLevelFull);
  EXPECT_EQ(postfix("AGE = 21"), "0 ");  // parsing alone adds nothing
  // With handleDeleted at 0 no deletion term is added, so .T. has nothing to scan although the
  // DELETED() order is still there.
  state().settings.handleDeleted = 0;
  EXPECT_EQ(level(".T.").first, kLevelNone);
}

TEST_F(Analysis, SetExactLeavesStringOrderingsToTheRemainder) {
  order("LAST");
  order("AGE");
  settings().exact = true;
  // Under SET EXACT the scan for = finds only candidates, and the comparison itself is left to the
  // remainder. == stays full, a string < gets no level at all, and the numeric < is unaffected.
  EXPECT_EQ(level("LAST = 'Evans'").first, kLevelPartial);
  EXPECT_EQ(level("LAST == 'Evans'").first, kLevelFull);
  EXPECT_EQ(level("LAST < 'M'").first, kLevelNone);
  EXPECT_EQ(level("AGE < 30").first, kLevelFull);
}

TEST_F(Analysis, ErrorsOfTheText) {
  order("AGE");
  order("LAST");
  struct Case {
    const char* text;
    Code code;
  } cases[] = {
      {"LAST = 'Smith", kOpenQuote},
      {"AGE = 1 .AN. AGE = 2", kBadWordOperator},
      {"AGE = 1 .OR", kBadWordOperator},
      {"(AGE = 1", kUnbalanced},
      {"AGE = 1)", kUnbalanced},
      {"LAST = SUBSTR('x'", kUnbalanced},
      {"LAST = 5", kTypeMismatch},
      {"AGE = NOSUCHFUNC(1)", kNoCompile},
      {"AGE = 1 .AND.", kNoCompile},
      {"", kNoCompile},
      {"AGE = 1/0", kOk},  // evaluates to a value (the handler supplies one) or fails cleanly
  };
  for (const Case& c : cases) {
    FilterAnalysis a;
    const Code got = parseCondition(ctx(), c.text, a);
    // Rows with kOk assert nothing about the result. They only require that the parse returns.
    if (c.code != kOk) {
      EXPECT_EQ(got, c.code) << c.text;
    }
  }
}

TEST_F(Analysis, ValidationRefusesNonLogicalTerms) {
  order("AGE");
  EXPECT_EQ(level("AGE").first, 0);  // AGE = .T. is a type mismatch with a numeric key
  EXPECT_EQ(lastError(), kTypeMismatch);
  // The first term has an order, but the second is a number and cannot be a condition. The whole
  // query falls to no level instead of partial.
  EXPECT_EQ(level("AGE = 1 .AND. SALARY + 1").first, kLevelNone);
  EXPECT_EQ(lastError(), kTypeMismatch);
  EXPECT_EQ(level("AGE = 1 .AND. NOFIELD = 2").first, kLevelNone);
  // Once normalised the second term has 307 characters: 5 for LAST=, 2 quotes and 300 x. That is
  // past the limit for one term.
  const std::string longTerm = "AGE = 1 .AND. LAST = '" + std::string(300, 'x') + "'";
  EXPECT_EQ(level(longTerm).first, kLevelNone);
  EXPECT_EQ(lastError(), kTooLong);
}

TEST_F(Analysis, TermVerificationSettingChecksEveryTermBeforeABuild) {
  order("AGE");
  OptimizeRequest req;
  // LastError comes from compiling the remainder, after analysis has accepted the condition, so
  // the call fails outright.
  EXPECT_EQ(run("AGE = 26 .AND. NOFIELD = 1", req), -1);  // found only when the remainder compiles
  EXPECT_EQ(lastError(), kTypeMismatch);
  // With the setting on, the bad term is found before the build. The same condition is then no
  // failure: the call returns 0 with no level and no bitmap.
  state().settings.verifyTerms = 1;
  EXPECT_EQ(run("AGE = 26 .AND. NOFIELD = 1", req), 0);
  EXPECT_EQ(req.level, kLevelNone);
  EXPECT_FALSE(req.bitmap);
  // A sound term without an order passes the check and still leaves a partial level.
  EXPECT_EQ(run("AGE = 26 .AND. MARRIED", req), 0);
  EXPECT_EQ(req.level, kLevelPartial);
}

}  // namespace
}  // namespace orb::test
