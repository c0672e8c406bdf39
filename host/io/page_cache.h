// The index page cache: 1024-byte pages keyed by (file handle, offset).
//
// Invariants:
//  1. A page is in the cache at most once; lookup is constant time (hash map).
//  2. A pinned page (pin count > 0) is never evicted or dropped; its data
//     pointer stays valid until the last unpin.
//  3. A dirty page is written back before it leaves the cache (eviction,
//     flushFile with drop, clear).
//  4. The cache holds at most `capacity` pages unless more are pinned at once;
//     eviction takes the least recently used unpinned page.
// Pages are read with one positioned read; a short read or read error is
// reported to the caller (nullptr) and nothing is cached. A dirty page whose
// write-back fails at eviction stays cached (its bytes are not dropped), so
// the cache may then hold more than `capacity`; flushFile reports the failure.
// Closing a handle through fileio::close writes back and forgets its pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/io/file_io.h"

namespace orb {

inline constexpr std::uint32_t kPageSize = 1024;

class PageCache {
 public:
  struct Page;  // opaque; data() gives the 1024 bytes

  explicit PageCache(std::size_t capacityPages = 4096);
  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // Returns the page pinned once, or nullptr when it cannot be read whole.
  // forUpdate marks it dirty at once.
  [[nodiscard]] Page* read(fileio::Handle h, std::uint32_t offset, bool forUpdate);
  // A zeroed page for `offset` (for a page being appended), pinned and dirty.
  [[nodiscard]] Page* fresh(fileio::Handle h, std::uint32_t offset);
  void pin(Page* p);
  void unpin(Page* p);
  void markDirty(Page* p);

  static std::uint8_t* data(Page* p);
  static std::uint32_t offset(const Page* p);

  // Writes back every dirty page of the file (in offset order); with drop,
  // also removes the file's unpinned pages. Returns false when a write failed.
  [[nodiscard]] bool flushFile(fileio::Handle h, bool drop);
  // Writes back one page when it is cached and dirty (a caller that must
  // order its writes, children before the pages that point at them);
  // false when the write failed.
  [[nodiscard]] bool flushPage(fileio::Handle h, std::uint32_t offset);
  // Forgets the file's pages without writing (after the file was rewritten
  // by someone else). Pinned pages stay but are marked stale.
  void discardFile(fileio::Handle h);
  // Copies bytes written directly to the file (the header fields at offset
  // 0 or 4) into the cached copy, so that a later write-back of that page
  // does not bring the old bytes back. Dirty state is left as it was.
  void noteDirectWrite(fileio::Handle h, std::uint32_t offset, const void* src,
                       std::uint32_t count);

  std::size_t capacity() const;
  void setCapacity(std::size_t pages);
  std::size_t size() const;

  // Process-wide cache used by the index driver.
  static PageCache& global();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace orb
