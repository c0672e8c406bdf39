// libFuzzer target: the input is a memo file (and memo fields) of a small
// table, read, checked, written and packed (see table_fuzz.h). Run by hand from a clang build with ORB_FUZZ=ON:
//   ./memo_fuzz -max_total_time=600 -timeout=10 corpus-work ../../tests/fuzz/corpus/memo
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "table_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (orb::fuzz::runMemo(data, size) != 0) std::abort();
  return 0;
}
