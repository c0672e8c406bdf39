/*
 * Holds the shared memo settings, built on first use.
 */
#include "memo/memo_settings.h"

#include <algorithm>

namespace orb::memo {

Settings& settings() {
  static Settings s;
  return s;
}

// A setting of 5000 gives 1024; the stored value stays unclamped.
std::uint32_t creationBlockSize() { return std::clamp(settings().blockSize, kMinBlockSize, kMaxBlockSize); }

}  // namespace orb::memo
