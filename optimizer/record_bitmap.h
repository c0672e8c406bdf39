// Record bitmaps: one bit per record number of one table, the form of every
// record set the optimizer computes (optimized filters, a work area's filter
// while it is skipped through, application filters named by handle).
//
// Record r (1-based) is bit index i = r - 1: block i >> 16, byte
// (i >> 3) & 0x1FFF of the block, bit i & 7 of the byte (bit 0 the least
// significant). A bitmap made for n records holds capacity = n + 1024 record
// numbers, so that records appended after the bitmap was built still fit.
// Blocks of 8192 bytes (65,536 records) are allocated only when a bit in
// them is first set (or an inversion fills them), so a sparse bitmap costs
// memory in proportion to its set blocks plus the block table; the last
// block holds ((capacity / 8) mod 8192) + 1 bytes.
//
// Every bitmap of the program is in one list (bitmaps()), in creation
// order; the list is the handle table. Handles run 1..999, the lowest free
// one is given; when all are taken new bitmaps get 1000 (find then answers
// the oldest of them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "host/value.h"
#include "optimizer/codes.h"

namespace orb {
struct WorkArea;
}

namespace orb::optimizer {

inline constexpr std::uint32_t kBlockBytes = 8192;
inline constexpr std::uint32_t kBlockRecords = kBlockBytes * 8;
inline constexpr std::uint32_t kCapacityMargin = 1024;
inline constexpr std::uint16_t kMaxHandle = 999;

inline constexpr std::uint16_t kOwnerArea = 1;         // destroyed when its work area drops it
inline constexpr std::uint16_t kOwnerApplication = 2;  // destroyed only on request

// Results of the joins and the inversion.
inline constexpr int kJoinNonEmpty = 3;  // some bit set; the count is stale
inline constexpr int kJoinEmpty = 2;     // no bit set
inline constexpr int kJoinFailed = -1;   // a block could not be allocated (2203)

class RecordBitmap {
 public:
  RecordBitmap(const RecordBitmap&) = delete;
  RecordBitmap& operator=(const RecordBitmap&) = delete;
  ~RecordBitmap();

  std::uint16_t handle() const { return handle_; }
  std::uint32_t capacity() const { return capacity_; }
  // The record count the bitmap was made for (capacity - 1024).
  std::uint32_t recordCountAtCreation() const { return capacity_ - kCapacityMargin; }
  // Highest record that set and clear accept.
  std::uint32_t limit() const { return recordLimit ? recordLimit : capacity_; }

  // 0, or -1 with lastError 2209 (outside 1..limit) or 2203 (no memory).
  // Both move the cursor to r.
  [[nodiscard]] int set(std::uint32_t r);
  [[nodiscard]] int clear(std::uint32_t r);
  // 1 when r is a member; 0 when not or out of range (lastError 2209).
  // Never allocates; the cursor stays.
  int test(std::uint32_t r) const;
  // Number of members (recounted when stale).
  std::uint32_t count();
  // True only while the kept count is known to be 0 (a stale count is not).
  bool isEmpty() const { return setCount_ == 0; }

  // The cursor: a record number, 0 = before record 1 (a fresh bitmap).
  void setCursor(std::uint32_t r) { cursor_ = static_cast<std::int64_t>(r) - 1; }
  std::uint32_t position() const { return static_cast<std::uint32_t>(cursor_ + 1); }
  // The next member after (direction 1) or before (any other direction)
  // the cursor, which moves onto it; 0 when there is none (the cursor stays).
  std::uint32_t step(int direction);

  // Joins into this bitmap. and frees the blocks that become empty; or and
  // xor move the source's blocks that this bitmap lacks (the source loses
  // them). Bitmaps of different capacity combine over this bitmap's records.
  [[nodiscard]] int andWith(RecordBitmap& source);
  [[nodiscard]] int orWith(RecordBitmap& source);
  [[nodiscard]] int xorWith(RecordBitmap& source);
  // Flips the bits of records 1..n (n is cut to the capacity).
  [[nodiscard]] int invert(std::uint32_t n);
  // Frees every block (the bitmap becomes empty).
  void clearAll();

  // Bytes held: the allocated blocks and the block table.
  std::size_t memoryBytes() const;
  std::size_t allocatedBlocks() const;

  // Description of what the bitmap stands for.
  std::uint16_t owner = kOwnerArea;
  std::uint16_t level = kLevelNone;   // 3 full, 1 partial, 5 none
  std::uint16_t checkDeleted = 1;     // skipping must still test the deletion mark
  std::string exprText;               // normalised condition it was built from
  std::string restText;               // the part of the condition the bits do not decide
  Value restBlock;                    // that part compiled, NIL = none
  std::uint32_t recordLimit = 0;      // highest settable record, 0 = the capacity
  WorkArea* ownerArea = nullptr;      // area whose filter it was built for

 private:
  friend class BitmapList;
  explicit RecordBitmap(std::uint32_t capacity);

  std::uint32_t blockCount() const { return static_cast<std::uint32_t>(blocks_.size()); }
  std::uint32_t blockSize(std::uint32_t k) const { return k + 1 == blockCount() ? lastBlockBytes_ : kBlockBytes; }
  // The block, allocated zeroed when missing; nullptr with 2203.
  std::uint8_t* ensureBlock(std::uint32_t k);
  static std::unique_ptr<std::uint8_t[]> newBlock(std::uint32_t bytes);
  bool sameBlockSize(const RecordBitmap& other, std::uint32_t k) const;
  // Clears the bits of the last data byte that lie past the capacity.
  void trimTail();
  template <class Op>
  int combine(RecordBitmap& source, Op op);

  std::uint16_t handle_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t lastBlockBytes_ = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;  // null = block not allocated (all clear)
  std::int64_t cursor_ = -1;                              // bit index under the cursor
  std::int64_t setCount_ = 0;                             // members, -1 = stale
};

// The program's bitmaps, in creation order; owns them.
class BitmapList {
 public:
  // A new bitmap for n records, appended with the lowest free handle;
  // nullptr with lastError 2201 or 2203. Resets lastError first.
  RecordBitmap* create(std::uint32_t n);
  // 0, or -1 when the bitmap is not in the list.
  int destroy(RecordBitmap* bitmap);
  // The oldest bitmap with that handle, or nullptr.
  RecordBitmap* find(std::uint16_t handle) const;
  bool contains(const RecordBitmap* bitmap) const;
  std::size_t size() const { return list_.size(); }

 private:
  std::uint16_t nextHandle() const;
  std::list<std::unique_ptr<RecordBitmap>> list_;
};

BitmapList& bitmaps();

// Holds a bitmap of the list and destroys it at the end of its life, unless
// released to another owner.
class OwnedBitmap {
 public:
  OwnedBitmap() = default;
  explicit OwnedBitmap(RecordBitmap* b) : b_(b) {}
  OwnedBitmap(OwnedBitmap&& o) noexcept : b_(o.release()) {}
  OwnedBitmap& operator=(OwnedBitmap&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~OwnedBitmap() { reset(); }
  RecordBitmap* get() const { return b_; }
  RecordBitmap* operator->() const { return b_; }
  RecordBitmap& operator*() const { return *b_; }
  explicit operator bool() const { return b_ != nullptr; }
  RecordBitmap* release() {
    RecordBitmap* b = b_;
    b_ = nullptr;
    return b;
  }
  void reset(RecordBitmap* b = nullptr) {
    if (b_) (void)bitmaps().destroy(b_);
    b_ = b;
  }

 private:
  RecordBitmap* b_ = nullptr;
};

}  // namespace orb::optimizer
