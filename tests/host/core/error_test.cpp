// The host error system: handler answers, substitutes, fatal errors.
#include <gtest/gtest.h>

#include "host/core/error.h"

namespace orb {
namespace {

// A failing step retried while the handler answers 1, the way the drivers'
// retrying operations use the error system.
int retryingStep(int failuresBeforeSuccess, int& attempts) {
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = gen::kOpen;
  e.flags = kFlagRetry | kFlagDefault;
  e.subCode = 1001;
  for (attempts = 1;; ++attempts) {
    if (attempts > failuresBeforeSuccess) return 0;
    if (launchError(e) != 1) return 1;
  }
}

// A program that installs no handler hears nothing from the library: the
// error declines (no retry) and is kept for lastError().
TEST(ErrorSystem, WithoutAHandlerNothingIsPrinted) {
  auto old = setErrorHandler(nullptr);
  ErrorInfo e;
  e.genCode = gen::kOpen;
  e.subCode = 1001;
  e.subsystem = "OBDBF";
  e.flags = kFlagRetry;
  testing::internal::CaptureStderr();
  EXPECT_EQ(launchError(e), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lastError(), formatError(e));
  setErrorHandler(std::move(old));
}

TEST(ErrorSystem, HandlerRetriesThenDeclines) {
  struct Case { int handlerRetries; int failures; int expectRc; int expectAttempts; };
  const Case cases[] = {{3, 10, 1, 4}, {3, 2, 0, 3}, {0, 1, 1, 1}, {0, 0, 0, 1}};
  for (const Case& c : cases) {
    int calls = 0;
    std::string seen;
    auto old = setErrorHandler([&](ErrorInfo& info) -> std::uint16_t {
      ++calls;
      seen = info.description;
      return calls <= c.handlerRetries ? 1 : 0;
    });
    int attempts = 0;
    EXPECT_EQ(retryingStep(c.failures, attempts), c.expectRc);
    EXPECT_EQ(attempts, c.expectAttempts);
    if (calls) {
      EXPECT_EQ(seen, "Open error");
    }
    setErrorHandler(old);
  }
}

TEST(ErrorSystem, SubstituteAndFormatting) {
  auto old = setErrorHandler([](ErrorInfo& info) -> std::uint16_t {
    info.substitute = Value::integer(42);
    return 0;
  });
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = gen::kArgument;
  e.subsystem = "BASE";
  e.subCode = 1081;
  e.operation = "+";
  EXPECT_EQ(launchError(e), 0);
  ASSERT_TRUE(e.substitute.has_value());
  EXPECT_EQ(e.substitute->asInteger(), 42);
  EXPECT_EQ(formatError(e), "Error BASE/1081  Argument error: +");
  setErrorHandler(old);
}

TEST(ErrorSystem, FatalHookReceivesNumber) {
  int got = 0;
  auto old = setFatalHook([&](int n) { got = n; });
  fatalInternalError(1010);
  EXPECT_EQ(got, 1010);
  setFatalHook(old);
}

TEST(ErrorSystemDeath, DefaultFatalEndsProgram) {
  EXPECT_EXIT(fatalInternalError(4110), ::testing::ExitedWithCode(1), "Internal error 4110");
}

}  // namespace
}  // namespace orb
