// Navigation over a tag's tree: descent, in-order steps, seeks.
#include <algorithm>
#include <cstring>

#include "index/btree.h"
#include "index/leaf_codec.h"

namespace orb::obx {

TagTree::TagTree(IndexFile& file, const TagHeader& header)
    : file_(&file), hdr_(header), L_(header.keyLength), fill_(fillFor(header.keyType)),
      key_(header.keyLength + 6, 0) {}

// Drops the position and returns 0, so that a caller can end with `return corrupt();`. Since 0
// also stands for "no record", failed_ is what tells damage from the end of the tree.
std::uint32_t TagTree::corrupt() {
  failed_ = true;
  level_ = -1;
  record_ = 0;
  return 0;
}

bool TagTree::branchOk(const std::uint8_t* p) const {
  return !(p[0] & kPageLeaf) && get16(p + kBrCount) * (L_ + 8) <= kPage - kBrEntries;
}

bool TagTree::leafOk(const std::uint8_t* p) const {
  std::uint32_t used = get16(p + kLfUsedEnd);
  return (p[0] & kPageLeaf) && (p[kLfWidth] == 2 || p[kLfWidth] == 3) && used >= kLfEntries &&
         used <= kPage;
}

// Finds the key that precedes the whole subtree at `level`: the nearest ancestor entered through
// child 1 or later has it at its pos. With ancestor positions 3, 0 it is key 3 of the upper one.
// False means either no such key (out is zeros) or a bad page, so callers test failed_.
bool TagTree::predecessorKey(int level, std::uint8_t* out) {
  for (int i = level - 1; i >= 0; --i) {
    if (stack_[i].pos >= 1) {
      PageRef p = file_->page(stack_[i].page);
      if (!p || !branchOk(p.data()) || stack_[i].pos > get16(p.data() + kBrCount)) {
        corrupt();
        return false;
      }
      std::memcpy(out, branchKey(p.data(), stack_[i].pos), L_);
      return true;
    }
  }
  std::memset(out, 0, L_);
  return false;
}

// Direct-mapped cache: leaves whose page numbers agree modulo kLeafSlots share a slot, so a caller
// must compare x.page before it uses the contents.
TagTree::LeafIndex& TagTree::leafSlot(std::uint32_t off) {
  if (leavesGeneration_ != file_->generation() || leavesCounter_ != file_->changeCounter()) {
    // What was decoded may be stale; which leaves were sought is kept.
    for (LeafIndex& x : leaves_) {
      x.decoded = false;
      x.filled = 0;
    }
    leavesGeneration_ = file_->generation();
    leavesCounter_ = file_->changeCounter();
  }
  if (leaves_.empty()) leaves_.resize(kLeafSlots);
  return leaves_[(off / kPage) % kLeafSlots];
}

// Builds the leaf index as a by-product of walking forward. Entries must arrive in order: with
// filled at 4, pos 5 is taken and other steps past the first are ignored. key_, record_ and
// cursor_ must already describe the entry at pos.
void TagTree::recordStep(std::uint32_t off, const std::uint8_t* d, std::uint32_t length) {
  LeafIndex& x = leafSlot(off);
  const std::uint16_t count = get16(d + kLfCount), usedEnd = get16(d + kLfUsedEnd);
  const std::uint32_t pos = stack_[level_].pos;
  if (pos == 1) {
    if (x.page != 0 || count * L_ > kLeafIndexBytes) return;
    x.page = off;
    x.count = count;
    x.usedEnd = usedEnd;
    x.keys.resize(static_cast<std::size_t>(count) * L_);
    x.records.resize(count);
    x.offsets.resize(count);
  } else if (x.page != off || x.decoded || x.filled + 1u != pos || x.count != count || x.usedEnd != usedEnd) {
    return;
  }
  std::memcpy(x.keys.data() + static_cast<std::size_t>(pos - 1) * L_, key_.data(), L_);
  x.records[pos - 1] = record_;
  x.offsets[pos - 1] = static_cast<std::uint16_t>(cursor_);
  x.filled = static_cast<std::uint16_t>(pos);
  if (pos == count) {
    x.entriesEnd = static_cast<std::uint16_t>(cursor_ + length);
    x.decoded = true;
  }
}

const TagTree::LeafIndex* TagTree::leafIndex(std::uint32_t off, const std::uint8_t* d) {
  LeafIndex& x = leafSlot(off);
  const std::uint16_t count = get16(d + kLfCount), usedEnd = get16(d + kLfUsedEnd);
  // A slot taken by another leaf, or by another state of this one, is just relabelled here;
  // decoding waits for the next seek to the same leaf. Two leaves sought in turn thus do not force
  // a full decode each time.
  if (x.page != 0 && (x.page != off || x.count != count || x.usedEnd != usedEnd)) {
    x.page = off;
    x.decoded = false;
    x.filled = 0;
    x.count = count;
    x.usedEnd = usedEnd;
    return nullptr;
  }
  if (x.decoded) return &x;
  x.page = off;
  x.filled = 0;
  x.count = count;
  x.usedEnd = usedEnd;
  if (count * L_ > kLeafIndexBytes) return nullptr;
  // key_ holds the leaf's predecessor (or zeros): the first entry decodes
  // against it, as in the scan.
  const std::uint8_t* end = d + usedEnd;
  const std::uint8_t w = d[kLfWidth];
  x.keys.resize(static_cast<std::size_t>(count) * L_);
  x.records.resize(count);
  x.offsets.resize(count);
  // Decoding works on a copy, because after a null return the scan still needs the predecessor in
  // key_.
  std::vector<std::uint8_t> k(key_.begin(), key_.begin() + L_);
  std::uint32_t cur = kLfEntries;
  EntryInfo info;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!unpackEntry(d + cur, end, w, L_, fill_, k.data(), &info)) {
      x.page = 0;  // malformed: the scan reports it
      return nullptr;
    }
    std::memcpy(x.keys.data() + static_cast<std::size_t>(i) * L_, k.data(), L_);
    x.records[i] = info.record;
    x.offsets[i] = static_cast<std::uint16_t>(cur);
    cur += info.length;
  }
  x.entriesEnd = static_cast<std::uint16_t>(cur);
  x.decoded = true;
  return &x;
}

// Walks from the root to a leaf and leaves the path in stack_, comparing the first c bytes of s.
// kExact and kSoft look for the first match; on a miss kSoft moves on to the next greater key.
// kAfterEqual finds the place behind the matches and returns 0. On levels above the current one
// pos is the child taken; on the current level it is the entry.
std::uint32_t TagTree::descend(const std::uint8_t* s, std::uint32_t c, int mode) {
  level_ = -1;
  record_ = 0;
  insPrefix_ = 0;
  bool havePred = false;
  int matchLevel = -1;
  std::uint16_t matchPos = 0;
  const std::uint32_t esz = L_ + 8;
  std::uint32_t off = hdr_.root;
  for (;;) {
    if (level_ + 1 >= kMaxDepth) return corrupt();
    PageRef p = file_->page(off);
    if (!p) return corrupt();
    const std::uint8_t* d = p.data();
    ++level_;
    stack_[level_] = {off, 0, 0};
    if (d[0] & kPageLeaf) break;
    if (!branchOk(d)) return corrupt();
    std::uint32_t n = get16(d + kBrCount);
    std::uint32_t pos;
    if (mode == kFirst) {
      pos = 0;
    } else if (mode == kLast) {
      pos = n;
    } else {
      // pos = number of entries ordering before s (in kAfterEqual: not after it).
      std::uint32_t lo = 0, hi = n;
      // With keys 10, 20, 30 and s = 20, mid 1 is not before s and mid 0 is, so pos = 1 and child
      // 1, between 10 and 20, is taken. kAfterEqual passes 20 as well, giving pos = 2.
      while (lo < hi) {
        std::uint32_t mid = (lo + hi) / 2;
        int r = std::memcmp(d + kBrEntries + mid * esz + 8, s, c);
        bool before = mode == kAfterEqual ? r <= 0 : r < 0;
        if (before) lo = mid + 1; else hi = mid;
      }
      pos = lo;
      // An equal branch key is only remembered, since equal keys may also lie in the child to its
      // left. A match on a deeper level overwrites it, being earlier in key order.
      if (mode != kAfterEqual && pos < n && std::memcmp(branchKey(d, pos + 1), s, c) == 0) {
        matchLevel = level_;
        matchPos = static_cast<std::uint16_t>(pos + 1);
      }
    }
    stack_[level_].pos = static_cast<std::uint16_t>(pos);
    stack_[level_].count = static_cast<std::uint16_t>(n);
    if (pos >= 1) {
      std::memcpy(key_.data(), branchKey(d, pos), L_);
      havePred = true;
    }
    off = branchChild(d, pos);
  }

  // Leaf.
  PageRef p = file_->page(off);
  if (!p) return corrupt();
  const std::uint8_t* d = p.data();
  if (!leafOk(d)) return corrupt();
  const std::uint8_t w = d[kLfWidth];
  const std::uint32_t count = get16(d + kLfCount);
  const std::uint8_t* end = d + get16(d + kLfUsedEnd);
  PathLevel& lf = stack_[level_];
  lf.count = static_cast<std::uint16_t>(count);
  lf.pos = 1;
  cursor_ = kLfEntries;
  if (!havePred) std::memset(key_.data(), 0, L_);
  // An empty leaf is valid only as the root. First and last then have no position, while a search
  // stays at entry 1 of the empty leaf with record_ 0.
  if (count == 0) {
    if (level_ != 0) return corrupt();
    if (mode == kFirst || mode == kLast) level_ = -1;
    return 0;
  }
  EntryInfo info;
  if (mode == kFirst) {
    if (!unpackEntry(d + cursor_, end, w, L_, fill_, key_.data(), &info)) return corrupt();
    return record_ = info.record;
  }
  if (mode == kLast) {
    // An entry stores just what differs from its predecessor, so the last key is reached by
    // unpacking the leaf from the front. The final length is not added, which keeps cursor_ on the
    // last entry.
    for (std::uint32_t i = 1; i <= count; ++i) {
      if (!unpackEntry(d + cursor_, end, w, L_, fill_, key_.data(), &info)) return corrupt();
      if (i < count) cursor_ += info.length;
    }
    lf.pos = static_cast<std::uint16_t>(count);
    return record_ = info.record;
  }

  // Leaf search: the first key not less than s (kAfterEqual: greater than s).
  insPrefix_ = havePred ? sharedPrefix(key_.data(), s, L_) : 0;
  // `shared` is the common prefix of key_ and s (within `limit` bytes), kept
  // from entry to entry: an entry keeps its predecessor's first
  // info.prefix bytes, so at least min(info.prefix, shared) bytes still
  // agree and the comparison resumes there; the first differing byte then
  // orders the key against s.
  const std::uint32_t limit = mode == kAfterEqual ? L_ : c;
  std::uint32_t i = 1;
  bool stopped = false;
  const LeafIndex* x = mode == kAfterEqual ? nullptr : leafIndex(off, d);
  if (x) {
    // The first key whose first c bytes do not order before s.
    std::uint32_t lo = 0, hi = count;
    while (lo < hi) {
      std::uint32_t mid = (lo + hi) / 2;
      if (std::memcmp(x->keys.data() + static_cast<std::size_t>(mid) * L_, s, c) < 0) lo = mid + 1;
      else hi = mid;
    }
    // lo counts from 0 and i from 1. In a leaf of 5 entries lo = 2 gives i = 3; with lo = 5
    // nothing stopped, i is 6, and key_ takes the last key.
    i = lo + 1;
    stopped = lo < count;
    const std::uint32_t at = stopped ? lo : count - 1;
    std::memcpy(key_.data(), x->keys.data() + static_cast<std::size_t>(at) * L_, L_);
    info.record = x->records[at];
    cursor_ = stopped ? x->offsets[lo] : x->entriesEnd;
  }
  std::uint32_t shared = x ? 0 : sharedPrefix(key_.data(), s, limit);
  for (; !x && i <= count; ++i) {
    // Without a predecessor key_ is just zeros and need not order before s, so the first entry is
    // unpacked rather than passed by its header.
    if (mode != kAfterEqual && (i > 1 || havePred)) {
      // key_ orders before s and differs from it first at byte `shared`.
      // An entry that keeps more than `shared` bytes of its predecessor
      // has that byte too and orders before s as well: it is passed by its
      // header alone. key_ then still holds the first info.prefix bytes of
      // the passed keys, more than the next decoded entry keeps (it keeps
      // at most `shared`), so decoding resumes correctly. When the scan
      // ends this way key_ is not the last key; every such exit below
      // replaces it or drops the position. (The headers are checked as
      // peekEntry checks them.)
      const std::uint32_t used = static_cast<std::uint32_t>(end - d);
      std::uint32_t cur = cursor_;
      for (; i <= count; ++i) {
        if (used - cur < w + 1u) return corrupt();
        const std::uint8_t* e = d + cur;
        const std::uint32_t len = e[w];
        if (len < w + 1u || len == w + 2u || len > used - cur) return corrupt();
        // An entry of w + 1 bytes has no prefix byte and repeats the previous key whole. With w =
        // 2 that is length 3; length 4 is refused above, and from 5 on the byte after the length
        // gives the prefix.
        const std::uint32_t p = len == w + 1u ? L_ : e[w + 1];
        if (p <= shared) break;
        if (p >= L_ && len != w + 1u) return corrupt();
        cur += len;
      }
      cursor_ = cur;
      if (i > count) break;
    }
    if (!unpackEntry(d + cursor_, end, w, L_, fill_, key_.data(), &info)) return corrupt();
    const std::uint32_t m = std::min<std::uint32_t>(info.prefix, shared);
    shared = m + sharedPrefix(key_.data() + m, s + m, limit - m);
    int r = shared >= c ? 0 : key_[shared] < s[shared] ? -1 : 1;
    if (mode == kAfterEqual ? r > 0 : r >= 0) { stopped = true; break; }
    if (mode == kAfterEqual) insPrefix_ = shared;
    cursor_ += info.length;
  }
  lf.pos = static_cast<std::uint16_t>(i);
  if (mode == kAfterEqual) return 0;
  if (stopped) {
    record_ = info.record;
    if (std::memcmp(key_.data(), s, c) == 0) return record_;
  }
  if (matchLevel >= 0) {
    // A branch key equal to s follows this leaf: it is the first match.
    level_ = matchLevel;
    stack_[level_].pos = matchPos;
    PageRef b = file_->page(stack_[level_].page);
    if (!b || !branchOk(b.data())) return corrupt();
    std::memcpy(key_.data(), branchKey(b.data(), matchPos), L_);
    return record_ = branchRecord(b.data(), matchPos);
  }
  if (stopped) {
    if (mode != kSoft) record_ = 0;
    return 0;
  }
  // After the leaf's last entry: the next key is the branch key above.
  record_ = 0;
  if (mode != kSoft) return 0;
  // Climbs to the nearest branch with a key right of the child taken. From child 2 of 5 keys pos
  // becomes 3 and key 3 is next; from child 5 the climb goes on. Passing the root means that s is
  // beyond the last key.
  while (level_ > 0) {
    --level_;
    PageRef b = file_->page(stack_[level_].page);
    if (!b || !branchOk(b.data())) return corrupt();
    std::uint32_t n = get16(b.data() + kBrCount);
    if (stack_[level_].pos < n) {
      stack_[level_].pos++;
      std::memcpy(key_.data(), branchKey(b.data(), stack_[level_].pos), L_);
      record_ = branchRecord(b.data(), stack_[level_].pos);
      return 0;
    }
  }
  level_ = -1;
  return 0;
}

std::uint32_t TagTree::first() { return descend(nullptr, 0, kFirst); }
std::uint32_t TagTree::last() { return descend(nullptr, 0, kLast); }

// Returns 0 for a match and 2 otherwise, a bad page included. An exact miss drops the position; a
// soft miss leaves it on the next greater key if there is one, with record_ set although the
// result is 2.
int TagTree::seek(const std::uint8_t* key, std::uint32_t c, bool soft) {
  if (c > L_) c = L_;
  std::uint32_t r = descend(key, c, soft ? kSoft : kExact);
  if (r == 0 && !soft) level_ = -1;
  return r ? 0 : 2;
}

// Descends from `off` through first children to the leftmost leaf; the key
// buffer holds the leaf's predecessor and becomes its first key.
bool TagTree::leftmostFrom(std::uint32_t off) {
  // Expects level_ at the parent of `off` and key_ already holding the branch key before it, since
  // the first entry is unpacked against that key.
  for (;;) {
    if (level_ + 1 >= kMaxDepth) return corrupt(), false;
    PageRef p = file_->page(off);
    if (!p) return corrupt(), false;
    const std::uint8_t* d = p.data();
    ++level_;
    stack_[level_] = {off, 0, 0};
    if (d[0] & kPageLeaf) {
      EntryInfo info;
      std::uint32_t count = get16(d + kLfCount);
      if (!leafOk(d) || count == 0 ||
          !unpackEntry(d + kLfEntries, d + get16(d + kLfUsedEnd), d[kLfWidth], L_, fill_, key_.data(), &info))
        return corrupt(), false;
      stack_[level_] = {off, 1, static_cast<std::uint16_t>(count)};
      cursor_ = kLfEntries;
      record_ = info.record;
      return true;
    }
    if (!branchOk(d)) return corrupt(), false;
    stack_[level_].count = get16(d + kBrCount);
    off = branchChild(d, 0);
  }
}

// Descends from `off` through last children to the last key of the subtree.
bool TagTree::rightmostFrom(std::uint32_t off) {
  for (;;) {
    if (level_ + 1 >= kMaxDepth) return corrupt(), false;
    PageRef p = file_->page(off);
    if (!p) return corrupt(), false;
    const std::uint8_t* d = p.data();
    ++level_;
    stack_[level_] = {off, 0, 0};
    if (d[0] & kPageLeaf) {
      std::uint32_t count = get16(d + kLfCount);
      if (!leafOk(d) || count == 0) return corrupt(), false;
      // Reads the ancestors' positions in stack_, so those must be set before the descent reaches
      // the leaf. The result is false for the leftmost leaf too, hence the check of failed_.
      predecessorKey(level_, key_.data());
      if (failed_) return false;
      const std::uint8_t* end = d + get16(d + kLfUsedEnd);
      EntryInfo info;
      std::uint32_t cur = kLfEntries;
      for (std::uint32_t i = 1; i <= count; ++i) {
        if (!unpackEntry(d + cur, end, d[kLfWidth], L_, fill_, key_.data(), &info)) return corrupt(), false;
        if (i < count) cur += info.length;
      }
      stack_[level_] = {off, static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(count)};
      cursor_ = cur;
      record_ = info.record;
      return true;
    }
    if (!branchOk(d)) return corrupt(), false;
    std::uint16_t n = get16(d + kBrCount);
    stack_[level_].pos = n;
    stack_[level_].count = n;
    off = branchChild(d, n);
  }
}

// Keeps a copy of one leaf so that steps within it need no page fetch; a changed generation or
// counter makes it stale. On a miss the result points into the page held by `ref`, so it must not
// be used once ref is reset.
const std::uint8_t* TagTree::walkLeaf(std::uint32_t off, PageRef& ref) {
  if (walk_.page == off && walk_.generation == file_->generation() && walk_.counter == file_->changeCounter())
    return walk_.bytes.data();
  ref = file_->page(off);
  if (!ref) return nullptr;
  const std::uint8_t* d = ref.data();
  if (d[0] & kPageLeaf) {
    std::memcpy(walk_.bytes.data(), d, kPage);
    walk_.page = off;
    walk_.generation = file_->generation();
    walk_.counter = file_->changeCounter();
  }
  return d;
}

// Keys come in order: a leaf's entries, the branch key behind it, then the leftmost leaf of the
// child right of that key. The caller must hold a position (level_ >= 0).
std::uint32_t TagTree::stepForward() {
  PageRef p;
  const std::uint8_t* d = walkLeaf(stack_[level_].page, p);
  if (!d) return corrupt();
  if (d[0] & kPageLeaf) {
    if (!leafOk(d)) return corrupt();
    std::uint32_t count = get16(d + kLfCount);
    PathLevel& lf = stack_[level_];
    if (lf.pos < count) {
      const std::uint8_t* end = d + get16(d + kLfUsedEnd);
      EntryInfo info;
      if (!peekEntry(d + cursor_, end, d[kLfWidth], L_, &info)) return corrupt();
      if (lf.pos == 1) recordStep(stack_[level_].page, d, info.length);
      cursor_ += info.length;
      if (!unpackEntry(d + cursor_, end, d[kLfWidth], L_, fill_, key_.data(), &info)) return corrupt();
      lf.pos++;
      record_ = info.record;
      recordStep(stack_[level_].page, d, info.length);
      return record_;
    }
    p.reset();
    while (--level_ >= 0) {
      PageRef b = file_->page(stack_[level_].page);
      if (!b || !branchOk(b.data())) return corrupt();
      std::uint32_t n = get16(b.data() + kBrCount);
      if (stack_[level_].pos < n) {
        stack_[level_].pos++;
        std::memcpy(key_.data(), branchKey(b.data(), stack_[level_].pos), L_);
        return record_ = branchRecord(b.data(), stack_[level_].pos);
      }
    }
    level_ = -1;
    return record_ = 0;
  }
  if (!branchOk(d) || stack_[level_].pos < 1 || stack_[level_].pos > get16(d + kBrCount)) return corrupt();
  std::uint32_t child = branchChild(d, stack_[level_].pos);
  p.reset();
  return leftmostFrom(child) ? record_ : 0;
}

std::uint32_t TagTree::stepBack() {
  PageRef p = file_->page(stack_[level_].page);
  if (!p) return corrupt();
  const std::uint8_t* d = p.data();
  if (d[0] & kPageLeaf) {
    if (!leafOk(d)) return corrupt();
    PathLevel& lf = stack_[level_];
    // Entries cannot be unpacked backwards, so the leaf is replayed from its predecessor key: from
    // pos 5, entries 1 to 4 are unpacked.
    if (lf.pos > 1) {
      std::uint32_t target = lf.pos - 1u;
      predecessorKey(level_, key_.data());
      if (failed_) return 0;
      const std::uint8_t* end = d + get16(d + kLfUsedEnd);
      EntryInfo info;
      std::uint32_t cur = kLfEntries;
      for (std::uint32_t i = 1; i <= target; ++i) {
        if (!unpackEntry(d + cur, end, d[kLfWidth], L_, fill_, key_.data(), &info)) return corrupt();
        if (i < target) cur += info.length;
      }
      lf.pos = static_cast<std::uint16_t>(target);
      cursor_ = cur;
      return record_ = info.record;
    }
    p.reset();
    while (--level_ >= 0) {
      // Unlike in stepForward, pos stays as it is: key pos lies just left of child pos. Pos 0
      // means the first child, with no key before it on this level.
      if (stack_[level_].pos >= 1) {
        PageRef b = file_->page(stack_[level_].page);
        if (!b || !branchOk(b.data()) || stack_[level_].pos > get16(b.data() + kBrCount)) return corrupt();
        std::memcpy(key_.data(), branchKey(b.data(), stack_[level_].pos), L_);
        return record_ = branchRecord(b.data(), stack_[level_].pos);
      }
    }
    level_ = -1;
    return record_ = 0;
  }
  std::uint16_t dpos = stack_[level_].pos;
  if (!branchOk(d) || dpos < 1 || dpos > get16(d + kBrCount)) return corrupt();
  // The key before entry 3 is the last one of child 2. pos is set before the descent, because
  // rightmostFrom may look up the leaf's predecessor through it.
  stack_[level_].pos = static_cast<std::uint16_t>(dpos - 1);
  std::uint32_t child = branchChild(d, dpos - 1u);
  p.reset();
  return rightmostFrom(child) ? record_ : 0;
}

// Moves k keys forward, or back for negative k, and returns the record reached. 0 means no
// position, an end passed, a bad page, or k = 0, which leaves the position alone.
std::uint32_t TagTree::skip(std::int32_t k) {
  if (k == 0 || level_ < 0) return 0;
  while (k > 0 && level_ >= 0) {
    if (stepForward() == 0) return 0;
    --k;
  }
  while (k < 0 && level_ >= 0) {
    if (stepBack() == 0) return 0;
    ++k;
  }
  return level_ >= 0 ? record_ : 0;
}

// Goes through the entries with an equal key one by one until the record matches, so the cost
// grows with the number of duplicates. key must have L_ bytes. On a miss the position is left on
// the first key that differs, if there is one.
std::uint32_t TagTree::findKeyRecord(const std::uint8_t* key, std::uint32_t rec) {
  seek(key, L_, true);
  while (level_ >= 0 && record_ != 0 && std::memcmp(key_.data(), key, L_) == 0) {
    if (record_ == rec) return rec;
    if (skip(1) == 0) break;
  }
  if (level_ < 0) record_ = 0;
  return 0;
}

}  // namespace orb::obx
