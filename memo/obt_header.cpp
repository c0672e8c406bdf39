// The OBT header copy and the block allocator.
//
// Allocation is first fit over the free-run list; a run given back merges
// with the listed run that ends where it starts, or else with the one that
// starts where it ends, and a run that ends at the next-free block cuts the
// file instead. The list holds at most 82 runs: when it is full a run given
// back between listed runs pushes the highest run out, and one in front of
// every listed run is not recorded; such blocks stay unused until the file
// is packed. Without a header copy (an area that never loaded the header)
// allocation appends at the next-free block read from the file and nothing
// given back is recorded.
#include <algorithm>
#include <cstring>

#include "driver/dbf_format.h"
#include "memo/memo_engine.h"
#include "memo/obt_alloc.h"

namespace orb::memo::obt {

using driver::getU16;
using driver::getU32;
using driver::putU16;
using driver::putU32;

std::uint32_t nextFree(const MemoControl& c) { return getU32(c.header + kObtNextFree); }
std::uint16_t runCount(const MemoControl& c) { return getU16(c.header + kObtRunCount); }
FreeRun run(const MemoControl& c, std::uint16_t i) {
  const std::uint8_t* p = c.header + kObtRuns + i * kObtRunSize;
  return {getU16(p), getU32(p + 2)};
}

namespace {

void setNextFree(MemoControl& c, std::uint32_t v) { putU32(c.header + kObtNextFree, v); }
void setRun(MemoControl& c, std::uint16_t i, FreeRun r) {
  std::uint8_t* p = c.header + kObtRuns + i * kObtRunSize;
  putU16(p, r.count);
  putU32(p + 2, r.first);
}
void setRunCount(MemoControl& c, std::uint16_t n) { putU16(c.header + kObtRunCount, n); }

void removeRun(MemoControl& c, std::uint16_t i) {
  const std::uint16_t n = runCount(c);
  for (std::uint16_t k = i; k + 1 < n; ++k) setRun(c, k, run(c, k + 1));
  setRun(c, static_cast<std::uint16_t>(n - 1), {});
  setRunCount(c, static_cast<std::uint16_t>(n - 1));
}

// Inserts r at position i; a list that overflows loses its highest run.
void insertRun(MemoControl& c, std::uint16_t i, FreeRun r) {
  std::uint16_t n = runCount(c);
  if (n == kObtMaxRuns) {
    if (i >= kObtMaxRuns) return;
    --n;  // the highest run drops out
  }
  for (std::uint16_t k = n; k > i; --k) setRun(c, k, run(c, static_cast<std::uint16_t>(k - 1)));
  setRun(c, i, r);
  setRunCount(c, static_cast<std::uint16_t>(n + 1));
}

// Zeroes the first 8 bytes of a free run's first block.
void zeroStart(WorkArea* a, std::uint32_t block) {
  const std::uint8_t zeros[8] = {};
  (void)fileio::writeAt(a->memoHandle, static_cast<std::uint64_t>(block) * a->memoBlockSize, zeros, sizeof zeros);
}

// Takes n blocks from the front of listed run i (step 3 of allocation):
// the run goes when it is used up, else it keeps its rest, whose first 8
// bytes are zeroed in the file.
void takeFromRun(WorkArea* a, MemoControl& c, std::uint16_t i, std::uint32_t n) {
  FreeRun r = run(c, i);
  if (r.count == n) {
    removeRun(c, i);
  } else {
    r.first += n;
    r.count = static_cast<std::uint16_t>(r.count - n);
    setRun(c, i, r);
    if (c.deferCut)
      c.pendingZeros.push_back(r.first);
    else
      zeroStart(a, r.first);
  }
  c.changed = true;
}

// Gives back a run of at most 65,535 blocks (what one list entry holds).
void releaseOne(WorkArea* a, MemoControl& c, std::uint32_t first, std::uint32_t n) {
  const std::uint16_t count = runCount(c);
  int found = -1;
  for (int i = count - 1; i >= 0; --i)
    if (run(c, static_cast<std::uint16_t>(i)).first < first) {
      found = i;
      break;
    }
  int holder = -1;  // the entry holding the released run, when step 2 made or grew one
  std::uint32_t mergedFirst = first, mergedCount = n;
  if (found >= 0) {
    const auto i = static_cast<std::uint16_t>(found);
    FreeRun below = run(c, i);
    if (below.first + below.count == first && below.count + n <= 0xFFFFu) {
      below.count = static_cast<std::uint16_t>(below.count + n);
      setRun(c, i, below);
      holder = i;
      mergedFirst = below.first;
      mergedCount = below.count;
    } else if (i + 1 < count && first + n == run(c, static_cast<std::uint16_t>(i + 1)).first &&
               run(c, static_cast<std::uint16_t>(i + 1)).count + n <= 0xFFFFu) {
      FreeRun above = run(c, static_cast<std::uint16_t>(i + 1));
      above.first = first;
      above.count = static_cast<std::uint16_t>(above.count + n);
      setRun(c, static_cast<std::uint16_t>(i + 1), above);
      holder = i + 1;
      mergedCount = above.count;
    } else {
      insertRun(c, static_cast<std::uint16_t>(i + 1), {static_cast<std::uint16_t>(n), first});
      if (i + 1 < kObtMaxRuns) holder = i + 1;
    }
  }
  if (mergedFirst + mergedCount == nextFree(c)) {
    setNextFree(c, mergedFirst);
    if (holder >= 0 && holder < runCount(c) && run(c, static_cast<std::uint16_t>(holder)).first == mergedFirst)
      removeRun(c, static_cast<std::uint16_t>(holder));
    const std::uint64_t cut = static_cast<std::uint64_t>(mergedFirst) * a->memoBlockSize;
    if (c.deferCut)
      c.pendingCut = std::min(c.pendingCut, cut);
    else
      (void)fileio::truncate(a->memoHandle, cut);
  } else if (found < 0 && count < kObtMaxRuns) {
    insertRun(c, 0, {static_cast<std::uint16_t>(n), first});
  }
  c.changed = true;
}

}  // namespace

std::uint32_t allocate(WorkArea* a, std::uint32_t n) {
  MemoControl* c = controlOf(a);
  if (!c) {
    std::uint8_t head[8];
    if (fileio::readAt(a->memoHandle, 0, head, sizeof head) != sizeof head) return 0;
    const std::uint32_t first = getU32(head);
    if (first < firstDataBlock(a->memoBlockSize)) return 0;
    putU32(head, first + n);
    if (fileio::writeAt(a->memoHandle, 0, head, 4) != 4) return 0;
    return first;
  }
  for (std::uint16_t i = 0; i < runCount(*c); ++i) {
    const FreeRun r = run(*c, i);
    if (r.count >= n) {
      takeFromRun(a, *c, i, n);
      return r.first;
    }
  }
  const std::uint32_t first = nextFree(*c);
  setNextFree(*c, first + n);
  c->changed = true;
  return first;
}

std::uint32_t allocateBelow(WorkArea* a, std::uint32_t n, std::uint32_t current) {
  MemoControl* c = controlOf(a);
  if (!c) return 0;
  for (std::uint16_t i = 0; i < runCount(*c); ++i) {
    const FreeRun r = run(*c, i);
    if (r.first > current) break;
    if (r.count >= n) {
      takeFromRun(a, *c, i, n);
      return r.first;
    }
  }
  return 0;
}

bool extend(WorkArea* a, std::uint32_t first, std::uint32_t oldCount, std::uint32_t extra) {
  MemoControl* c = controlOf(a);
  if (!c) return false;
  for (std::uint16_t i = 0; i < runCount(*c); ++i) {
    const FreeRun r = run(*c, i);
    if (r.first == first + oldCount) {
      if (r.count < extra) return false;
      takeFromRun(a, *c, i, extra);
      return true;
    }
  }
  return false;
}

void release(WorkArea* a, std::uint32_t first, std::uint32_t n) {
  MemoControl* c = controlOf(a);
  if (!c || n == 0) return;
  // A run longer than one entry can hold goes back in pieces, highest first,
  // so that a run at the end of the file is cut off whole.
  while (n > 0) {
    const std::uint32_t piece = n % 0xFFFFu ? n % 0xFFFFu : 0xFFFFu;
    releaseOne(a, *c, first + n - piece, piece);
    n -= piece;
  }
}

bool zeroesInside(const WorkArea* a, std::uint32_t first, std::uint32_t count) {
  const MemoControl* c = controlOf(a);
  if (!c) return false;
  return std::any_of(c->pendingZeros.begin(), c->pendingZeros.end(),
                     [&](std::uint32_t b) { return b >= first && b - first < count; });
}

void writeZeroes(WorkArea* a) {
  MemoControl* c = controlOf(a);
  if (!c) return;
  for (const std::uint32_t b : c->pendingZeros) zeroStart(a, b);
  c->pendingZeros.clear();
}

void finishCut(WorkArea* a, std::uint64_t keep) {
  MemoControl* c = controlOf(a);
  if (!c) return;
  c->deferCut = false;
  if (c->pendingCut == UINT64_MAX) return;
  const std::uint64_t end = std::max(c->pendingCut, keep);
  c->pendingCut = UINT64_MAX;
  const std::int64_t size = fileio::size(a->memoHandle);
  if (size < 0 || static_cast<std::uint64_t>(size) <= end) return;
  if (fileio::truncate(a->memoHandle, end)) return;
  const std::uint32_t bs = a->memoBlockSize;
  const std::uint64_t blocks = (static_cast<std::uint64_t>(size) + bs - 1) / bs;
  setNextFree(*c, static_cast<std::uint32_t>(std::max<std::uint64_t>(nextFree(*c), blocks)));
  c->changed = true;
}

bool runInFile(const WorkArea* a, std::uint32_t first, std::uint32_t count) {
  const std::uint32_t bs = a->memoBlockSize;
  if (bs == 0 || first < firstDataBlock(bs) || count == 0) return false;
  const MemoControl* c = controlOf(a);
  if (!c) return true;
  const std::uint64_t end = static_cast<std::uint64_t>(first) + count;
  if (end > nextFree(*c)) return false;
  // Blocks already listed free belong to no value: a reference to them is
  // damaged, and giving them back again would list them twice, so that two
  // later values were handed the same blocks.
  for (std::uint16_t i = 0; i < runCount(*c) && i < kObtMaxRuns; ++i) {
    const FreeRun r = run(*c, i);
    if (r.first < end && static_cast<std::uint64_t>(r.first) + r.count > first) return false;
  }
  return true;
}

std::string repairHeader(MemoControl& c, std::uint32_t blockSize, std::int64_t fileSize) {
  std::string why;
  const std::uint32_t firstData = firstDataBlock(blockSize);
  const std::uint64_t fileBlocks = fileSize > 0 ? (static_cast<std::uint64_t>(fileSize) + blockSize - 1) / blockSize : 0;
  // Every change leaves the file ending in the block before next-free (a
  // crash can leave next-free behind the file, never far beyond it): a
  // next-free below the data or the file's end is raised, one more than a
  // block past the end is brought back to it, so that nothing is written
  // far beyond the file.
  const std::uint64_t floor = std::max<std::uint64_t>(firstData, fileBlocks);
  std::uint64_t next = nextFree(c);
  if (next < floor || next > floor + 1) {
    why = next < floor ? "next-free block below the data or the end of the file"
                       : "next-free block beyond the end of the file";
    next = std::min<std::uint64_t>(floor, 0xFFFFFFFFu);
    setNextFree(c, static_cast<std::uint32_t>(next));
  }
  const std::uint16_t n = runCount(c);
  bool bad = n > kObtMaxRuns;
  std::uint64_t end = firstData;
  for (std::uint16_t i = 0; !bad && i < n; ++i) {
    const FreeRun r = run(c, i);
    bad = r.count == 0 || r.first < end || static_cast<std::uint64_t>(r.first) + r.count > next;
    end = static_cast<std::uint64_t>(r.first) + r.count;
  }
  if (bad) {
    std::memset(c.header + kObtRunCount, 0, kObtHeaderSize - kObtRunCount);
    why += std::string(why.empty() ? "" : "; ") + "free-run list out of order, overlapping or beyond the file";
  }
  if (!why.empty()) c.changed = true;
  return why;
}

int loadHeader(WorkArea* a, int createFlag) {
  MemoControl* c = controlOf(a);
  if (!c) {
    if (!createFlag) return -1;
    auto made = std::make_unique<MemoControl>();
    made->format = Format::kObt;
    c = made.get();
    a->memoControl = std::move(made);
  }
  if (fileio::readAt(a->memoHandle, 0, c->header, kObtHeaderSize) != kObtHeaderSize) return -1;
  if (std::memcmp(c->header + kObtSignature, kObtSignatureText, kObtSignatureLength) != 0) {
    std::memset(c->header + kObtSignature, 0, kObtHeaderSize - kObtSignature);
    std::memcpy(c->header + kObtSignature, kObtSignatureText, kObtSignatureLength + 1);
    c->changed = true;
  } else {
    c->changed = false;
  }
  c->repaired = repairHeader(*c, a->memoBlockSize, fileio::size(a->memoHandle));
  return 0;
}

int flushHeader(WorkArea* a, int force) {
  MemoControl* c = controlOf(a);
  if (!c || (!c->changed && !force)) return 0;
  putU16(c->header + kObtChanged, 0);
  // A header that did not reach the file stays changed: the next flush (at
  // the latest the close) writes it again.
  if (fileio::writeAt(a->memoHandle, 0, c->header, kObtHeaderSize) != kObtHeaderSize) return -1;
  c->changed = false;
  return 0;
}

}  // namespace orb::memo::obt
