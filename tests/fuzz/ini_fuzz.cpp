// libFuzzer target: the input is a dictionary (INI) file, read as the
// pre-open trigger reads it (see ini_fuzz_harness.h). Run by hand from a
// clang build with ORB_FUZZ=ON:
//   ./ini_fuzz -max_total_time=300 corpus-work ../../tests/fuzz/corpus/ini
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ini_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (orb::fuzz::runIni(data, size) != 0) std::abort();
  return 0;
}
