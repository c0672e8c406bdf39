// Block allocation in an OBT file (obt_header.cpp). Every call works on the
// area's header copy; in shared mode the caller holds the memo lock and has
// reloaded the header.
#pragma once

#include <cstdint>


namespace orb {
struct WorkArea;
}

namespace orb::memo::obt {

// The first block of a fresh run of n blocks (first fit, else appended at
// the next-free block); 0 when the header cannot be read (no header copy).
std::uint32_t allocate(WorkArea* a, std::uint32_t n);
// A free run of n blocks that starts at or before `current`, or 0.
std::uint32_t allocateBelow(WorkArea* a, std::uint32_t n, std::uint32_t current);
// Takes `extra` free blocks directly behind the run [first, first + oldCount).
bool extend(WorkArea* a, std::uint32_t first, std::uint32_t oldCount, std::uint32_t extra);
// Gives the run [first, first + n) back.
void release(WorkArea* a, std::uint32_t first, std::uint32_t n);
// Whether a rewrite's held-back zeroing falls into [first, first + count).
bool zeroesInside(const WorkArea* a, std::uint32_t first, std::uint32_t count);
// Writes a rewrite's held-back zeroing.
void writeZeroes(WorkArea* a);
// Ends a rewrite's deferred cuts: cuts the file where the runs given back
// at its end left next-free, never below `keep` bytes (the new value's
// end). When the cut fails, next-free is raised back over the file's end,
// so that the header never claims less than the file holds; the blocks in
// between stay unused until the file is packed.
void finishCut(WorkArea* a, std::uint64_t keep);
// Whether [first, first + count) lies inside the allocated data area and
// holds no listed free block, so that it may be given back or extended.
bool runInFile(const WorkArea* a, std::uint32_t first, std::uint32_t count);

}  // namespace orb::memo::obt
