/*
 * Walks and edits a B-tree of keys through a page cache. attach and reload take root, free list
 * and version from the header. Navigation reads pages through view, which keeps decoded copies;
 * insert and remove load copies of their own, edit them and put them back with store. A store or
 * release empties the decoded pages and raises the stamp, so a node pointer or Path from before it
 * must not be used afterwards. The header is written only by flush. A page that fails its check
 * sets a damage flag that stays until the next attach.
 */
#include "ntx/ntx_tree.h"

#include <algorithm>
#include <cstring>

#include "driver/dbf_format.h"

namespace orb::ntx {

namespace {

using driver::getU16;
using driver::getU32;
using driver::putU16;
using driver::putU32;

// Longest path in pages; child links that run in a circle end here as damage.
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kDecodedLimit = 256;

// Unpins a cached page when it goes out of scope.
struct Pinned {
  PageCache& cache;
  // Null when the cache gave no page; the destructor then unpins nothing. Page bytes are touched
  // only while this object lives.
  PageCache::Page* page;
  ~Pinned() {
    if (page) cache.unpin(page);
  }
};

}  // namespace

// Returns false so callers can write return fail(). The flag also makes reload attach again when
// the version is unchanged.
bool Tree::fail() {
  damaged_ = true;
  return false;
}

void Tree::touch() {
  ++stamp_;
  decoded_.clear();
}

bool Tree::attach(fileio::Handle h, std::uint16_t keyLength) {
  h_ = h;
  L_ = keyLength;
  cache_->discardFile(h_);
  // Changes not yet flushed are forgotten here, so flush must come before an attach, or before a
  // reload that finds a new version.
  stored_.clear();
  M_ = maxItems(keyLength);
  changed_ = damaged_ = false;
  touch();
  std::uint8_t hdr[12];
  if (fileio::readAt(h_, 0, hdr, sizeof hdr) != static_cast<std::int64_t>(sizeof hdr)) return fail();
  version_ = getU16(hdr + kHdrVersion);
  root_ = getU32(hdr + kHdrRoot);
  free_ = getU32(hdr + kHdrFree);
  const std::int64_t size = fileio::size(h_);
  // Rounded down to whole pages, so a partial last page is not addressed. A failed or too large
  // size gives 0, and load then refuses each page.
  end_ = size < 0 || size > 0xFFFFFC00 ? 0 : static_cast<std::uint32_t>(size) / kPageSize * kPageSize;
  return true;
}

bool Tree::reload() {
  if (h_ == fileio::kInvalidHandle) return true;  // not attached yet: nothing read to renew
  std::uint8_t hdr[4];
  if (fileio::readAt(h_, 0, hdr, sizeof hdr) != static_cast<std::int64_t>(sizeof hdr)) return fail();
  if (getU16(hdr + kHdrVersion) == version_ && !damaged_) return true;
  return attach(h_, L_);
}

bool Tree::flush() {
  if (!changed_) return true;
  // Pages in the order of their last change: a change writes a page before
  // the page that points at it (a split's halves before their parent, a new
  // root last), so a process killed part-way through leaves no pointer to a
  // page not yet written, at worst keys not yet reachable, which the next
  // exclusive open adds again from the table.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(stored_.size());
  for (const auto& [offset, when] : stored_) order.emplace_back(when, offset);
  std::sort(order.begin(), order.end());
  // A failed write returns before the header is touched and leaves changed_ set, so the file keeps
  // its old root and a later flush tries again.
  for (const auto& [when, offset] : order)
    if (!cache_->flushPage(h_, offset)) return false;
  stored_.clear();
  if (!cache_->flushFile(h_, false)) return false;
  ++version_;
  std::uint8_t hdr[10];
  putU16(hdr, version_);
  putU32(hdr + 2, root_);
  putU32(hdr + 6, free_);
  if (fileio::writeAt(h_, kHdrVersion, hdr, sizeof hdr) != static_cast<std::int64_t>(sizeof hdr)) return false;
  changed_ = false;
  return true;
}

// ---- pages ----

bool Tree::load(std::uint32_t offset, Node& n) {
  // Offset 0 is the header, so tree pages start at kPageSize. With end_ at 0 the subtraction wraps
  // to a huge number; the last test catches that.
  if (offset < kPageSize || offset % kPageSize != 0 || offset > end_ - kPageSize || end_ < kPageSize) return fail();
  Pinned pin{*cache_, cache_->read(h_, offset, false)};
  if (!pin.page) return fail();
  const std::uint8_t* p = PageCache::data(pin.page);
  const std::uint16_t count = getU16(p);
  if (count > M_) return fail();
  // Items begin after the count and M_ + 1 slot numbers of 2 bytes each: with M_ = 4 that is 2 +
  // 10 = 12.
  const std::uint32_t first = 2u + 2u * (M_ + 1u);
  n.offset = offset;
  n.items.resize(count);
  // Runs one past the count: the slot after the last item holds only the right child, so it needs
  // 4 bytes where an item needs L_ + 8.
  for (std::uint32_t i = 0; i <= count; ++i) {
    const std::uint32_t slot = getU16(p + 2 + 2 * i);
    const std::uint32_t need = i == count ? 4u : L_ + 8u;
    if (slot < first || slot + need > kPageSize) return fail();
    const std::uint32_t child = getU32(p + slot + kItemChild);
    if (child != 0 && (child % kPageSize != 0 || child > end_ - kPageSize || child == offset)) return fail();
    if (i == count) {
      n.right = child;
      break;
    }
    Item& it = n.items[i];
    it.child = child;
    it.record = getU32(p + slot + kItemRecord);
    it.key.assign(reinterpret_cast<const char*>(p + slot + kItemKey), L_);
  }
  // Children are all zero or all set. Node::leaf() looks at just one of them and relies on this
  // check.
  const bool leaf = n.right == 0;
  for (const Item& it : n.items)
    if ((it.child == 0) != leaf) return fail();
  return true;
}

// The pointer holds until the next change, or until a later view empties the full map, so callers
// finish with it before viewing another page.
const Tree::Node* Tree::view(std::uint32_t offset) {
  auto it = decoded_.find(offset);
  if (it != decoded_.end()) return &it->second;
  Node n;
  if (!load(offset, n)) return nullptr;
  if (decoded_.size() >= kDecodedLimit) decoded_.clear();
  return &decoded_.emplace(offset, std::move(n)).first->second;
}

// n must be the caller's own copy, not one from view, because touch empties decoded_ first. Each
// key must hold at least L_ bytes.
bool Tree::store(const Node& n, bool fresh) {
  touch();
  Pinned pin{*cache_, fresh ? cache_->fresh(h_, n.offset) : cache_->read(h_, n.offset, true)};
  if (!pin.page) return fail();
  std::uint8_t* p = PageCache::data(pin.page);
  std::memset(p, 0, kPageSize);
  const std::uint32_t itemSize = L_ + 8u, first = 2u + 2u * (M_ + 1u);
  putU16(p, static_cast<std::uint32_t>(n.items.size()));
  // All M_ + 1 slots are filled, used or not. With M_ = 4 and L_ = 10 they read 12, 30, 48, 66 and
  // 84.
  for (std::uint32_t i = 0; i <= M_; ++i) putU16(p + 2 + 2 * i, first + i * itemSize);
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    std::uint8_t* item = p + first + i * itemSize;
    putU32(item + kItemChild, n.items[i].child);
    putU32(item + kItemRecord, n.items[i].record);
    std::memcpy(item + kItemKey, n.items[i].key.data(), L_);
  }
  putU32(p + first + n.items.size() * itemSize + kItemChild, n.right);
  if (!fresh) cache_->markDirty(pin.page);
  stored_[n.offset] = ++storeCount_;
  changed_ = true;
  return true;
}

// Takes the head of the free list, else a new page at the end. `fresh` must be handed on to store,
// which then creates the page in the cache instead of reading it.
std::uint32_t Tree::allocate(bool& fresh) {
  if (free_ >= kPageSize && free_ % kPageSize == 0 && free_ <= end_ - kPageSize) {
    const std::uint32_t at = free_;
    Pinned pin{*cache_, cache_->read(h_, at, false)};
    // Only a page that reads as free (zero past its link) is taken: a
    // damaged list may name a page of the tree.
    const std::uint8_t* d = pin.page ? PageCache::data(pin.page) : nullptr;
    if (d && std::all_of(d + kFreeNext + 4, d + kPageSize, [](std::uint8_t b) { return b == 0; })) {
      const std::uint32_t next = getU32(PageCache::data(pin.page) + kFreeNext);
      // A damaged link ends the list rather than handing out a page in use.
      free_ = next >= kPageSize && next % kPageSize == 0 && next <= end_ - kPageSize && next != at ? next : 0;
      fresh = false;
      return at;
    }
  }
  // A head that cannot be used gives up the whole list; its pages stay unused.
  free_ = 0;
  fresh = true;
  const std::uint32_t at = end_;
  end_ += kPageSize;
  return at;
}

// Zeroes the page but for its link, the form allocate tests for. No page may point at it any more.
void Tree::release(std::uint32_t offset) {
  touch();
  Pinned pin{*cache_, cache_->read(h_, offset, true)};
  if (!pin.page) return;  // the page stays unused: a leak, not a fault
  std::uint8_t* p = PageCache::data(pin.page);
  std::memset(p, 0, kPageSize);
  putU32(p + kFreeNext, free_);
  cache_->markDirty(pin.page);
  free_ = offset;
  changed_ = true;
}

// ---- navigation ----

bool Tree::descendEdge(Path& p, std::uint32_t page, bool leftmost) {
  // Adds frames from `page` down to the first or last entry below it. Frames already in p stay on
  // success; a failure clears them all.
  for (;;) {
    if (p.size() >= kMaxDepth) {
      p.clear();
      return fail();
    }
    const Node* n = view(page);
    if (!n) {
      p.clear();
      return false;
    }
    const auto count = static_cast<std::uint16_t>(n->items.size());
    if (n->leaf()) {
      if (count == 0) {  // only the root of an empty tree is an empty leaf
        if (!p.empty()) fail();
        p.clear();
        return false;
      }
      p.push_back({page, static_cast<std::uint16_t>(leftmost ? 0 : count - 1)});
      return true;
    }
    p.push_back({page, static_cast<std::uint16_t>(leftmost ? 0 : count)});
    page = n->child(leftmost ? 0 : count);
  }
}

bool Tree::first(Path& p) {
  p.clear();
  return descendEdge(p, root_, true);
}

bool Tree::last(Path& p) {
  p.clear();
  return descendEdge(p, root_, false);
}

bool Tree::next(Path& p) {
  if (p.empty()) return false;
  const Node* n = view(p.back().page);
  if (!n) return (p.clear(), false);
  if (!n->leaf()) {
    // The entry after a branch item is the first one in the child to its right. Raising the index
    // makes the frame name that child slot, as the climb below expects.
    const std::uint16_t slot = ++p.back().index;
    return descendEdge(p, n->child(slot), true);
  }
  if (p.back().index + 1u < n->items.size()) {
    ++p.back().index;
    return true;
  }
  // The leaf is used up: climb to the nearest page with an item at the slot taken. Coming up from
  // slot 2 of 3 items, item 2 is next; from slot 3 that page is finished too.
  for (p.pop_back(); !p.empty(); p.pop_back()) {
    const Node* up = view(p.back().page);
    if (!up) break;
    if (p.back().index < up->items.size()) return true;
  }
  p.clear();
  return false;
}

bool Tree::prev(Path& p) {
  if (p.empty()) return last(p);
  const Node* n = view(p.back().page);
  if (!n) return (p.clear(), false);
  // The left child of item i is slot i, so the frame already names the slot taken.
  if (!n->leaf()) return descendEdge(p, n->child(p.back().index), false);
  if (p.back().index > 0) {
    --p.back().index;
    return true;
  }
  // Coming up from slot k, item k - 1 is the one before. If no page has one, p ends empty, and a
  // further call would start again at the last entry.
  for (p.pop_back(); !p.empty(); p.pop_back())
    if (p.back().index > 0) {
      --p.back().index;
      return true;
    }
  return false;
}

bool Tree::lowerBound(const std::function<bool(const char*, std::uint32_t)>& before, Path& p) {
  p.clear();
  std::size_t best = 0;  // frames to keep for the nearest item found (0: none)
  for (std::uint32_t page = root_;;) {
    if (p.size() >= kMaxDepth) return (p.clear(), fail());
    const Node* n = view(page);
    if (!n) return (p.clear(), false);
    const auto it = std::partition_point(n->items.begin(), n->items.end(),
                                         [&](const Item& x) { return before(x.key.data(), x.record); });
    const auto i = static_cast<std::uint16_t>(it - n->items.begin());
    p.push_back({page, i});
    // A deeper hit comes before those above it, so the deepest wins. With 10 and 20 in the root
    // over a leaf of 12 and 15, a bound of 17 hits 20 in the root and nothing in the leaf, so the
    // path is cut back to the root.
    if (i < n->items.size()) best = p.size();
    if (n->leaf()) break;
    page = n->child(i);
  }
  p.resize(best);
  return best > 0;
}

bool Tree::entryAt(const Path& p, TreeEntry& e) {
  if (p.empty()) return false;
  const Node* n = view(p.back().page);
  if (!n || p.back().index >= n->items.size()) return false;
  const Item& it = n->items[p.back().index];
  e.key = it.key;
  e.record = it.record;
  return true;
}

bool Tree::less(const Item& a, const TreeEntry& e) const {
  const int c = a.key.compare(e.key);
  return c != 0 ? c < 0 : a.record < e.record;
}

bool Tree::find(const TreeEntry& e, Path& p) {
  TreeEntry at;
  auto byEntry = [&](const char* k, std::uint32_t r) {
    const int c = std::memcmp(k, e.key.data(), L_);
    return c != 0 ? c < 0 : r < e.record;
  };
  if (lowerBound(byEntry, p) && entryAt(p, at) && at.key == e.key && at.record == e.record) return true;
  // Equal keys that another writer did not keep in record order.
  if (!lowerBound([&](const char* k, std::uint32_t) { return std::memcmp(k, e.key.data(), L_) < 0; }, p))
    return false;
  // Walks the run of equal keys; at the end of the tree next empties p, and entryAt then ends the
  // loop.
  for (; entryAt(p, at) && at.key == e.key; next(p))
    if (at.record == e.record) return true;
  p.clear();
  return false;
}

// ---- changes ----

bool Tree::insert(const TreeEntry& e) {
  // An entry already there is not looked for: an equal one gets a second copy in front of it.
  Path path;
  Node node;
  for (std::uint32_t page = root_;;) {
    if (path.size() >= kMaxDepth || !load(page, node)) return fail();
    const auto it = std::partition_point(node.items.begin(), node.items.end(),
                                         [&](const Item& x) { return less(x, e); });
    path.push_back({page, static_cast<std::uint16_t>(it - node.items.begin())});
    if (node.leaf()) break;
    page = node.child(path.back().index);
  }
  node.items.insert(node.items.begin() + path.back().index, Item{0, e.record, e.key});
  for (std::size_t d = path.size(); d-- > 0;) {
    if (node.items.size() <= M_) return store(node, false);
    // Split: the middle item moves up, the items after it go to a new page.
    const std::size_t mid = node.items.size() / 2;
    // With M_ = 4, a page of 5 splits at 2: items 0 and 1 stay, 2 goes up, 3 and 4 move. The
    // middle item's old child becomes the left page's right child, and the item itself then points
    // at the left page.
    Item median = node.items[mid];
    Node right;
    bool fresh = false;
    right.offset = allocate(fresh);
    right.items.assign(node.items.begin() + static_cast<std::ptrdiff_t>(mid) + 1, node.items.end());
    right.right = node.right;
    node.items.resize(mid);
    node.right = median.child;
    median.child = node.offset;
    if (!store(node, false) || !store(right, fresh)) return false;
    // The root split. The tree grows only here, at the top, so the leaves stay at one depth.
    if (d == 0) {
      Node top;
      top.offset = allocate(fresh);
      top.items.push_back(median);
      top.right = right.offset;
      if (!store(top, fresh)) return false;
      root_ = top.offset;
      return true;
    }
    if (!load(path[d - 1].page, node)) return false;
    const std::uint16_t slot = path[d - 1].index;
    // The median takes the slot that led to the split page and points at the left half; the entry
    // pushed to slot + 1 is turned to the new page. setChild also covers the case where that is
    // the right child.
    node.items.insert(node.items.begin() + slot, median);
    node.setChild(slot + 1u, right.offset);
  }
  return true;
}

bool Tree::remove(const TreeEntry& e) {
  Path path;
  if (!find(e, path)) return false;
  Node node;
  if (!load(path.back().page, node)) return false;
  // This index also names the item's left child, so the path stays right when the branch case
  // extends it downwards.
  const std::uint16_t i = path.back().index;
  if (node.leaf()) {
    node.items.erase(node.items.begin() + i);
    if (!store(node, false)) return false;
  } else {
    // The entry just before takes the item's place: the last of its left subtree.
    Node leaf;
    for (std::uint32_t page = node.items[i].child;;) {
      if (path.size() >= kMaxDepth || !load(page, leaf)) return fail();
      if (leaf.leaf()) {
        if (leaf.items.empty()) return fail();
        path.push_back({page, static_cast<std::uint16_t>(leaf.items.size() - 1)});
        break;
      }
      path.push_back({page, static_cast<std::uint16_t>(leaf.items.size())});
      page = leaf.right;
    }
    // Only key and record are copied; the item keeps its child. The shortage moves to the leaf,
    // where the path now ends.
    node.items[i].key = leaf.items.back().key;
    node.items[i].record = leaf.items.back().record;
    leaf.items.pop_back();
    if (!store(node, false) || !store(leaf, false)) return false;
  }
  return fixUnderflow(path);
}

bool Tree::fixUnderflow(Path& path) {
  // Climbs only after a merge, since a borrow leaves the parent's count as it was. The root may
  // hold fewer than half.
  const std::size_t half = M_ / 2u;
  for (;;) {
    Node node;
    if (!load(path.back().page, node)) return false;
    if (path.size() == 1) {
      if (node.items.empty() && !node.leaf()) {
        // A branch root without items has only its right child left, which becomes the root.
        root_ = node.right;
        release(node.offset);
      }
      return true;
    }
    if (node.items.size() >= half) return true;
    Node parent, left, right;
    if (!load(path[path.size() - 2].page, parent)) return false;
    const std::uint16_t slot = path[path.size() - 2].index;
    const bool hasLeft = slot > 0, hasRight = slot < parent.items.size();
    if (hasLeft && !load(parent.child(slot - 1u), left)) return false;
    if (hasRight && !load(parent.child(slot + 1u), right)) return false;
    if (hasLeft && left.items.size() > half) {
      // The separator comes down to the front of node and the left page's last item goes up.
      // left's old right child goes under the separator, and the last item's child becomes left's
      // right child; in leaves these are 0.
      Item& sep = parent.items[slot - 1u];
      node.items.insert(node.items.begin(), Item{left.right, sep.record, sep.key});
      sep.key = left.items.back().key;
      sep.record = left.items.back().record;
      left.right = left.items.back().child;
      left.items.pop_back();
      return store(left, false) && store(node, false) && store(parent, false);
    }
    if (hasRight && right.items.size() > half) {
      Item& sep = parent.items[slot];
      node.items.push_back(Item{node.right, sep.record, sep.key});
      node.right = right.items.front().child;
      sep.key = right.items.front().key;
      sep.record = right.items.front().record;
      right.items.erase(right.items.begin());
      return store(right, false) && store(node, false) && store(parent, false);
    }
    // Merge with a sibling around their separator; the parent loses it.
    Node& into = hasLeft ? left : node;
    // Neither sibling has more than half here, so the result fits: with M_ = 6, at most 3 + 1 + 2
    // = 6 items.
    Node& gone = hasLeft ? node : right;
    if (!hasLeft && !hasRight) return fail();
    const std::uint16_t sepAt = hasLeft ? static_cast<std::uint16_t>(slot - 1u) : slot;
    const Item sep = parent.items[sepAt];
    into.items.push_back(Item{into.right, sep.record, sep.key});
    into.items.insert(into.items.end(), gone.items.begin(), gone.items.end());
    into.right = gone.right;
    parent.items.erase(parent.items.begin() + sepAt);
    // After the erase this slot is the one that led to the page given up; it now names the merged
    // page.
    parent.setChild(sepAt, into.offset);
    if (into.items.size() > M_) return fail();
    if (!store(into, false) || !store(parent, false)) return false;
    release(gone.offset);
    path.pop_back();
  }
}

}  // namespace orb::ntx
