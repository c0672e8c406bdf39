// Driver-wide memo settings: what new memo files are made of, and the
// extension OBT files are looked for under.
#pragma once

#include <cstdint>
#include <string>

namespace orb::memo {

// The memo file formats a table can have.
enum class Format : std::uint8_t { kObt, kDbt, kFpt };

inline constexpr std::uint32_t kMinBlockSize = 16;
inline constexpr std::uint32_t kMaxBlockSize = 1024;
inline constexpr std::uint32_t kDefaultBlockSize = 64;

struct Settings {
  // Block size of new OBT and FPT files; values outside 16..1024 are taken
  // as the nearest end of that range when a file is created.
  std::uint32_t blockSize = kDefaultBlockSize;
  // When set, OBT files carry this extension (".MEM", say) instead of ".OBT".
  bool extensionSet = false;
  std::string extension;
  // The format the memo file of a newly created table gets.
  Format createFormat = Format::kObt;
};

// The process-wide settings.
Settings& settings();

// The block size a new file is created with: the setting kept in 16..1024.
std::uint32_t creationBlockSize();

}  // namespace orb::memo
