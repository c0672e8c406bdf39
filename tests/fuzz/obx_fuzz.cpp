// libFuzzer target: the input becomes the structural OBX of a small valid
// table, whole or over one page of a valid multi-tag file (see
// table_fuzz.h). Run by hand from a clang build with ORB_FUZZ=ON:
//   ./obx_fuzz -max_total_time=600 -timeout=10 corpus-work ../../tests/fuzz/corpus/obx
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "table_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (orb::fuzz::runObx(data, size) != 0) std::abort();
  return 0;
}
