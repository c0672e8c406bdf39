// Key counts over a tag's tree: how many keys precede the current position,
// and how many the tag holds. In key order a branch page with n entries
// holds: child 0's subtree, entry 1, child 1's subtree, ..., entry n, child
// n's subtree; so the keys before child d are the subtrees of children
// 0..d-1 plus d entries, and entry d itself is preceded by one fewer.
//
// For each branch page reached, the keys before each child are kept (with
// the subtree total at the end) until the file changes; a leaf's count is
// its header's. The first question reads every page of the tree once;
// later ones only the pages on the current path.
#include "index/btree.h"

namespace orb::obx {

void TagTree::checkCounts() {
  if (counts_.generation == file_->generation() && counts_.counter == file_->changeCounter()) return;
  counts_.branches.clear();
  counts_.generation = file_->generation();
  counts_.counter = file_->changeCounter();
}

bool TagTree::subtreeCount(std::uint32_t page, int depth, std::uint64_t& out) {
  if (depth >= kMaxDepth) return corrupt() != 0;
  auto it = counts_.branches.find(page);
  if (it != counts_.branches.end()) {
    out = it->second.back();
    return true;
  }
  bool leaf;
  {
    PageRef p = file_->page(page);
    if (!p) return corrupt() != 0;
    leaf = (p.data()[0] & kPageLeaf) != 0;
    if (leaf) out = get16(p.data() + kLfCount);
  }
  if (leaf) return true;
  const std::vector<std::uint64_t>* v = branchCounts(page, depth);
  if (!v) return false;
  out = v->back();
  return true;
}

const std::vector<std::uint64_t>* TagTree::branchCounts(std::uint32_t page, int depth) {
  auto it = counts_.branches.find(page);
  if (it != counts_.branches.end()) return &it->second;
  if (depth >= kMaxDepth) return corrupt(), nullptr;
  std::vector<std::uint32_t> children;
  {
    PageRef p = file_->page(page);
    if (!p || (p.data()[0] & kPageLeaf) || !branchOk(p.data())) return corrupt(), nullptr;
    const std::uint32_t n = get16(p.data() + kBrCount);
    for (std::uint32_t d = 0; d <= n; ++d) children.push_back(branchChild(p.data(), d));
  }
  std::vector<std::uint64_t> before(children.size() + 1, 0);
  for (std::size_t d = 0; d < children.size(); ++d) {
    std::uint64_t sub = 0;
    if (!subtreeCount(children[d], depth + 1, sub)) return nullptr;
    // Keys before child d + 1: this child's subtree and entry d + 1; the
    // last slot is the total (no entry after the last child).
    before[d + 1] = before[d] + sub + (d + 1 < children.size() ? 1 : 0);
  }
  return &counts_.branches.emplace(page, std::move(before)).first->second;
}

std::uint64_t TagTree::keysBefore() {
  if (level_ < 0) return 0;
  checkCounts();
  std::uint64_t before = 0;
  for (int lv = 0; lv <= level_; ++lv) {
    const PathLevel& at = stack_[static_cast<std::size_t>(lv)];
    if (lv == level_) {
      bool leaf;
      {
        PageRef p = file_->page(at.page);
        if (!p) return corrupt();
        leaf = (p.data()[0] & kPageLeaf) != 0;
      }
      if (leaf) return before + (at.pos > 0 ? at.pos - 1 : 0);
      // The current key is branch entry pos.
      const std::vector<std::uint64_t>* v = branchCounts(at.page, lv);
      if (!v || at.pos == 0 || static_cast<std::size_t>(at.pos) + 1 >= v->size()) return corrupt();
      return before + (*v)[at.pos] - 1;
    }
    const std::vector<std::uint64_t>* v = branchCounts(at.page, lv);
    if (!v || static_cast<std::size_t>(at.pos) + 1 >= v->size()) return corrupt();
    before += (*v)[at.pos];
  }
  return before;
}

std::uint64_t TagTree::keyCount() {
  checkCounts();
  std::uint64_t n = 0;
  return subtreeCount(hdr_.root, 0, n) ? n : 0;
}

}  // namespace orb::obx
