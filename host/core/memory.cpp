#include "host/core/memory.h"

#include <unistd.h>

#include <algorithm>

namespace orb::memory {

namespace {

constexpr std::size_t kMinFigure = std::size_t{64} << 20, kMaxFigure = std::size_t{2} << 30;

std::size_t gLargestFreeBlock = 0;  // 0: not yet taken from the machine

// A quarter of the physical memory free now, between 64 MiB and 2 GiB.
std::size_t fromMachine() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kMinFigure;
  const std::size_t quarter = static_cast<std::size_t>(pages) / 4 * static_cast<std::size_t>(pageSize);
  return std::clamp(quarter, kMinFigure, kMaxFigure);
}

}  // namespace

std::size_t largestFreeBlock() {
  if (gLargestFreeBlock == 0) gLargestFreeBlock = fromMachine();
  return gLargestFreeBlock;
}
void setLargestFreeBlock(std::size_t bytes) { gLargestFreeBlock = bytes; }

}  // namespace orb::memory
