// Packing and unpacking of leaf entries (layout in index/obx_format.h).
//
// Decoders take the entry and the end of the used area and never read past
// it; a malformed entry makes them return false, never crash.
#pragma once

#include <cstdint>
#include <vector>

#include "index/obx_format.h"

namespace orb::obx {

// Leading bytes a and b share (at most L).
std::uint32_t sharedPrefix(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t L);

// Packs key K (L bytes) with record number `rec` in width w and shared-prefix
// count p (p == L makes a duplicate entry). `dst` needs room for
// w + 2 + 2 * L bytes. Returns the entry length, or 0 when the entry would be
// longer than 255 bytes (it cannot be stored).
[[nodiscard]] std::uint32_t packEntry(std::uint8_t* dst, const std::uint8_t* key, std::uint32_t L,
                                      std::uint32_t rec, std::uint8_t w, std::uint32_t p,
                                      std::uint8_t fill);
// The same with the prefix taken from the predecessor key.
[[nodiscard]] std::uint32_t packAfter(std::uint8_t* dst, const std::uint8_t* pred, const std::uint8_t* key,
                                      std::uint32_t L, std::uint32_t rec, std::uint8_t w, std::uint8_t fill);

// Whether the key can be stored as a leaf entry after any predecessor
// (one that shares nothing with it is the longest case) at width 3.
[[nodiscard]] bool keyFits(const std::uint8_t* key, std::uint32_t L, std::uint8_t fill);

struct EntryInfo {
  std::uint32_t record = 0;
  std::uint32_t length = 0;   // bytes of the entry
  std::uint32_t prefix = 0;   // shared-prefix count (L for a duplicate entry)
  bool duplicate = false;
};

// Unpacks the entry at `e` (not beyond `end`) into `key`, which holds the
// predecessor on entry. False when the entry is malformed; `key` may then
// be partly overwritten.
[[nodiscard]] bool unpackEntry(const std::uint8_t* e, const std::uint8_t* end, std::uint8_t w,
                               std::uint32_t L, std::uint8_t fill, std::uint8_t* key, EntryInfo* info);
// Reads only the header of the entry at `e` (record, length, prefix). Inline:
// the leaf search passes most entries by their header alone.
[[nodiscard]] inline bool peekEntry(const std::uint8_t* e, const std::uint8_t* end, std::uint8_t w,
                                    std::uint32_t L, EntryInfo* info) {
  if (end - e < w + 1) return false;
  std::uint32_t len = e[w];
  if (len < w + 1u || len == w + 2u || len > static_cast<std::uint32_t>(end - e)) return false;
  info->record = w == 3 ? get24(e) : get16(e);
  info->length = len;
  info->duplicate = len == w + 1u;
  info->prefix = info->duplicate ? L : e[w + 1];
  if (!info->duplicate && info->prefix >= L) return false;
  return true;
}

// Copies entries of width 2 into `dst` as width 3; returns the new length.
std::uint32_t widenEntries(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst);

// Keys with record numbers, contiguous: what a leaf holds once decoded.
class KeyList {
 public:
  explicit KeyList(std::uint32_t L = 0) : L_(L) {}
  std::uint32_t keyLength() const { return L_; }
  std::size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  const std::uint8_t* key(std::size_t i) const { return keys_.data() + i * L_; }
  std::uint32_t record(std::size_t i) const { return recs_[i]; }
  void push(const std::uint8_t* key, std::uint32_t rec);
  void insert(std::size_t i, const std::uint8_t* key, std::uint32_t rec);
  void erase(std::size_t i);
  void clear() { keys_.clear(); recs_.clear(); }
  void reserve(std::size_t n) { keys_.reserve(n * L_); recs_.reserve(n); }

 private:
  std::uint32_t L_;
  std::vector<std::uint8_t> keys_;
  std::vector<std::uint32_t> recs_;
};

// Decodes every entry of a leaf page. `pred` is the leaf's predecessor key
// (nullptr: none). False when the page is not a well-formed leaf.
[[nodiscard]] bool decodeLeaf(const std::uint8_t* page, std::uint32_t L, std::uint8_t fill,
                              const std::uint8_t* pred, KeyList& out);

// Packs keys [from, to) one after the other, the first relative to `pred`
// (nullptr: none, prefix 0). Appends the bytes to `out` and each entry's
// length to `lengths`. False when an entry cannot be packed.
[[nodiscard]] bool encodeRun(const KeyList& keys, std::size_t from, std::size_t to,
                             const std::uint8_t* pred, std::uint8_t w, std::uint8_t fill,
                             std::vector<std::uint8_t>& out, std::vector<std::uint16_t>& lengths);

// Writes a leaf page (flags, width, count, used end, entries) from keys
// [from, to). False when they do not fit or cannot be packed; the page is
// then unchanged.
[[nodiscard]] bool writeLeaf(std::uint8_t* page, std::uint8_t flags, const KeyList& keys,
                             std::size_t from, std::size_t to, const std::uint8_t* pred,
                             std::uint8_t w, std::uint8_t fill);

}  // namespace orb::obx
