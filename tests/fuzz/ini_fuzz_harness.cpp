/*
 * Serves the input to the dictionary reader through a callback, once for each of two keys, and
 * counts the rules broken by the lines it returns and by the sections parsed from them.
 */
#include "ini_fuzz_harness.h"

#include <cstring>
#include <string>
#include <vector>

#include "services/ini_reader.h"
#include "services/services.h"

namespace orb::fuzz {

int runIni(const std::uint8_t* data, std::size_t size) {
  int problems = 0;
  for (const crypt::Key& key : {crypt::Key{}, crypt::deriveKey("FUZZ")}) {
    services::IniReader reader(
        [&](std::uint64_t offset, std::uint8_t* dst, std::uint32_t n) -> std::int64_t {
          // Past the end the read returns 0; the check comes first because size - offset would
          // wrap around.
          if (offset >= size) return 0;
          const std::size_t k = std::min<std::size_t>(n, size - offset);
          std::memcpy(dst, data + offset, k);
          return static_cast<std::int64_t>(k);
        },
        key);
    std::vector<std::string> lines;
    while (auto line = reader.nextLine()) {
      if (line->size() >= services::IniReader::kBufferSize) ++problems;
      lines.push_back(std::move(*line));
    }
    for (const services::IniSection& s : services::parseSections(lines))
      if (s.name.empty()) ++problems;
  }
  return problems;
}

}  // namespace orb::fuzz
