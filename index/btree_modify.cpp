// Maintenance of a tag's tree: insertion (leaf insertion, leaf overflow
// redistributed over two or three pages, branch splits, moving the root's
// contents down so the root stays in place) and removal (re-packing, release
// of emptied pages, re-insertion of the keys they displace).
#include <algorithm>
#include <cstring>

#include "host/core/error.h"
#include "index/btree.h"
#include "index/leaf_codec.h"

namespace orb::obx {

TreeStats& treeStats() {
  static TreeStats stats;
  return stats;
}

ErrCode TagTree::insert(const std::uint8_t* key, std::uint32_t rec) {
  if (unique()) {
    if (seek(key, L_, false) == 0) { level_ = -1; return kSuccess; }
    if (failed_) return kFailure;
  }
  descend(key, L_, kAfterEqual);
  if (failed_ || level_ < 0) return kFailure;
  ErrCode rc = insertAt(key, rec, insPrefix_);
  return rc;
}

// Inserts at the leaf position on the stack top with the given prefix count.
ErrCode TagTree::insertAt(const std::uint8_t* key, std::uint32_t rec, std::uint32_t prefix) {
  inserted_ = true;
  int lv = level_;
  PageRef p = file_->page(stack_[lv].page, true);
  if (!p) return corrupt(), kFailure;
  std::uint8_t* d = p.data();
  if (!leafOk(d)) return corrupt(), kFailure;
  std::uint32_t count = get16(d + kLfCount);
  std::uint32_t used = get16(d + kLfUsedEnd);
  if (count == 0 && lv == 0) d[kLfWidth] = newWidth();
  std::uint8_t pw = d[kLfWidth];
  std::uint8_t w = newWidth() > pw ? newWidth() : pw;
  std::uint8_t entry[kMaxEntryLength + 8 + 2 * kMaxKeyLength];
  std::uint32_t len = packEntry(entry, key, L_, rec, w, prefix, fill_);
  if (len == 0) { level_ = -1; return kKeyTooLong; }
  if (w == pw && kPage - used >= len) {
    if (cursor_ > used) return corrupt(), kFailure;
    std::memmove(d + cursor_ + len, d + cursor_, used - cursor_);
    std::memcpy(d + cursor_, entry, len);
    put16(d + kLfUsedEnd, used + len);
    put16(d + kLfCount, count + 1);
    stack_[lv].count = static_cast<std::uint16_t>(count + 1);
    std::memcpy(key_.data(), key, L_);
    record_ = rec;
    return kSuccess;
  }
  if (lv == 0) {
    // The root moves its contents down and becomes a branch with one child.
    if (level_ + 1 >= kMaxDepth) return corrupt(), kFailure;
    PageRef n = file_->allocate();
    if (!n) return corrupt(), kFailure;
    std::memcpy(n.data(), d, kPage);
    n.data()[0] = kPageLeaf;
    std::memset(d, 0, kPage);
    d[0] = kPageRoot;
    d[kLfWidth] = 4;
    put32(d + kBrFirstChild, n.offset());
    stack_[1] = {n.offset(), stack_[0].pos, stack_[0].count};
    stack_[0] = {hdr_.root, 0, 0};
    level_ = lv = 1;
    treeStats().rootMoves++;
  }
  if (w != pw) treeStats().widened++;
  p.reset();
  ErrCode rc = leafOverflow(lv, key, rec, w);
  level_ = -1;
  return rc;
}

namespace {
// Cut points of a merged run: the leading entries adding up to at least
// `target` bytes, one fewer when they would pass a page.
std::size_t cutAt(const std::vector<std::uint16_t>& len, std::size_t from, std::uint32_t target) {
  std::uint32_t acc = 0;
  std::size_t i = from;
  while (i < len.size() && acc < target) acc += len[i++];
  if (acc > kLfArea && i > from + 1) --i;
  return i;
}
std::uint32_t bytesOf(const std::vector<std::uint16_t>& len) {
  std::uint32_t s = 0;
  for (auto x : len) s += x;
  return s;
}
}  // namespace

ErrCode TagTree::leafOverflow(int lv, const std::uint8_t* key, std::uint32_t rec, std::uint8_t w) {
  const int pl = lv - 1;
  PageRef parent = file_->page(stack_[pl].page, true);
  if (!parent || !branchOk(parent.data())) return corrupt(), kFailure;
  std::uint8_t* b = parent.data();
  const std::uint32_t n = get16(b + kBrCount);
  const std::uint32_t d = stack_[pl].pos;
  if (d > n) return corrupt(), kFailure;
  const std::uint32_t P = stack_[lv].page;
  const std::uint32_t insIndex = stack_[lv].pos - 1u;

  bool pair = n >= 1;
  bool pIsSecond = pair && d == n;
  std::uint32_t firstIdx = pIsSecond ? d - 1 : d;           // child index of the first page
  std::uint32_t sepIdx = pIsSecond ? d : d + 1;             // parent entry between the pair
  std::uint32_t firstPage = pIsSecond ? branchChild(b, d - 1) : P;
  std::uint32_t secondPage = pair ? (pIsSecond ? P : branchChild(b, d + 1)) : 0;

  // The first page's lower bound: the key before it in key order.
  std::vector<std::uint8_t> lower(L_);
  bool haveLower;
  if (firstIdx >= 1) {
    std::memcpy(lower.data(), branchKey(b, firstIdx), L_);
    haveLower = true;
  } else {
    std::uint16_t saved = stack_[pl].pos;
    stack_[pl].pos = 0;
    haveLower = predecessorKey(pl + 1, lower.data());
    stack_[pl].pos = saved;
    if (failed_) return kFailure;
  }

  KeyList merged(L_), part(L_);
  {
    PageRef f = file_->page(firstPage);
    // The entries decode against the key before them now; that is the lower
    // bound, except when the key being inserted is that key (unlinking).
    const std::uint8_t* before = entriesAfter_ ? entriesAfter_ : (haveLower ? lower.data() : nullptr);
    if (!f || !decodeLeaf(f.data(), L_, fill_, before, merged))
      return corrupt(), kFailure;
  }
  std::size_t firstCount = merged.size();
  if (pair) {
    merged.push(branchKey(b, sepIdx), branchRecord(b, sepIdx));
    PageRef s = file_->page(secondPage);
    if (!s || !decodeLeaf(s.data(), L_, fill_, branchKey(b, sepIdx), part)) return corrupt(), kFailure;
    for (std::size_t i = 0; i < part.size(); ++i) merged.push(part.key(i), part.record(i));
  }
  std::size_t at = pIsSecond ? firstCount + 1 + insIndex : insIndex;
  if (at > merged.size()) return corrupt(), kFailure;
  merged.insert(at, key, rec);

  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> len;
  if (!encodeRun(merged, 0, merged.size(), haveLower ? lower.data() : nullptr, w, fill_, bytes, len))
    return kKeyTooLong;
  const std::uint32_t T = bytesOf(len);
  const std::size_t m = merged.size();

  // Two parts when they fit, else three. The cut rule aims at equal byte
  // counts; when a large entry at the end would leave a part empty or
  // overfull, the nearest cuts that give parts which fit are taken.
  std::vector<std::uint32_t> sum(m + 1, 0);
  for (std::size_t i = 0; i < m; ++i) sum[i + 1] = sum[i] + len[i];
  auto fits = [&](std::size_t a, std::size_t z) { return z > a && sum[z] - sum[a] <= kLfArea; };
  std::size_t s1 = 0, s2 = 0;
  bool three = !(T < 2036 - L_), found = false;
  if (!three) {
    s1 = cutAt(len, 0, T / 2);
    found = s1 < m && fits(0, s1) && fits(s1 + 1, m);
    for (std::size_t d = 1; !found && d < m; ++d) {
      for (std::size_t c : {s1 - std::min(s1, d), s1 + d}) {
        if (!found && c >= 1 && c + 1 < m && fits(0, c) && fits(c + 1, m)) { s1 = c; found = true; }
      }
    }
    three = !found;
  }
  if (three) {
    s1 = cutAt(len, 0, T / 3);
    s2 = cutAt(len, s1 + 1, (T - sum[std::min(s1 + 1, m)]) / 2);
    found = s2 + 1 < m && fits(0, s1) && fits(s1 + 1, s2) && fits(s2 + 1, m);
    std::uint32_t best = ~0u;
    for (std::size_t a = 1; !found && a + 3 < m + 1; ++a) {
      if (!fits(0, a)) break;
      for (std::size_t b = a + 2; b + 1 < m; ++b) {
        if (!fits(a + 1, b)) continue;
        if (!fits(b + 1, m)) continue;
        std::uint32_t worst = std::max({sum[a], sum[b] - sum[a + 1], sum[m] - sum[b + 1]});
        if (worst < best) { best = worst; s1 = a; s2 = b; }
      }
    }
    if (best != ~0u) found = true;
    if (!found) {
      fatalInternalError(kFatalTreeUpdate);
      return corrupt(), kFailure;
    }
  }
  const std::uint8_t* lowerPtr = haveLower ? lower.data() : nullptr;
  {
    PageRef f = file_->page(firstPage, true);
    if (!f || !writeLeaf(f.data(), kPageLeaf, merged, 0, s1, lowerPtr, w, fill_)) return corrupt(), kFailure;
  }
  std::uint32_t endSecond = three ? s2 : m;
  if (pair) {
    PageRef s = file_->page(secondPage, true);
    if (!s || !writeLeaf(s.data(), kPageLeaf, merged, s1 + 1, endSecond, merged.key(s1), w, fill_))
      return corrupt(), kFailure;
    std::uint8_t* e = b + kBrEntries + (sepIdx - 1) * (L_ + 8);
    put32(e + 4, merged.record(s1));
    std::memcpy(e + 8, merged.key(s1), L_);
  } else {
    PageRef s = file_->allocate();
    if (!s || !writeLeaf(s.data(), kPageLeaf, merged, s1 + 1, endSecond, merged.key(s1), w, fill_))
      return corrupt(), kFailure;
    secondPage = s.offset();
    std::uint8_t* e = b + kBrEntries;
    put32(e, secondPage);
    put32(e + 4, merged.record(s1));
    std::memcpy(e + 8, merged.key(s1), L_);
    put16(b + kBrCount, 1);
    sepIdx = 1;
  }
  if (!three) return treeStats().split2++, kSuccess;
  treeStats().split3++;
  PageRef t = file_->allocate();
  if (!t || !writeLeaf(t.data(), kPageLeaf, merged, s2 + 1, m, merged.key(s2), w, fill_))
    return corrupt(), kFailure;
  std::vector<std::uint8_t> up(L_ + 8);
  put32(up.data(), t.offset());
  put32(up.data() + 4, merged.record(s2));
  std::memcpy(up.data() + 8, merged.key(s2), L_);
  t.reset();
  parent.reset();
  return branchInsert(pl, sepIdx, up.data());
}

// Inserts branch entry `entry` (child, record, key) after entry `after` of
// the branch page at level lv, splitting upwards as needed.
ErrCode TagTree::branchInsert(int lv, std::uint32_t after, const std::uint8_t* entry) {
  const std::uint32_t esz = L_ + 8;
  PageRef p = file_->page(stack_[lv].page, true);
  if (!p || !branchOk(p.data())) return corrupt(), kFailure;
  std::uint8_t* d = p.data();
  std::uint32_t n = get16(d + kBrCount);
  if (after > n) return corrupt(), kFailure;
  if ((n + 1) * esz <= kBrInsertLimit) {
    std::uint8_t* at = d + kBrEntries + after * esz;
    std::memmove(at + esz, at, (n - after) * esz);
    std::memcpy(at, entry, esz);
    put16(d + kBrCount, n + 1);
    return kSuccess;
  }
  std::vector<std::uint8_t> merged((n + 1) * esz);
  std::memcpy(merged.data(), d + kBrEntries, after * esz);
  std::memcpy(merged.data() + after * esz, entry, esz);
  std::memcpy(merged.data() + (after + 1) * esz, d + kBrEntries + after * esz, (n - after) * esz);
  std::uint32_t h = n / 2;
  treeStats().branchSplits++;

  PageRef keep;
  std::uint8_t* k = d;
  bool root = lv == 0;
  if (root) {
    keep = file_->allocate();
    if (!keep) return corrupt(), kFailure;
    k = keep.data();
    put32(k + kBrFirstChild, get32(d + kBrFirstChild));
    std::memset(d, 0, kPage);
    d[0] = kPageRoot;
    d[kLfWidth] = 4;
    put32(d + kBrFirstChild, keep.offset());
  }
  std::memset(k + kBrEntries, 0, kPage - kBrEntries);
  std::memcpy(k + kBrEntries, merged.data(), h * esz);
  put16(k + kBrCount, h);

  PageRef right = file_->allocate();
  if (!right) return corrupt(), kFailure;
  std::uint8_t* r = right.data();
  const std::uint8_t* upEntry = merged.data() + h * esz;
  put32(r + kBrFirstChild, get32(upEntry));
  std::memcpy(r + kBrEntries, upEntry + esz, (n - h) * esz);
  put16(r + kBrCount, n - h);
  std::vector<std::uint8_t> up(upEntry, upEntry + esz);
  put32(up.data(), right.offset());
  right.reset();
  keep.reset();
  if (root) {
    std::memcpy(d + kBrEntries, up.data(), esz);
    put16(d + kBrCount, 1);
    return kSuccess;
  }
  p.reset();
  return branchInsert(lv - 1, stack_[lv - 1].pos, up.data());
}

ErrCode TagTree::remove(const std::uint8_t* key, std::uint32_t rec) {
  if (findKeyRecord(key, rec) != rec || rec == 0) return kFailure;
  return removeCurrent();
}

ErrCode TagTree::removeCurrent() {
  if (level_ < 0) return kFailure;
  int lv = level_;
  std::vector<std::uint8_t> pred(L_);
  PageRef p = file_->page(stack_[lv].page, true);
  if (!p) return corrupt(), kFailure;
  std::uint8_t* d = p.data();
  KeyList keys(L_);
  if (d[0] & kPageLeaf) {
    p.reset();
    bool havePred = predecessorKey(lv, pred.data());
    if (failed_) return kFailure;
    p = file_->page(stack_[lv].page, true);
    if (!p) return corrupt(), kFailure;
    d = p.data();
    std::uint8_t w = d[kLfWidth];
    if (!decodeLeaf(d, L_, fill_, havePred ? pred.data() : nullptr, keys)) return corrupt(), kFailure;
    std::size_t idx = stack_[lv].pos - 1u;
    if (idx >= keys.size()) return corrupt(), kFailure;
    keys.erase(idx);
    level_ = -1;
    if (!keys.empty() || lv == 0) {
      if (!writeLeaf(d, d[0], keys, 0, keys.size(), havePred ? pred.data() : nullptr, w, fill_))
        return corrupt(), kFailure;
      return kSuccess;
    }
    p.reset();
    return unlinkEmpty(lv);
  }
  // A branch key: its in-order successor takes its place.
  if (!branchOk(d) || stack_[lv].pos < 1 || stack_[lv].pos > get16(d + kBrCount)) return corrupt(), kFailure;
  std::uint32_t child = branchChild(d, stack_[lv].pos);
  std::memcpy(key_.data(), branchKey(d, stack_[lv].pos), L_);
  p.reset();
  if (!leftmostFrom(child)) return kFailure;
  int lf = level_;
  PageRef leaf = file_->page(stack_[lf].page, true);
  p = file_->page(stack_[lv].page, true);
  if (!leaf || !p) return corrupt(), kFailure;
  std::uint8_t* entry = p.data() + kBrEntries + (stack_[lv].pos - 1u) * (L_ + 8);
  if (!decodeLeaf(leaf.data(), L_, fill_, entry + 8, keys) || keys.empty()) return corrupt(), kFailure;
  put32(entry + 4, keys.record(0));
  std::memcpy(entry + 8, keys.key(0), L_);
  std::vector<std::uint8_t> succ(keys.key(0), keys.key(0) + L_);
  keys.erase(0);
  level_ = -1;
  if (!keys.empty()) {
    std::uint8_t* ld = leaf.data();
    if (!writeLeaf(ld, ld[0], keys, 0, keys.size(), succ.data(), ld[kLfWidth], fill_)) return corrupt(), kFailure;
    return kSuccess;
  }
  leaf.reset();
  p.reset();
  return unlinkEmpty(lf);
}

// The page at level lv is empty: release it and unlink it from its parent;
// the parent key that loses its subtree is inserted again.
ErrCode TagTree::unlinkEmpty(int lv) {
  level_ = -1;
  if (file_->release(stack_[lv].page) != kSuccess) return corrupt(), kFailure;
  treeStats().pagesFreed++;
  const int pl = lv - 1;
  PageRef p = file_->page(stack_[pl].page, true);
  if (!p || !branchOk(p.data())) return corrupt(), kFailure;
  std::uint8_t* d = p.data();
  const std::uint32_t esz = L_ + 8;
  std::uint32_t n = get16(d + kBrCount);
  std::uint32_t pos = stack_[pl].pos;
  if (pos > n) return corrupt(), kFailure;
  std::vector<std::uint8_t> saved(esz);
  if (pos >= 1) {
    std::uint8_t* e = d + kBrEntries + (pos - 1) * esz;
    std::memcpy(saved.data(), e, esz);
    std::memmove(e, e + esz, (n - pos) * esz);
    std::memset(d + kBrEntries + (n - 1) * esz, 0, esz);
    put16(d + kBrCount, n - 1);
    p.reset();
    return insert(saved.data() + 8, get32(saved.data() + 4));
  }
  if (n == 0) {
    if (pl == 0) {
      std::memset(d, 0, kPage);
      d[0] = kPageRoot | kPageLeaf;
      d[kLfWidth] = newWidth();
      put16(d + kLfUsedEnd, kLfEntries);
      return kSuccess;
    }
    p.reset();
    return unlinkEmpty(pl);
  }
  // The first child went: entry 1's child becomes the first child and
  // entry 1's key becomes the first key below it.
  std::uint8_t* e = d + kBrEntries;
  std::memcpy(saved.data(), e, esz);
  put32(d + kBrFirstChild, get32(e));
  std::memmove(e, e + esz, (n - 1) * esz);
  std::memset(d + kBrEntries + (n - 1) * esz, 0, esz);
  put16(d + kBrCount, n - 1);
  std::uint32_t newFirst = get32(saved.data());
  p.reset();
  level_ = pl;
  stack_[pl].pos = 0;
  std::vector<std::uint8_t> pred(L_);
  // leftmostFrom unpacks the first entry; remember nothing of it, only the path.
  if (!leftmostFrom(newFirst)) return kFailure;
  bool havePred = predecessorKey(level_, pred.data());
  if (failed_) return kFailure;
  cursor_ = kLfEntries;
  stack_[level_].pos = 1;
  std::uint32_t prefix = havePred ? sharedPrefix(pred.data(), saved.data() + 8, L_) : 0;
  // The leaf's entries are packed against the saved key already.
  entriesAfter_ = saved.data() + 8;
  ErrCode rc = insertAt(saved.data() + 8, get32(saved.data() + 4), prefix);
  entriesAfter_ = nullptr;
  level_ = -1;
  return rc;
}

}  // namespace orb::obx
