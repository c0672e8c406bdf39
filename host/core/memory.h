// The host's memory figures. Only one is emulated: the "largest free block",
// by which the sort and the fast readers size their buffers.
#pragma once

#include <cstddef>

namespace orb::memory {

// Unless set, a quarter of the physical memory free when first asked, between
// 64 MiB and 2 GiB; programs and tests may lower or raise it.
std::size_t largestFreeBlock();
void setLargestFreeBlock(std::size_t bytes);

}  // namespace orb::memory
