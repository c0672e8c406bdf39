// Record bitmaps and the bitmap list.
//
// Blocks are allocated with their data size rounded up to whole 64-bit
// words; the bytes past the data stay zero, so scans and counts may read
// whole words. Bits past the capacity in the last data byte are kept clear
// (trimTail), so counts and steps never report a record the bitmap cannot
// hold.
#include "optimizer/record_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace orb::optimizer {

namespace {

// Rounds up to a multiple of 8, so 9 data bytes take 16 and 8 stay 8. Allocation and the word
// loops must agree on this figure, or a loop would read past a block.
std::uint32_t paddedSize(std::uint32_t bytes) { return (bytes + 7) & ~7u; }

// The copy through memcpy keeps the read valid at any alignment. Byte order does not matter to the
// callers, which only count the bits or compare the word with zero.
std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

// One state for the whole module, built on the first call, so it can be used during another
// object's static initialisation.
ModuleState& state() {
  static ModuleState s;
  return s;
}

// Only the table of block pointers is sized here; the data comes later, on first need. The last
// block has one byte more than the whole bytes of the capacity: for 100 records 100 / 8 = 12, so
// it has 13 bytes, and record 100 (index 99) falls in byte 12.
RecordBitmap::RecordBitmap(std::uint32_t capacity) : capacity_(capacity) {
  const std::uint32_t bytes = capacity / 8;
  blocks_.resize(bytes / kBlockBytes + 1);
  lastBlockBytes_ = bytes % kBlockBytes + 1;
}

RecordBitmap::~RecordBitmap() = default;

// The trailing () zeroes the whole padded block, which the word reads rely on. Running out of
// memory gives null instead of an exception, and ensureBlock turns that into an error code.
std::unique_ptr<std::uint8_t[]> RecordBitmap::newBlock(std::uint32_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[paddedSize(bytes)]());
}

std::uint8_t* RecordBitmap::ensureBlock(std::uint32_t k) {
  if (!blocks_[k]) {
    blocks_[k] = newBlock(blockSize(k));
    if (!blocks_[k]) {
      setLastError(kBlockFailed);
      return nullptr;
    }
  }
  return blocks_[k].get();
}

// A block may change owner only when both sides give it the same size, because loops take their
// bounds from blockSize and not from the allocation.
bool RecordBitmap::sameBlockSize(const RecordBitmap& other, std::uint32_t k) const {
  return k < other.blockCount() && other.blockSize(k) == blockSize(k);
}

// Records count from 1, bits from 0. Record 70000 has index 69999: block 1 (index >> 16), byte 557
// within it, bit 7. The cursor moves to the record as well, so a following step continues from
// there.
int RecordBitmap::set(std::uint32_t r) {
  if (r < 1 || r > limit() || r > capacity_) {
    setLastError(kOutOfRange);
    return -1;
  }
  const std::uint32_t i = r - 1;
  std::uint8_t* d = ensureBlock(i >> 16);
  if (!d) return -1;
  cursor_ = i;
  std::uint8_t& byte = d[(i >> 3) & 0x1FFF];
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << (i & 7));
  if (!(byte & mask)) {
    byte |= mask;
    // A negative count means "not known" and must stay so; a known one changes only when the bit
    // really did.
    if (setCount_ >= 0) ++setCount_;
  }
  return 0;
}

int RecordBitmap::clear(std::uint32_t r) {
  if (r < 1 || r > limit() || r > capacity_) {
    setLastError(kOutOfRange);
    return -1;
  }
  const std::uint32_t i = r - 1;
  cursor_ = i;
  std::uint8_t* d = blocks_[i >> 16].get();
  if (!d) return 0;  // an absent block has no members: nothing to clear
  std::uint8_t& byte = d[(i >> 3) & 0x1FFF];
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << (i & 7));
  if (byte & mask) {
    byte &= static_cast<std::uint8_t>(~mask);
    if (setCount_ > 0) --setCount_;
  }
  return 0;
}

// Unlike set and clear, this leaves the cursor alone, so a walk with step can test other records
// in between.
int RecordBitmap::test(std::uint32_t r) const {
  if (r < 1 || r > limit() || r > capacity_) {
    setLastError(kOutOfRange);
    return 0;
  }
  const std::uint32_t i = r - 1;
  const std::uint8_t* d = blocks_[i >> 16].get();
  return d && (d[(i >> 3) & 0x1FFF] >> (i & 7)) & 1 ? 1 : 0;
}

// The count is cached until an operation marks it unknown with -1. Code that changes bits must
// adjust or reset setCount_, or a stale figure is returned here.
std::uint32_t RecordBitmap::count() {
  if (setCount_ >= 0) return static_cast<std::uint32_t>(setCount_);
  std::uint64_t n = 0;
  for (std::uint32_t k = 0; k < blockCount(); ++k) {
    const std::uint8_t* d = blocks_[k].get();
    if (!d) continue;
    const std::uint32_t size = paddedSize(blockSize(k));
    for (std::uint32_t j = 0; j < size; j += 8) n += static_cast<std::uint64_t>(std::popcount(loadWord(d + j)));
  }
  setCount_ = static_cast<std::int64_t>(n);
  return static_cast<std::uint32_t>(n);
}

// Direction 1 looks forward, any other value backward, starting beside the cursor. When nothing is
// found the result is 0 and the cursor keeps its place.
std::uint32_t RecordBitmap::step(int direction) {
  const std::int64_t end = static_cast<std::int64_t>(blockCount()) * kBlockRecords;
  if (direction == 1) {
    std::int64_t i = cursor_ + 1;
    while (i < end) {
      const auto k = static_cast<std::uint32_t>(i >> 16);
      const std::uint8_t* d = blocks_[k].get();
      if (!d) {
        // An absent block has no members, so the search jumps to the first record of the next one.
        i = static_cast<std::int64_t>(k + 1) << 16;
        continue;
      }
      const std::uint32_t size = blockSize(k);
      std::uint32_t byte = static_cast<std::uint32_t>(i >> 3) & 0x1FFF;
      unsigned bit = static_cast<unsigned>(i & 7);
      while (byte < size) {
        if (bit == 0 && (byte & 7) == 0 && loadWord(d + byte) == 0) {
          byte += 8;  // a whole zero word (the padding past the data is zero too)
          continue;
        }
        // The shift drops the bits before the start position. With byte 00101000 and bit 4, v is
        // 10 in binary, countr_zero gives 1, and the record found is at bit 5.
        const unsigned v = static_cast<unsigned>(d[byte]) >> bit;
        if (v) {
          cursor_ = (static_cast<std::int64_t>(k) << 16) + byte * 8 + bit + std::countr_zero(v);
          return static_cast<std::uint32_t>(cursor_ + 1);
        }
        ++byte;
        bit = 0;
      }
      i = static_cast<std::int64_t>(k + 1) << 16;
    }
    return 0;
  }
  std::int64_t i = std::min(cursor_ - 1, end - 1);
  while (i >= 0) {
    const auto k = static_cast<std::uint32_t>(i >> 16);
    const std::uint8_t* d = blocks_[k].get();
    if (!d) {
      i = (static_cast<std::int64_t>(k) << 16) - 1;
      continue;
    }
    std::int64_t byte = (i >> 3) & 0x1FFF;
    int bit = static_cast<int>(i & 7);
    // The start may lie past the data of a shorter last block, since `end` counts full blocks; it
    // is pulled back to the last data bit.
    if (byte >= blockSize(k)) {
      byte = blockSize(k) - 1;
      bit = 7;
    }
    for (; byte >= 0; --byte, bit = 7) {
      // Keeps bits 0 to `bit`: for bit 3 the mask is 15. The highest one left is the nearest
      // record going backward.
      const unsigned v = d[byte] & ((2u << bit) - 1);
      if (v) {
        cursor_ = (static_cast<std::int64_t>(k) << 16) + byte * 8 + (std::bit_width(v) - 1);
        return static_cast<std::uint32_t>(cursor_ + 1);
      }
    }
    i = (static_cast<std::int64_t>(k) << 16) - 1;
  }
  return 0;
}

// Intersection in place; the source is not changed. Blocks left without members are freed, so
// emptiness is known without a count.
int RecordBitmap::andWith(RecordBitmap& source) {
  bool any = false;
  for (std::uint32_t k = 0; k < blockCount(); ++k) {
    std::uint8_t* d = blocks_[k].get();
    if (!d) continue;
    const std::uint8_t* s = k < source.blockCount() ? source.blocks_[k].get() : nullptr;
    bool blockAny = false;
    if (s) {
      const std::uint32_t size = blockSize(k);
      const std::uint32_t common = std::min(size, source.blockSize(k));
      for (std::uint32_t j = 0; j < common; ++j) blockAny |= (d[j] &= s[j]) != 0;
      // Records beyond the source's data are not its members, so they are cleared here too.
      std::memset(d + common, 0, size - common);
    }
    if (blockAny) {
      any = true;
    } else {
      blocks_[k].reset();  // empty by construction: the block goes
    }
  }
  setCount_ = any ? -1 : 0;
  return any ? kJoinNonEmpty : kJoinEmpty;
}

// Shared by OR and XOR, for which an absent source block changes nothing. The source may be
// altered, so a caller must not count on its contents afterwards. kJoinNonEmpty here only reports
// completion; the members are not counted.
template <class Op>
int RecordBitmap::combine(RecordBitmap& source, Op op) {
  for (std::uint32_t k = 0; k < blockCount() && k < source.blockCount(); ++k) {
    std::uint8_t* s = source.blocks_[k].get();
    if (!s) continue;
    const std::uint32_t common = std::min(blockSize(k), source.blockSize(k));
    if (!blocks_[k] && sameBlockSize(source, k)) {
      blocks_[k] = std::move(source.blocks_[k]);  // moved, not copied: the source loses it
      source.setCount_ = -1;
      continue;
    }
    std::uint8_t* d = ensureBlock(k);
    if (!d) {
      setCount_ = -1;
      return kJoinFailed;
    }
    for (std::uint32_t j = 0; j < common; ++j) d[j] = op(d[j], s[j]);
  }
  // The source may have a larger capacity, and its last common byte can bring in bits past this
  // one's.
  trimTail();
  setCount_ = -1;
  return kJoinNonEmpty;
}

int RecordBitmap::orWith(RecordBitmap& source) {
  return combine(source, [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a | b); });
}

int RecordBitmap::xorWith(RecordBitmap& source) {
  return combine(source, [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a ^ b); });
}

// Flips records 1 to n only. For n = 20 bytes 0 and 1 are flipped whole, and the low 4 bits of
// byte 2 by the mask 15.
int RecordBitmap::invert(std::uint32_t n) {
  n = std::min(n, capacity_);
  const std::uint32_t lastFull = n >> 16, fullBytes = (n >> 3) & 0x1FFF, bits = n & 7;
  for (std::uint32_t k = 0; k < blockCount() && k <= lastFull; ++k) {
    const std::uint32_t bytes = k < lastFull ? blockSize(k) : fullBytes;
    // When n ends exactly on a block boundary, as 65536 does, nothing is left to flip, and no
    // block is allocated for it.
    if (k == lastFull && bytes == 0 && bits == 0) break;
    const bool fresh = !blocks_[k];
    std::uint8_t* d = ensureBlock(k);
    if (!d) {
      setCount_ = -1;
      return kJoinFailed;
    }
    if (fresh) {
      std::memset(d, 0xFF, bytes);
    } else {
      for (std::uint32_t j = 0; j < bytes; ++j) d[j] = static_cast<std::uint8_t>(~d[j]);
    }
    if (k == lastFull && bits) d[fullBytes] ^= static_cast<std::uint8_t>((1u << bits) - 1);
  }
  trimTail();
  setCount_ = -1;
  return count() ? kJoinNonEmpty : kJoinEmpty;
}

// With capacity 100, `used` is 4 and the mask 15 keeps records 97 to 100. With a multiple of 8 the
// mask is 0, as the extra last byte then holds no valid record.
void RecordBitmap::trimTail() {
  std::uint8_t* d = blocks_.back().get();
  const std::uint32_t used = capacity_ & 7;  // bits of the last data byte inside the capacity
  if (d) d[lastBlockBytes_ - 1] &= static_cast<std::uint8_t>((1u << used) - 1);
}

void RecordBitmap::clearAll() {
  for (auto& b : blocks_) b.reset();
  setCount_ = 0;
}

std::size_t RecordBitmap::allocatedBlocks() const {
  return static_cast<std::size_t>(std::count_if(blocks_.begin(), blocks_.end(), [](const auto& b) { return b != nullptr; }));
}

std::size_t RecordBitmap::memoryBytes() const {
  std::size_t n = sizeof(*this) + blocks_.capacity() * sizeof(blocks_[0]);
  for (std::uint32_t k = 0; k < blockCount(); ++k)
    if (blocks_[k]) n += paddedSize(blockSize(k));
  return n;
}

// ---- the bitmap list ----

BitmapList& bitmaps() {
  static BitmapList list;
  return list;
}

// The lowest free handle, so those of destroyed bitmaps are reused: with 1, 2 and 4 taken it gives
// 3. When all are taken the result is kMaxHandle + 1.
std::uint16_t BitmapList::nextHandle() const {
  std::vector<bool> used(kMaxHandle + 1, false);
  for (const auto& b : list_)
    if (b->handle_ <= kMaxHandle) used[b->handle_] = true;
  for (std::uint16_t h = 1; h <= kMaxHandle; ++h)
    if (!used[h]) return h;
  return kMaxHandle + 1;
}

RecordBitmap* BitmapList::create(std::uint32_t n) {
  setLastError(kOk);
  // Tested before the margin is added, as the 32-bit sum would otherwise wrap to a tiny capacity.
  if (n > UINT32_MAX - kCapacityMargin) {
    setLastError(kBlockFailed);  // the block table would not be addressable
    return nullptr;
  }
  try {
    std::unique_ptr<RecordBitmap> b(new RecordBitmap(n + kCapacityMargin));
    // The handle is chosen before the bitmap joins the list, so its own handle_ plays no part in
    // the search.
    b->handle_ = nextHandle();
    list_.push_back(std::move(b));
  } catch (const std::bad_alloc&) {
    setLastError(kNoMemory);
    return nullptr;
  }
  return list_.back().get();
}

// The list owns its bitmaps, so erasing the entry deletes the object and every pointer to it
// becomes invalid. Only addresses are compared; one that is not listed gives -1.
int BitmapList::destroy(RecordBitmap* bitmap) {
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& b) { return b.get() == bitmap; });
  if (it == list_.end()) return -1;
  list_.erase(it);
  return 0;
}

RecordBitmap* BitmapList::find(std::uint16_t handle) const {
  for (const auto& b : list_)
    if (b->handle_ == handle) return b.get();
  return nullptr;
}

bool BitmapList::contains(const RecordBitmap* bitmap) const {
  return std::any_of(list_.begin(), list_.end(), [&](const auto& b) { return b.get() == bitmap; });
}

}  // namespace orb::optimizer
