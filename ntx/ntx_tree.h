// One NTX file worked on in place: its header values and its pages, read
// through the host's page cache on demand (ntx_format.h).
//
// Entries are ordered by key bytes; this writer places equal keys in record
// order, so (key, record) is an entry's place in the tree. Insert splits a
// full page around its middle item, which moves up into the parent (a new
// root when the root splits); delete takes a branch item's place with the
// entry just before it (the last of its left subtree), and a page left with
// fewer than half a page of items borrows from a sibling through the parent
// or merges with it, the root giving way to its only child when it empties.
// Pages freed by merges go on the free list of the header and are used
// again first. Changed pages stay in the cache, dirty, until flush(): the
// file then holds the new tree once the header is written last.
//
// Every page is checked whenever it is decoded (count within the page limit,
// item offsets inside the page, children on page boundaries inside the
// file) and the walk is depth-limited, so a damaged or hostile file gives
// `damaged()` instead of a crash or a loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/io/file_io.h"
#include "host/io/page_cache.h"
#include "ntx/ntx_format.h"

namespace orb::ntx {

// A place in the tree: the pages from the root down, each with the child
// slot taken (above) or the item stood on (the last). Empty: past the end.
struct Frame {
  std::uint32_t page = 0;
  std::uint16_t index = 0;
};
using Path = std::vector<Frame>;

struct TreeEntry {
  std::string key;
  std::uint32_t record = 0;
};

class Tree {
 public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Takes the file (whose header and tree were checked by the caller, or
  // which was just written whole) with its key length, forgetting what the
  // cache held of it. False when the header cannot be read.
  [[nodiscard]] bool attach(fileio::Handle h, std::uint16_t keyLength);
  // Reads the header again (root, free list, version, file end); when the
  // version moved, another writer changed the file and every cached page
  // of it is forgotten. Returns false when the header cannot be read.
  [[nodiscard]] bool reload();

  // Writes the dirty pages, then the header with the version raised, when
  // anything changed. False when a write failed.
  [[nodiscard]] bool flush();
  bool changed() const { return changed_; }

  // Raised by every change and reload that moved: a Path taken before a
  // different stamp is no longer a place in the tree.
  std::uint64_t stamp() const { return stamp_; }
  // Set when a page was unreadable or failed its check.
  bool damaged() const { return damaged_; }
  std::uint16_t version() const { return version_; }

  // Navigation. Each returns false at the end (path cleared) or on damage.
  bool first(Path& p);
  bool last(Path& p);
  bool next(Path& p);
  // Stepping back from the end lands on the last entry; false before the first.
  bool prev(Path& p);
  // The first entry for which `before` is false (entries for which it is
  // true must all come first).
  bool lowerBound(const std::function<bool(const char* key, std::uint32_t record)>& before, Path& p);
  // The entry at a place.
  bool entryAt(const Path& p, TreeEntry& e);
  // The place of the exact entry (equal keys are searched in any record
  // order, as other writers may place them).
  bool find(const TreeEntry& e, Path& p);

  // Key changes. insert places by (key, record); remove of an entry that
  // is not there changes nothing and returns false.
  [[nodiscard]] bool insert(const TreeEntry& e);
  bool remove(const TreeEntry& e);

 private:
  struct Item {
    std::uint32_t child = 0;
    std::uint32_t record = 0;
    std::string key;
  };
  struct Node {
    std::uint32_t offset = 0;
    std::vector<Item> items;
    std::uint32_t right = 0;  // the child after the last item
    bool leaf() const { return (items.empty() ? right : items[0].child) == 0; }
    std::uint32_t child(std::size_t i) const { return i < items.size() ? items[i].child : right; }
    void setChild(std::size_t i, std::uint32_t c) { (i < items.size() ? items[i].child : right) = c; }
  };

  bool load(std::uint32_t offset, Node& n);
  const Node* view(std::uint32_t offset);
  bool store(const Node& n, bool fresh);
  std::uint32_t allocate(bool& fresh);
  void release(std::uint32_t offset);
  bool descendEdge(Path& p, std::uint32_t page, bool leftmost);
  bool fixUnderflow(Path& path);
  bool fail();
  void touch();
  bool less(const Item& a, const TreeEntry& e) const;

  fileio::Handle h_ = fileio::kInvalidHandle;
  std::uint16_t L_ = 0, M_ = 0;
  std::uint32_t root_ = 0, free_ = 0, end_ = 0;
  std::uint16_t version_ = 0;
  bool changed_ = false, damaged_ = false;
  std::uint64_t stamp_ = 1;
  // The pages changed since the last flush, each with the number of its
  // last change (flush writes them in that order).
  std::unordered_map<std::uint32_t, std::uint64_t> stored_;
  std::uint64_t storeCount_ = 0;
  // Pages as last decoded, for navigation; emptied by every change.
  std::unordered_map<std::uint32_t, Node> decoded_;
  PageCache* cache_ = &PageCache::global();
};

}  // namespace orb::ntx
