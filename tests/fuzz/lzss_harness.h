// The hostile-input harness of the expander, shared by the libFuzzer target
// lzss_fuzz and the corpus test that runs its seed files in the normal test
// run. The bytes are taken as a compressed file (4-byte size, then code) and
// also as a bare code string expanded into targets of several sizes, each
// followed by guard bytes. Returns the number of problems seen: a write past
// a target, more output than the code can stand for, a size or status that
// contradicts itself, or expanded data that does not survive a second round
// through the coder. Crashes, hangs and sanitizer reports are the fuzzer's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orb::fuzz {

int runLzss(const std::uint8_t* data, std::size_t size);

}  // namespace orb::fuzz
