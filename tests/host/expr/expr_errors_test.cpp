// Compile errors with their positions, runtime errors through the host
// error system (with substitution), and hostile texts.
#include <gtest/gtest.h>

#include "expr_test_util.h"

namespace orb::test {
namespace {

// A position is a zero-based offset into the text. It marks the piece at fault, such as the open
// bracket at 4 in "1 + [abc", or the text's length when the text ends too soon: "(1 + 2" is six
// characters long and gives 6. A wrong number of arguments is reported at the function's name, so
// the IIF case gives 0.
TEST(ExprErrors, CompileErrorsGiveCodeAndPosition) {
  ExprEnvironment env;
  struct Case {
    const char* text;
    ErrCode code;
    std::size_t pos;
  } cases[] = {
      {"'abc", expr::kCompileSyntax, 0},          {"1 + [abc", expr::kCompileSyntax, 4},
      {"(1 + 2", expr::kCompileSyntax, 6},        {"1 + 2)", expr::kCompileSyntax, 5},
      {"NOSUCHFUNC(1)", expr::kCompileNoFunction, 0}, {"1 + NOSUCHFIELD", expr::kCompileNoVariable, 4},
      {"1 +", expr::kCompileSyntax, 3},           {"", expr::kCompileSyntax, 0},
      {"1 .XOR. 2", expr::kCompileSyntax, 2},     {"IIF(.T., 1)", expr::kCompileSyntax, 0},
      {"3 := 4", expr::kCompileSyntax, 2},        {"0->X", expr::kCompileSyntax, 0},
  };
  for (const auto& c : cases) {
    // Block and error are new for each case, so no result of an earlier text can satisfy the
    // checks; a failed compile must leave the block NIL.
    Value block;
    expr::CompileError err;
    EXPECT_EQ(expr::compile(c.text, nullptr, block, &err), c.code) << c.text;
    EXPECT_EQ(err.code, c.code) << c.text;
    EXPECT_EQ(err.position, c.pos) << c.text;
    EXPECT_FALSE(err.message.empty());
    EXPECT_TRUE(block.isNil());
  }
}

// A long text is quoted around the fault, not in full.
TEST(ExprErrors, ALongTextIsQuotedAroundItsFault) {
  ExprEnvironment env;
  // Four characters are added a turn, which ends at exactly 60000, the length the quoted text has
  // to name.
  std::string text;
  while (text.size() < 60000) text += "1 + ";
  const std::size_t fault = text.size() - 2;  // the last "+" has nothing after it
  Value block;
  expr::CompileError err;
  ASSERT_NE(expr::compile(text, nullptr, block, &err), 0);
  const std::string quoted = expr::compileErrorInfo(text, err).operation;
  EXPECT_LT(quoted.size(), 200u) << quoted;
  // rfind with start 0 can match only at index 0, so this asks whether the quote begins with dots,
  // the sign that text was cut before the fault.
  EXPECT_EQ(quoted.rfind("...", 0), 0u) << quoted;
  EXPECT_NE(quoted.find("(60000 characters)"), std::string::npos) << quoted;
  // The reported position may lie up to four characters before the last "+" at 59998, so the exact
  // place is left open.
  EXPECT_GE(err.position + 4, fault);
  EXPECT_EQ(expr::quotedText("UPPER(NAME)", 3), "UPPER(NAME)");
  // A fault early in a long text: its start, cut after.
  const std::string early = expr::quotedText(text, 2);
  EXPECT_EQ(early.rfind("1 + 1 +", 0), 0u) << early;
  EXPECT_NE(early.find("... (60000 characters)"), std::string::npos) << early;
}

// These texts compile and fail only when evaluated. The operation names the operator or function
// that failed, or the missing variable or alias itself, as NOPE for M->NOPE.
TEST(ExprErrors, RuntimeErrorsGoThroughTheHandler) {
  ExprEnvironment env;
  struct Case {
    const char* text;
    std::uint16_t genCode;
    const char* operation;
  } cases[] = {
      {"1 + 'a'", 1, "+"},        {"'a' - 1", 1, "-"},         {"1 = 'a'", 1, "="},
      {"DATE() < 1", 1, "<"},     {"1 / 0", 5, "/"},           {"5 % 0", 5, "%"},
      {"UPPER(1)", 1, "UPPER"},   {"SUBSTR(1, 2)", 1, "SUBSTR"}, {"{1, 2}[3]", 2, "array access"},
      {".NOT. 1", 1, ".NOT."},    {"1 .AND. .T.", 1, ".AND."},  {"IIF(1, 2, 3)", 1, "conditional"},
      {"M->NOPE", 14, "NOPE"},    {"EVAL(1)", 13, "EVAL"},     {"LEN(5)", 1, "LEN"},
      {"REPLICATE('ab', 100000000)", 3, "REPLICATE"}, {"NOALIAS->X", 15, "NOALIAS"},
  };
  for (const auto& c : cases) {
    // Without the reset, the error kept from the previous case would pass the check that this one
    // reported something.
    env.last.reset();
    EXPECT_EQ(show(c.text), "<runtime>") << c.text;
    ASSERT_TRUE(env.last) << c.text;
    EXPECT_EQ(env.last->subsystem, "BASE");
    EXPECT_EQ(env.last->genCode, c.genCode) << c.text;
    EXPECT_EQ(env.last->operation, c.operation) << c.text;
    EXPECT_EQ(env.last->description, genCodeDescription(c.genCode));
    EXPECT_TRUE(env.last->flags & kFlagSubstitute);
  }
}

// The substitute takes the place of the failed operation's result and evaluation goes on from
// there: (1 + 'a') becomes 7 and is doubled to 14, and 1 / 0 becomes 7, plus 1 is 8.
TEST(ExprErrors, HandlerMaySubstituteAValue) {
  ExprEnvironment env;
  env.substitute = Value::integer(7);
  EXPECT_EQ(show("(1 + 'a') * 2"), "        14");
  EXPECT_EQ(show("1 / 0 + 1"), "         8");
  // Here the value replaces the condition and not the result of IIF, so .T. selects 'yes'.
  env.substitute = Value::logical(true);
  EXPECT_EQ(show("IIF('x', 'yes', 'no')"), "yes");
}

TEST(ExprErrors, HostileTextsFailCleanly) {
  ExprEnvironment env;
  const std::string deepParens = std::string(100000, '(') + "1" + std::string(100000, ')');
  const std::string deepParens300 = std::string(300, '(') + "1" + std::string(300, ')');
  const std::string okParens = std::string(100, '(') + "1" + std::string(100, ')');
  // A variable cannot be folded as the constants of foldedSum are, so all 5000 additions of
  // longSum remain and meet the complexity limit.
  expr::setVariable("X", Value::integer(1));
  std::string longSum = "X";
  for (int i = 0; i < 5000; ++i) longSum += "+X";
  std::string foldedSum = "1";
  for (int i = 0; i < 5000; ++i) foldedSum += "+1";
  std::string unary(1000, '-');
  unary += "1";
  const std::string megabyte(1 << 20, 'A');
  std::string bigString = "'" + std::string(60000, 'x') + "'";

  EXPECT_EQ(show(deepParens), "<compile 8@0>");
  // The ten characters compared end after the error code, which leaves the position open. Between
  // them, 100 and 300 parentheses bracket the nesting limit.
  EXPECT_EQ(show(deepParens300).substr(0, 10), "<compile 8");
  EXPECT_EQ(show(okParens), "         1");
  EXPECT_EQ(show(longSum).substr(0, 10), "<compile 8");
  EXPECT_EQ(show(foldedSum), "      5001");  // constants fold as they are read
  EXPECT_EQ(show(unary).substr(0, 10), "<compile 8");
  EXPECT_EQ(show(megabyte), "<compile 8@0>");
  EXPECT_EQ(show("LEN(" + bigString + ")"), "     60000");
  EXPECT_EQ(show(std::string(50000, '{')).substr(0, 10), "<compile 8");
  EXPECT_EQ(show("EVAL({|b| EVAL(b, b)}, {|b| EVAL(b, b)})"), "<runtime>");  // unbounded recursion stops
  ASSERT_TRUE(env.last);
  EXPECT_EQ(env.last->genCode, gen::kComplexity);
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

// The answer comes from the compiled block, without evaluating it. A write counts wherever it
// stands: as an argument of STR, inside a block that is not called, or in the IIF branch that
// would not be taken.
TEST(ExprErrors, ExpressionsThatChangeDataAreRecognised) {
  ExprEnvironment env;
  expr::setVariable("X", Value::integer(1));
  const struct {
    const char* text;
    bool changes;
  } cases[] = {{"1 + 2", false},           {"UPPER('a') + 'b'", false}, {"FIELDGET(1)", false},
               {"X := 2", true},           {"FIELDPUT(1, 2)", true},    {"STR(FIELDPUT(1, 2))", true},
               {"{|| X := 3}", true},      {"EVAL({|| 1})", false},     {"IIF(.T., 1, (X := 2))", true}};
  for (const auto& c : cases) {
    Value block;
    ASSERT_EQ(expr::compile(c.text, nullptr, block), 0) << c.text;
    EXPECT_EQ(expr::changesData(block), c.changes) << c.text;
  }
  expr::clearVariables();
}

}  // namespace
}  // namespace orb::test
