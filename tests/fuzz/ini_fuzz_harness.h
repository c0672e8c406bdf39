// The dictionary harness shared by ini_fuzz and the corpus test: the bytes
// as a dictionary file, read line by line as plain text and as enciphered
// with a fixed key, then split into sections. Returns the number of
// problems it saw itself (a line longer than the reader's buffer, a section
// without a name); crashes and hangs are the fuzzer's to catch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orb::fuzz {

int runIni(const std::uint8_t* data, std::size_t size);

}  // namespace orb::fuzz
