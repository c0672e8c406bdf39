// Functions registered by libraries: the direct form the compiler calls like
// the standard library, and arguments passed by reference (@var).
#include <gtest/gtest.h>

#include "expr_test_util.h"
#include "host/expr/expr.h"
#include "host/core/symbols.h"

namespace orb {
namespace {

// SWAPTEST(@a, @b): exchanges its two arguments, returns .T.
bool swapTest(std::span<Value> args, Value& out) {
  if (args.size() >= 2) std::swap(args[0], args[1]);
  out = Value::logical(true);
  return true;
}

// BUMPTEST(@n): adds one to a number (NIL counts as 0), returns the old value.
bool bumpTest(std::span<Value> args, Value& out) {
  if (args.empty()) return true;
  out = args[0];
  args[0] = Value::integer((args[0].isNumeric() ? args[0].asInteger() : 0) + 1);
  return true;
}

int pureCalls = 0;
bool pureTest(std::span<Value> args, Value& out) {
  ++pureCalls;
  out = Value::integer(args.empty() ? 0 : args[0].asInteger() * 2);
  return true;
}

class HostFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registerDirectFunction("SWAPTEST", swapTest));
    ASSERT_TRUE(registerDirectFunction("BUMPTEST", bumpTest));
    ASSERT_TRUE(registerDirectFunction("PURETEST", pureTest, true));
  }
  void TearDown() override {
    for (const char* n : {"SWAPTEST", "BUMPTEST", "PURETEST"}) unregisterFunction(n);
  }
  test::ExprEnvironment env;
};

TEST_F(HostFunctions, DirectFunctionIsCalledLikeTheLibrary) {
  EXPECT_NE(directFunction(findFunction("swaptest")), nullptr);
  expr::registerStandardLibrary();
  EXPECT_NE(directFunction(findFunction("UPPER")), nullptr);
  // A call through the symbol table gives the same answer.
  std::vector<Value> args{Value::integer(21)};
  Value out;
  ASSERT_TRUE(callFunction("PURETEST", args, out));
  EXPECT_EQ(out.asInteger(), 42);
}

TEST_F(HostFunctions, PureDirectFunctionFoldsConstantArguments) {
  Value block;
  pureCalls = 0;
  ASSERT_EQ(expr::compile("PURETEST(4) + 1", nullptr, block), 0);
  const int atCompile = pureCalls;
  Value out;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(expr::evaluate(block, out), 0);
  EXPECT_EQ(out.asInteger(), 9);
  EXPECT_EQ(pureCalls, atCompile);
}

TEST_F(HostFunctions, ReferenceArgumentsAreWrittenBack) {
  // Table: text evaluated, then the variables' display.
  struct Case {
    const char* text;
    const char* result;
    const char* a;
    const char* b;
  } cases[] = {
      {"SWAPTEST(@A, @B)", ".T.", "2", "1"},
      {"SWAPTEST(A, @B)", ".T.", "1", "1"},       // only B is by reference
      {"BUMPTEST(@A) + A", "3", "2", "2"},        // A read after the call sees the new value
      {"BUMPTEST(@NEWVAR)", "NIL", "1", "2"},     // a variable that did not exist is created
  };
  auto trimmed = [](const Value& v) {
    std::string s = expr::displayString(v);
    return s.substr(s.find_first_not_of(' '));
  };
  for (const Case& c : cases) {
    expr::clearVariables();
    expr::setVariable("A", Value::integer(1));
    expr::setVariable("B", Value::integer(2));
    Value r;
    ASSERT_EQ(expr::evaluateText(c.text, nullptr, r), 0) << c.text;
    EXPECT_EQ(trimmed(r), c.result) << c.text;
    Value a, b;
    ASSERT_TRUE(expr::getVariable("A", a));
    ASSERT_TRUE(expr::getVariable("B", b));
    EXPECT_EQ(trimmed(a), c.a) << c.text;
    EXPECT_EQ(trimmed(b), c.b) << c.text;
  }
  Value nv;
  ASSERT_TRUE(expr::getVariable("NEWVAR", nv));
  EXPECT_EQ(nv.asInteger(), 1);
}

TEST_F(HostFunctions, ReferenceToBlockParameter) {
  EXPECT_EQ(test::show("EVAL({|x, y| SWAPTEST(@x, @y), x - y}, 10, 3)"), "        -7");
  // @ is only an argument form: elsewhere it is a syntax error.
  EXPECT_EQ(test::show("@A"), "<compile 7@0>");
  EXPECT_EQ(test::show("SWAPTEST(@1, 2)"), "<compile 7@10>");
}

}  // namespace
}  // namespace orb
