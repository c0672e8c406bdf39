#include "host/core/memory.h"

namespace orb::memory {

namespace {
std::size_t gLargestFreeBlock = std::size_t{64} << 20;
}  // namespace

std::size_t largestFreeBlock() { return gLargestFreeBlock; }
void setLargestFreeBlock(std::size_t bytes) { gLargestFreeBlock = bytes; }

}  // namespace orb::memory
