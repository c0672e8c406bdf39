// One tag's B-tree over the page cache: navigation (descend, first, last,
// seek, skip, find key and record) and maintenance (insert with leaf
// redistribution over two or three pages and branch splits, removal with
// release of emptied pages). Every key lives exactly once, in a leaf or in
// a branch page; branch keys order between the subtrees beside them.
//
// Position: a stack of (page, position) from the root (level 0) down to the
// current level. In a branch page, position d says the path continues into
// child d (0 = first child); when the branch page is the current level, the
// current key is its entry d (d >= 1). In a leaf, the position is the
// 1-based entry number and `cursor` its byte offset. level -1 = invalid:
// the next relative move must first position again.
//
// Invariants kept by every change:
//  1. keys ascend in in-order traversal; equal keys only in non-unique tags,
//     in insertion order (a build orders them by record number);
//  2. every leaf lies at the same depth; only an empty root leaf is empty;
//  3. the root page never moves;
//  4. each leaf entry decodes against its predecessor in key order.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/core/status.h"
#include "index/obx_file.h"

namespace orb::obx {

inline constexpr int kMaxDepth = 20;

// Counts of structural events, process-wide (tests use them to see that a
// workload reached the paths it meant to).
struct TreeStats {
  std::uint64_t rootMoves = 0, split2 = 0, split3 = 0, branchSplits = 0, pagesFreed = 0, widened = 0;
};
TreeStats& treeStats();

struct PathLevel {
  std::uint32_t page = 0;
  std::uint16_t pos = 0;
  std::uint16_t count = 0;
};

class TagTree {
 public:
  TagTree(IndexFile& file, const TagHeader& header);

  IndexFile& file() const { return *file_; }
  const TagHeader& header() const { return hdr_; }
  TagHeader& mutableHeader() { return hdr_; }
  std::uint32_t keyLength() const { return L_; }
  std::uint8_t fill() const { return fill_; }
  bool unique() const { return hdr_.unique != 0; }
  // The table's record count decides the width of new leaf entries.
  void setTableRecords(std::uint32_t n) { tableRecords_ = n; }

  // ---- navigation; results are record numbers (0 = none) ----
  std::uint32_t first();
  std::uint32_t last();
  // 0 when a key equal to `key` over c bytes was found, 2 otherwise. The
  // current record is the found one, after a soft seek the first greater
  // key's, or 0.
  int seek(const std::uint8_t* key, std::uint32_t c, bool soft);
  // Moves k keys on (k < 0: back). 0 when the move ran past either end (the
  // position is then invalid) or the position was invalid.
  std::uint32_t skip(std::int32_t k);
  // Positions on the entry with this key and record: the record, or 0 when
  // absent; the position is then on the first key after (key, rec) and
  // currentRecord() names it (0 = none).
  std::uint32_t findKeyRecord(const std::uint8_t* key, std::uint32_t rec);

  bool valid() const { return level_ >= 0; }
  void invalidate() { level_ = -1; }
  std::uint32_t currentRecord() const { return record_; }
  const std::uint8_t* currentKey() const { return key_.data(); }
  // An unreadable or malformed page was met since the last clearFailed().
  bool failed() const { return failed_; }
  void clearFailed() { failed_ = false; }

  // ---- maintenance; the position is invalid afterwards ----
  // Inserts (key, rec); a unique tag that has the key already is left alone.
  [[nodiscard]] ErrCode insert(const std::uint8_t* key, std::uint32_t rec);
  // Removes the key at the current position.
  [[nodiscard]] ErrCode removeCurrent();
  // findKeyRecord + removeCurrent; kFailure when the pair is absent.
  [[nodiscard]] ErrCode remove(const std::uint8_t* key, std::uint32_t rec);
  bool keysInserted() const { return inserted_; }
  void clearKeysInserted() { inserted_ = false; }

  // ---- key counts (btree_count.cpp) ----
  // Each branch page's subtree counts are kept in memory once computed and
  // dropped when the file changes (its generation or change counter moved),
  // so repeated questions cost one walk down the current path.
  // Keys before the current position in key order. REQUIRES valid().
  std::uint64_t keysBefore();
  // Every key of the tag.
  std::uint64_t keyCount();

  // A position to come back to (the stack, the current key and record).
  struct Position {
    int level = -1;
    std::array<PathLevel, kMaxDepth> stack{};
    std::uint32_t cursor = kLfEntries, record = 0;
    std::vector<std::uint8_t> key;
  };
  Position position() const { return {level_, stack_, cursor_, record_, key_}; }
  void restore(const Position& p) {
    level_ = p.level;
    stack_ = p.stack;
    cursor_ = p.cursor;
    record_ = p.record;
    key_ = p.key;
  }

 private:
  struct CountCache {
    std::uint64_t generation = ~std::uint64_t{0};
    std::uint16_t counter = 0;
    // Branch page -> keys before child d (d = 0..n), then the subtree total.
    std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> branches;
  };
  void checkCounts();
  const std::vector<std::uint64_t>* branchCounts(std::uint32_t page, int depth);
  bool subtreeCount(std::uint32_t page, int depth, std::uint64_t& out);
  CountCache counts_;

  // Decoded leaves for seeks: a leaf that a seek reaches while its slot is
  // empty, or a second time while its slot still names it, is decoded whole
  // (keys, records, entry offsets), and later seeks into it search it by
  // halves instead of passing its entries one by one. So a small tree is
  // decoded as it is first sought, while in a large one a leaf must come
  // back before its slot is taken by another. Slots are direct-mapped by
  // page. When the file changes (generation or change counter) every
  // decoded leaf is dropped, the slots keep only which leaf they saw; a
  // slot whose leaf no longer has the count and used end it saw is taken
  // over afresh. A forward walk from a leaf's first entry to its last
  // decodes it as well, into a slot that is empty. A leaf whose keys would
  // take more than kLeafIndexBytes is never decoded, so the slots stay
  // small.
  struct LeafIndex {
    std::uint32_t page = 0;       // 0 = empty slot
    bool decoded = false;         // false: seen once, not decoded
    std::uint16_t count = 0, usedEnd = 0;
    std::uint16_t entriesEnd = 0;        // the byte after the last entry
    std::uint16_t filled = 0;            // entries recorded by a forward walk so far
    std::vector<std::uint8_t> keys;      // count keys of L bytes
    std::vector<std::uint32_t> records;
    std::vector<std::uint16_t> offsets;  // each entry's byte offset in the page
  };
  static constexpr std::uint32_t kLeafSlots = 64;
  static constexpr std::uint32_t kLeafIndexBytes = 8192;
  const LeafIndex* leafIndex(std::uint32_t off, const std::uint8_t* page);
  LeafIndex& leafSlot(std::uint32_t off);
  // A forward walk records the entries it decodes into an empty slot: the
  // current entry, which is number `filled` + 1 of the leaf.
  void recordStep(std::uint32_t off, const std::uint8_t* page, std::uint32_t length);
  std::vector<LeafIndex> leaves_;
  std::uint64_t leavesGeneration_ = ~std::uint64_t{0};
  std::uint16_t leavesCounter_ = 0;

  // The leaf a forward walk is passing, copied whole: the steps inside it
  // read the copy rather than asking the page cache for the page at every
  // key. The copy stands while the file is unchanged (generation and change
  // counter as when it was taken).
  struct WalkLeaf {
    std::uint32_t page = 0;  // 0 = none
    std::uint64_t generation = 0;
    std::uint16_t counter = 0;
    std::array<std::uint8_t, kPage> bytes{};
  };
  const std::uint8_t* walkLeaf(std::uint32_t off, PageRef& ref);
  WalkLeaf walk_;

  enum Mode { kFirst = 1, kLast = 2, kSoft = 4, kExact = 8, kAfterEqual = 32 };
  std::uint32_t descend(const std::uint8_t* s, std::uint32_t c, int mode);
  bool predecessorKey(int level, std::uint8_t* out);
  std::uint32_t stepForward();
  std::uint32_t stepBack();
  bool leftmostFrom(std::uint32_t off);
  bool rightmostFrom(std::uint32_t off);
  std::uint32_t corrupt();
  std::uint8_t newWidth() const { return widthFor(tableRecords_); }
  const std::uint8_t* branchKey(const std::uint8_t* page, std::uint32_t d) const {
    return page + kBrEntries + (d - 1) * (L_ + 8) + 8;
  }
  std::uint32_t branchChild(const std::uint8_t* page, std::uint32_t d) const {
    return d == 0 ? get32(page + kBrFirstChild) : get32(page + kBrEntries + (d - 1) * (L_ + 8));
  }
  std::uint32_t branchRecord(const std::uint8_t* page, std::uint32_t d) const {
    return get32(page + kBrEntries + (d - 1) * (L_ + 8) + 4);
  }
  bool branchOk(const std::uint8_t* page) const;
  bool leafOk(const std::uint8_t* page) const;

  ErrCode insertAt(const std::uint8_t* key, std::uint32_t rec, std::uint32_t prefix);
  ErrCode leafOverflow(int lv, const std::uint8_t* key, std::uint32_t rec, std::uint8_t w);
  ErrCode branchInsert(int lv, std::uint32_t after, const std::uint8_t* entry);
  ErrCode unlinkEmpty(int lv);

  IndexFile* file_;
  TagHeader hdr_;
  std::uint32_t L_;
  std::uint8_t fill_;
  std::uint32_t tableRecords_ = 0;
  int level_ = -1;
  std::array<PathLevel, kMaxDepth> stack_{};
  std::uint32_t cursor_ = kLfEntries;
  std::uint32_t record_ = 0;
  std::uint32_t insPrefix_ = 0;
  bool failed_ = false;
  bool inserted_ = false;
  std::vector<std::uint8_t> key_;
  const std::uint8_t* entriesAfter_ = nullptr;  // predecessor of the target leaf's entries, when not its lower bound
};

}  // namespace orb::obx
