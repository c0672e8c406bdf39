// libFuzzer target: the input is a compressed file or a bare code string for
// the LZSS expander (see lzss_harness.h). Run by hand from a clang build with
// ORB_FUZZ=ON:
//   ./lzss_fuzz -max_total_time=600 -timeout=10 corpus-work ../../tests/fuzz/corpus/lzss
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lzss_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (orb::fuzz::runLzss(data, size) != 0) std::abort();
  return 0;
}
