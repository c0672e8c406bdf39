// libFuzzer target: compile any text and evaluate what compiles. Run by hand:
//   cmake -DCMAKE_CXX_COMPILER=clang++ -DORB_FUZZ=ON ... && ./expr_fuzz corpus/expr
// Evaluation errors go to a silent handler; nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/core/error.h"
#include "host/expr/expr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool init = [] {
    orb::setErrorHandler([](orb::ErrorInfo&) -> std::uint16_t { return 0; });
    return true;
  }();
  (void)init;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orb::Value block, out;
  orb::expr::CompileError err;
  if (orb::expr::compile(text, nullptr, block, &err) == 0) {
    (void)orb::expr::evaluate(block, out);
    (void)orb::expr::displayString(out);
  }
  return 0;
}
