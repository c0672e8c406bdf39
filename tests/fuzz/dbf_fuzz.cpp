// libFuzzer target: the input is a table file, read through OBDBF every way
// (see table_fuzz.h). Run by hand from a clang build with ORB_FUZZ=ON:
//   ./dbf_fuzz -max_total_time=600 -timeout=10 corpus-work ../../tests/fuzz/corpus/dbf
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "table_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (orb::fuzz::runDbf(data, size) != 0) std::abort();
  return 0;
}
