// An open OBX file as the engine sees it: the handle, the mirror of the
// header's first 14 bytes, page access through the host's page cache, page
// allocation and the free list, and the tag directory.
//
// Pages are never kept between calls: each step asks the cache by offset.
// A page that cannot be read (short read, offset outside the file's pages
// in use) is fatal internal error 1010; the operation then fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/io/file_io.h"
#include "host/io/page_cache.h"
#include "host/core/status.h"
#include "index/obx_format.h"

namespace orb::obx {

// Fatal internal error numbers of the engine.
inline constexpr ErrCode kKeyTooLong = 2;  // a key that cannot be packed in 255 bytes
inline constexpr int kFatalPageRead = 1010;
inline constexpr int kFatalTreeUpdate = 1210;
inline constexpr int kFatalKeyEval = 1240;
inline constexpr int kFatalMissingPage = 11004;

// Open-time sub-codes.
inline constexpr std::uint16_t kSubCorrupt = 602;
inline constexpr std::uint16_t kSubBadExpression = 610;
inline constexpr std::uint16_t kSubReadError = 23;

// A pinned page; unpinned when it goes out of scope.
class PageRef {
 public:
  PageRef() = default;
  PageRef(PageCache* cache, PageCache::Page* page) : cache_(cache), page_(page) {}
  PageRef(PageRef&& o) noexcept : cache_(o.cache_), page_(o.page_) { o.page_ = nullptr; }
  PageRef& operator=(PageRef&& o) noexcept;
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  ~PageRef() { reset(); }

  explicit operator bool() const { return page_ != nullptr; }
  std::uint8_t* data() const { return PageCache::data(page_); }
  std::uint32_t offset() const { return PageCache::offset(page_); }
  void markDirty() { cache_->markDirty(page_); }
  void reset();

 private:
  PageCache* cache_ = nullptr;
  PageCache::Page* page_ = nullptr;
};

struct DirEntry {
  std::string name;           // upper case, at most 10 characters
  std::uint32_t headerPage = 0;
};

// Bytes 0..13 of a tag header page.
struct TagHeader {
  std::uint8_t signature = kSignature;
  std::uint8_t flags = 0;
  std::uint32_t root = 0;
  std::uint16_t keyType = 0;
  std::uint16_t keyLength = 0;
  std::uint16_t unique = 0;
  void store(std::uint8_t* page) const;
  void load(const std::uint8_t* page);
};

class IndexFile {
 public:
  explicit IndexFile(fileio::Handle h, PageCache& cache = PageCache::global()) : h_(h), cache_(&cache) {}

  fileio::Handle handle() const { return h_; }
  PageCache& cache() const { return *cache_; }

  // Header mirror.
  std::uint16_t tagCount() const { return get16(hdr_ + kHdrTagCount); }
  std::uint16_t changeCounter() const { return get16(hdr_ + kHdrCounter); }
  std::uint32_t freeList() const { return get32(hdr_ + kHdrFreeList); }
  std::uint32_t nextPage() const { return get32(hdr_ + kHdrNextPage); }
  void setTagCount(std::uint16_t n) { put16(hdr_ + kHdrTagCount, n); headerChanged_ = true; }
  void setChangeCounter(std::uint16_t n) { put16(hdr_ + kHdrCounter, n); }
  void setFreeList(std::uint32_t off) { put32(hdr_ + kHdrFreeList, off); headerChanged_ = true; }
  void setNextPage(std::uint32_t off) { put32(hdr_ + kHdrNextPage, off); headerChanged_ = true; }
  const std::uint8_t* headerBytes() const { return hdr_; }
  std::uint8_t* mutableHeaderBytes() { return hdr_; }
  bool headerChanged() const { return headerChanged_; }
  void clearHeaderChanged() { headerChanged_ = false; }

  // Initialises the mirror for a new file (signature, no tags, counter 0,
  // no free pages, next page 1024) and writes page 0 through the cache.
  [[nodiscard]] ErrCode initNew();
  // Checks the file length and page 0 and loads the mirror. 0, or the
  // sub-code of the failure (602 corrupt, 23 unreadable).
  [[nodiscard]] std::uint16_t load();
  // Reads bytes 4..13 from the file into the mirror (the shared protocol).
  [[nodiscard]] bool reloadCounters();
  // Writes the 14 header bytes to offset 0, or bytes 4..13 to offset 4.
  [[nodiscard]] bool writeHeader();
  [[nodiscard]] bool writeCounters();

  // A page in use (offset plausible, read whole), pinned; empty on failure
  // after fatal internal error 1010.
  PageRef page(std::uint32_t off, bool forUpdate = false);
  // Page 0 (the header and directory).
  PageRef headerPage(bool forUpdate = false);
  // A zeroed page for appending at `off` (no plausibility check).
  PageRef fresh(std::uint32_t off);

  // Takes a page from the free list or appends one; the page is zeroed.
  PageRef allocate();
  // Puts the page at the head of the free list.
  [[nodiscard]] ErrCode release(std::uint32_t off);

  // Tag directory (page 0).
  [[nodiscard]] bool directory(std::vector<DirEntry>& out);
  [[nodiscard]] ErrCode writeDirectory(const std::vector<DirEntry>& dir);

  // Reads a tag header page: 0, or 602 (no signature, bad key length) or
  // 23 (unreadable). The texts are cut at their terminator.
  [[nodiscard]] std::uint16_t loadTag(std::uint32_t headerPage, TagHeader& out, std::string* keyText,
                                      std::string* forText);
  // Writes a whole tag header page: bytes 0..13, the key text at 14 and the
  // FOR text at 270 (cut to 255 and 753 characters).
  [[nodiscard]] ErrCode writeTag(std::uint32_t headerPage, const TagHeader& h, const std::string& keyText,
                                 const std::string& forText);

  // Writes back changed pages; with drop, forgets them.
  [[nodiscard]] bool flush(bool drop);

  // Bumped whenever this process takes a page for update, appends, frees or
  // allocates one: what was derived from the pages (key counts) is stale
  // once it moved, as it is when the change counter moved.
  std::uint64_t generation() const { return generation_; }

 private:
  fileio::Handle h_;
  std::uint64_t generation_ = 0;
  PageCache* cache_;
  std::uint8_t hdr_[kHdrSize] = {};
  bool headerChanged_ = false;
};

}  // namespace orb::obx
