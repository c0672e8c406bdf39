// The index page cache.
//
// Every page in the map is in exactly one of two states:
//   unpinned  pins == 0, linked in the recency list (eviction candidates)
//   pinned    pins > 0, not in the list, so eviction never has to skip it
// A page discarded while pinned leaves the map at once (a new read fetches
// the file again) and is freed by its last unpin.
//
//   transition                 made by
//   absent   -> pinned         read(), fresh()
//   unpinned -> pinned         read(), fresh(), pin()
//   pinned   -> unpinned       unpin() reaching 0
//   unpinned -> absent         eviction, flushFile(drop), discardFile, close
#include "host/io/page_cache.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "host/io/lru_list.h"

namespace orb {

struct PageCache::Page : detail::LruHook {
  fileio::Handle handle = fileio::kInvalidHandle;
  std::uint32_t offset = 0;
  std::uint32_t pins = 0;
  bool dirty = false;
  bool stale = false;  // left the map while pinned; freed at the last unpin
  std::uint8_t bytes[kPageSize];
};

namespace {

using Page = PageCache::Page;

inline std::uint64_t keyOf(fileio::Handle h, std::uint32_t offset) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(h)) << 32) | offset;
}

struct KeyHash {
  std::size_t operator()(std::uint64_t k) const {
    k ^= k >> 29;
    k *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(k ^ (k >> 32));
  }
};

bool writeBack(Page* p) {
  if (!p->dirty) return true;
  if (fileio::writeAt(p->handle, p->offset, p->bytes, kPageSize) != kPageSize) return false;
  p->dirty = false;
  return true;
}

// Dirty pages written together: at most this many consecutive pages.
constexpr std::size_t kMaxBatch = 64;

}  // namespace

struct PageCache::Impl {
  std::size_t capacity;
  std::unordered_map<std::uint64_t, Page*, KeyHash> map;
  detail::LruList lru;          // unpinned pages only
  std::vector<Page*> spare;     // freed pages kept for reuse
  std::vector<std::uint8_t> staging;  // a run of pages as written

  explicit Impl(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {
    map.reserve(capacity);
  }

  static Page* of(detail::LruHook* h) { return static_cast<Page*>(h); }

  Page* allocate() {
    if (spare.empty()) return new Page;
    Page* p = spare.back();
    spare.pop_back();
    return p;
  }
  void release(Page* p) {
    if (spare.size() < 64) {
      *static_cast<detail::LruHook*>(p) = detail::LruHook{};
      spare.push_back(p);
    } else {
      delete p;
    }
  }
  // Removes an unpinned page from the map and the list and frees it.
  void drop(Page* p) {
    map.erase(keyOf(p->handle, p->offset));
    detail::LruList::unlink(p);
    release(p);
  }
  // Makes room for one more page. Pages whose write-back fails stay (the
  // data must not be lost); the cache then runs over its capacity until a
  // later write succeeds.
  void makeRoom(std::size_t wanted) {
    detail::LruHook* h = lru.back();
    while (map.size() + wanted > capacity && h) {
      Page* p = of(h);
      h = lru.before(h);
      if (writeBackForEviction(p)) drop(p);
    }
  }
  void pinPage(Page* p) {
    if (p->pins++ == 0) detail::LruList::unlink(p);
  }
  // Writes pages[0 .. n) (dirty, of one file, at consecutive offsets) with
  // one write; false (all of them still dirty) when it fails.
  bool writeRun(Page* const* pages, std::size_t n) {
    if (n == 1) return writeBack(pages[0]);
    staging.resize(n * kPageSize);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(staging.data() + i * kPageSize, pages[i]->bytes, kPageSize);
    const auto bytes = static_cast<std::uint32_t>(n * kPageSize);
    if (fileio::writeAt(pages[0]->handle, pages[0]->offset, staging.data(), bytes) != bytes) return false;
    for (std::size_t i = 0; i < n; ++i) pages[i]->dirty = false;
    return true;
  }
  // Writes back the file's dirty pages in offset order, runs of consecutive
  // pages with one write each.
  bool flush(fileio::Handle h, bool dropUnpinned) {
    std::vector<Page*> pages;
    for (auto& [key, p] : map)
      if (p->handle == h) pages.push_back(p);
    std::sort(pages.begin(), pages.end(),
              [](const Page* a, const Page* b) { return a->offset < b->offset; });
    bool ok = true;
    for (std::size_t i = 0; i < pages.size();) {
      std::size_t n = 1;
      if (pages[i]->dirty)
        while (i + n < pages.size() && n < kMaxBatch && pages[i + n]->dirty &&
               pages[i + n]->offset == pages[i]->offset + n * kPageSize)
          ++n;
      const bool written = writeRun(pages.data() + i, n);
      ok = ok && written;
      if (written && dropUnpinned)
        for (std::size_t k = i; k < i + n; ++k)
          if (pages[k]->pins == 0) drop(pages[k]);
      i += n;
    }
    return ok;
  }
  // Writes back an unpinned dirty page about to be evicted together with
  // the unpinned dirty pages that follow it in the file (a build's pages go
  // out in runs, not one by one). Pinned pages may be in the middle of a
  // change and are left alone.
  bool writeBackForEviction(Page* p) {
    if (!p->dirty) return true;
    Page* run[kMaxBatch];
    std::size_t n = 0;
    run[n++] = p;
    while (n < kMaxBatch) {
      const std::uint64_t next = std::uint64_t{p->offset} + n * kPageSize;
      if (next > UINT32_MAX) break;
      auto it = map.find(keyOf(p->handle, static_cast<std::uint32_t>(next)));
      if (it == map.end() || !it->second->dirty || it->second->pins != 0 || it->second->stale) break;
      run[n++] = it->second;
    }
    return writeRun(run, n);
  }
  void discard(fileio::Handle h) {
    for (auto it = map.begin(); it != map.end();) {
      Page* p = it->second;
      if (p->handle != h) {
        ++it;
        continue;
      }
      it = map.erase(it);
      if (p->pins == 0) {
        detail::LruList::unlink(p);
        release(p);
      } else {
        p->stale = true;
      }
    }
  }
  static void onClose(void* context, fileio::Handle h) {
    auto* self = static_cast<Impl*>(context);
    (void)self->flush(h, true);
    self->discard(h);
  }
};

PageCache::PageCache(std::size_t capacityPages) : impl_(new Impl(capacityPages)) {
  fileio::addCloseHook(&Impl::onClose, impl_);
}

PageCache::~PageCache() {
  fileio::removeCloseHook(&Impl::onClose, impl_);
  for (auto& [key, p] : impl_->map) {
    (void)writeBack(p);
    delete p;
  }
  for (Page* p : impl_->spare) delete p;
  delete impl_;
}

PageCache::Page* PageCache::read(fileio::Handle h, std::uint32_t offset, bool forUpdate) {
  auto it = impl_->map.find(keyOf(h, offset));
  if (it != impl_->map.end()) {
    Page* p = it->second;
    impl_->pinPage(p);
    if (forUpdate) p->dirty = true;
    return p;
  }
  impl_->makeRoom(1);
  Page* p = impl_->allocate();
  if (fileio::readAt(h, offset, p->bytes, kPageSize) != kPageSize) {
    impl_->release(p);
    return nullptr;
  }
  p->handle = h;
  p->offset = offset;
  p->pins = 1;
  p->dirty = forUpdate;
  p->stale = false;
  impl_->map.emplace(keyOf(h, offset), p);
  return p;
}

PageCache::Page* PageCache::fresh(fileio::Handle h, std::uint32_t offset) {
  Page* p;
  auto it = impl_->map.find(keyOf(h, offset));
  if (it != impl_->map.end()) {
    p = it->second;
    impl_->pinPage(p);
  } else {
    impl_->makeRoom(1);
    p = impl_->allocate();
    p->handle = h;
    p->offset = offset;
    p->pins = 1;
    p->stale = false;
    impl_->map.emplace(keyOf(h, offset), p);
  }
  std::memset(p->bytes, 0, kPageSize);
  p->dirty = true;
  return p;
}

void PageCache::pin(Page* p) { impl_->pinPage(p); }

void PageCache::unpin(Page* p) {
  if (p->pins == 0 || --p->pins > 0) return;
  if (p->stale) {
    impl_->release(p);
    return;
  }
  impl_->lru.pushFront(p);
  impl_->makeRoom(0);
}

void PageCache::markDirty(Page* p) { p->dirty = true; }

std::uint8_t* PageCache::data(Page* p) { return p->bytes; }
std::uint32_t PageCache::offset(const Page* p) { return p->offset; }

bool PageCache::flushFile(fileio::Handle h, bool drop) { return impl_->flush(h, drop); }

bool PageCache::flushPage(fileio::Handle h, std::uint32_t offset) {
  auto it = impl_->map.find(keyOf(h, offset));
  return it == impl_->map.end() || writeBack(it->second);
}

void PageCache::discardFile(fileio::Handle h) { impl_->discard(h); }

void PageCache::noteDirectWrite(fileio::Handle h, std::uint32_t offset, const void* src,
                                std::uint32_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  std::uint64_t end = std::uint64_t{offset} + count;
  std::uint32_t first = offset - offset % kPageSize;
  for (std::uint64_t page = first; page < end; page += kPageSize) {
    auto it = impl_->map.find(keyOf(h, static_cast<std::uint32_t>(page)));
    if (it == impl_->map.end()) continue;
    std::uint64_t from = std::max<std::uint64_t>(page, offset);
    std::uint64_t to = std::min<std::uint64_t>(page + kPageSize, end);
    std::memcpy(it->second->bytes + (from - page), bytes + (from - offset), to - from);
  }
}

std::size_t PageCache::capacity() const { return impl_->capacity; }

void PageCache::setCapacity(std::size_t pages) {
  impl_->capacity = std::max<std::size_t>(pages, 1);
  impl_->makeRoom(0);
}

std::size_t PageCache::size() const { return impl_->map.size(); }

PageCache& PageCache::global() {
  static PageCache cache;
  return cache;
}

}  // namespace orb
