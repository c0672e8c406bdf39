// libFuzzer target: any text as a filter condition, analysed for its level
// and built into a bitmap against a small table with the demonstration's
// orders. Nothing may crash or hang, no scan stays open, no bitmap is left.
// The corpus (corpus/condition) is also run by tests/optimizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "condition_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!orb::test::runCondition(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  return 0;
}
