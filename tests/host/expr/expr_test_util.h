// Helpers shared by the expression tests: evaluate a text and show the
// result as the ? command would; capture runtime errors.
#pragma once

#include <optional>
#include <string>

#include "host/core/error.h"
#include "host/expr/expr.h"
#include "host/core/settings.h"

namespace orb::test {

// Restores the settings and the error handler; records the last error.
class ExprEnvironment {
 public:
  ExprEnvironment() : saved_(settings()) {
    previous_ = setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
      last = e;
      ++errors;
      if (substitute) e.substitute = *substitute;
      return 0;
    });
  }
  ~ExprEnvironment() {
    settings() = saved_;
    setErrorHandler(std::move(previous_));
    expr::clearVariables();
  }

  std::optional<ErrorInfo> last;
  int errors = 0;
  std::optional<Value> substitute;  // what the handler supplies

 private:
  Settings saved_;
  ErrorHandler previous_;
};

// "?" display of the value, or "<compile N@pos>" / "<runtime>".
inline std::string show(const std::string& text, WorkArea* area = nullptr) {
  Value v;
  expr::CompileError err;
  const ErrCode rc = expr::evaluateText(text, area, v, &err);
  if (rc && err.code) return "<compile " + std::to_string(err.code) + "@" + std::to_string(err.position) + ">";
  if (rc) return "<runtime>";
  return expr::displayString(v);
}

}  // namespace orb::test
