/*
 * Gives access to the pages of one index file through the shared page cache, with PageRef holding
 * each pin. The leading header bytes live in hdr_, which initNew() or load() must fill first,
 * since the bounds tests, allocate() and release() depend on its next-page offset and free list.
 * Tag headers and the directory are read and written as cached pages, while writeHeader() and
 * writeCounters() write parts of hdr_ straight to the file.
 */
#include "index/obx_file.h"

#include <algorithm>
#include <cstring>

#include "host/core/error.h"

namespace orb::obx {

// Drops its own pin before taking over the other's, and empties the source so that the pin is
// released once. Self-move must be skipped, or reset() would give up the page being kept.
PageRef& PageRef::operator=(PageRef&& o) noexcept {
  if (this != &o) {
    reset();
    cache_ = o.cache_;
    page_ = o.page_;
    o.page_ = nullptr;
  }
  return *this;
}

void PageRef::reset() {
  if (page_) cache_->unpin(page_);
  page_ = nullptr;
}

void TagHeader::store(std::uint8_t* p) const {
  p[0] = signature;
  p[kTagFlags] = flags;
  put32(p + kTagRoot, root);
  put16(p + kTagKeyType, keyType);
  put16(p + kTagKeyLength, keyLength);
  put16(p + kTagUnique, unique);
  put16(p + 12, 0);
}

// Copies the fields unchecked; callers test key length, key type and root themselves.
void TagHeader::load(const std::uint8_t* p) {
  signature = p[0];
  flags = p[kTagFlags];
  root = get32(p + kTagRoot);
  keyType = get16(p + kTagKeyType);
  keyLength = get16(p + kTagKeyLength);
  unique = get16(p + kTagUnique);
}

ErrCode IndexFile::initNew() {
  std::memset(hdr_, 0, sizeof hdr_);
  hdr_[0] = kSignature;
  put32(hdr_ + kHdrFreeList, kNoPage);
  // Page 0 is the header, so the first allocate() returns offset kPage.
  put32(hdr_ + kHdrNextPage, kPage);
  headerChanged_ = true;
  PageRef p = fresh(0);
  if (!p) return kFailure;
  std::memcpy(p.data(), hdr_, kHdrSize);
  p.markDirty();
  return kSuccess;
}

std::uint16_t IndexFile::load() {
  std::int64_t len = fileio::size(h_);
  if (len < static_cast<std::int64_t>(kPage) || len % kPage != 0) return kSubCorrupt;
  auto* raw = cache_->read(h_, 0, false);
  if (!raw) return kSubReadError;
  // The PageRef takes over the pin, so every return below releases it.
  PageRef p(cache_, raw);
  const std::uint8_t* d = p.data();
  bool signed_ok = (d[0] & kSignature) == kSignature || get16(d) == 0;
  if (!signed_ok) return kSubCorrupt;
  std::memcpy(hdr_, d, kHdrSize);
  if (tagCount() > kMaxTags) return kSubCorrupt;
  headerChanged_ = false;
  return 0;
}

bool IndexFile::reloadCounters() {
  std::uint8_t b[10];
  if (fileio::readAt(h_, kHdrCounter, b, sizeof b) != static_cast<std::int64_t>(sizeof b)) return false;
  std::memcpy(hdr_ + kHdrCounter, b, sizeof b);
  return true;
}

bool IndexFile::writeHeader() {
  if (fileio::writeAt(h_, 0, hdr_, kHdrSize) != kHdrSize) return false;
  // The write went past the cache, which has to be told of the new bytes. headerChanged_ is
  // cleared only after success, so a failed write leaves it as it was.
  cache_->noteDirectWrite(h_, 0, hdr_, kHdrSize);
  headerChanged_ = false;
  return true;
}

bool IndexFile::writeCounters() {
  if (fileio::writeAt(h_, kHdrCounter, hdr_ + kHdrCounter, 10) != 10) return false;
  cache_->noteDirectWrite(h_, kHdrCounter, hdr_ + kHdrCounter, 10);
  headerChanged_ = false;
  return true;
}

// An offset out of range and a failed read end alike: a fatal internal error is raised and an
// empty PageRef returned, which callers must test.
PageRef IndexFile::page(std::uint32_t off, bool forUpdate) {
  if (forUpdate) ++generation_;
  PageCache::Page* raw = nullptr;
  if (plausiblePage(off, nextPage())) raw = cache_->read(h_, off, forUpdate);
  if (!raw) {
    fatalInternalError(kFatalPageRead);
    return {};
  }
  return PageRef(cache_, raw);
}

PageRef IndexFile::headerPage(bool forUpdate) {
  auto* raw = cache_->read(h_, 0, forUpdate);
  if (!raw) {
    fatalInternalError(kFatalPageRead);
    return {};
  }
  return PageRef(cache_, raw);
}

PageRef IndexFile::fresh(std::uint32_t off) {
  ++generation_;
  auto* raw = cache_->fresh(h_, off);
  if (!raw) {
    fatalInternalError(kFatalPageRead);
    return {};
  }
  return PageRef(cache_, raw);
}

namespace {
// Zero but for the link at kFreeNext: no page in use looks like this (tag
// headers carry the signature, leaves their flags, branches their count).
bool looksFree(const std::uint8_t* d) {
  for (std::uint32_t i = 0; i < kPage; ++i)
    if (d[i] != 0 && (i < kFreeNext || i >= kFreeNext + 4)) return false;
  return true;
}
}  // namespace

// Reuses the head of the free list, else appends. With an empty list and next page 4096 it returns
// 4096 and moves next page to 5120. It reads the head through the cache directly, because page()
// would raise a fatal error for a damaged list.
PageRef IndexFile::allocate() {
  ++generation_;
  std::uint32_t head = freeList();
  if (head != kNoPage) {
    PageCache::Page* raw = plausiblePage(head, nextPage()) ? cache_->read(h_, head, false) : nullptr;
    // A page is taken from the list only when it reads as free (released
    // pages hold their link alone): a damaged list that names a page in use
    // must not hand it out a second time.
    if (raw && looksFree(PageCache::data(raw))) {
      PageRef p(cache_, raw);
      p.markDirty();
      // The link must be read before the page is zeroed.
      setFreeList(get32(p.data() + kFreeNext));
      std::memset(p.data(), 0, kPage);
      return p;
    }
    if (raw) cache_->unpin(raw);
    setFreeList(kNoPage);  // unreadable or damaged list: forget it, append instead
  }
  std::uint32_t off = nextPage();
  setNextPage(off + kPage);
  return fresh(off);
}

// Puts the page at the head of the list, so the page released last is reused first. Clearing all
// but the link is what lets looksFree() accept it later. The page must no longer be in use.
ErrCode IndexFile::release(std::uint32_t off) {
  ++generation_;
  PageRef p = page(off, true);
  if (!p) return kFailure;
  std::memset(p.data(), 0, kPage);
  put32(p.data() + kFreeNext, freeList());
  setFreeList(off);
  return kSuccess;
}

bool IndexFile::directory(std::vector<DirEntry>& out) {
  out.clear();
  PageRef p = headerPage();
  if (!p) return false;
  std::uint16_t n = tagCount();
  if (n > kMaxTags) return false;
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint8_t* e = p.data() + kDirectory + i * kDirEntrySize;
    std::size_t len = 0;
    while (len < kDirNameSize - 1 && e[len]) ++len;
    out.push_back({std::string(reinterpret_cast<const char*>(e), len), get32(e + kDirHeaderPage)});
  }
  return true;
}

ErrCode IndexFile::writeDirectory(const std::vector<DirEntry>& dir) {
  if (dir.size() > kMaxTags) return kFailure;
  PageRef p = headerPage(true);
  if (!p) return kFailure;
  // The count goes into hdr_ first, because hdr_ is copied over the page's header bytes at the
  // end.
  setTagCount(static_cast<std::uint16_t>(dir.size()));
  std::uint8_t* d = p.data();
  // Clearing the whole area removes dropped tags and leaves a zero after each name.
  std::memset(d + kDirectory, 0, kPage - kDirectory);
  for (std::size_t i = 0; i < dir.size(); ++i) {
    std::uint8_t* e = d + kDirectory + i * kDirEntrySize;
    std::size_t len = dir[i].name.size() < kDirNameSize - 1 ? dir[i].name.size() : kDirNameSize - 1;
    std::memcpy(e, dir[i].name.data(), len);
    put32(e + kDirHeaderPage, dir[i].headerPage);
  }
  std::memcpy(d, hdr_, kHdrSize);
  return kSuccess;
}

std::uint16_t IndexFile::loadTag(std::uint32_t headerPage, TagHeader& out, std::string* keyText,
                                 std::string* forText) {
  // Avoids page(), so a bad offset yields a sub-code instead of a fatal error.
  PageCache::Page* raw = plausiblePage(headerPage, nextPage()) ? cache_->read(h_, headerPage, false) : nullptr;
  if (!raw) return kSubReadError;
  PageRef p(cache_, raw);
  const std::uint8_t* d = p.data();
  if ((d[0] & kSignature) != kSignature) return kSubCorrupt;
  out.load(d);
  // `out` is already filled here, so it may be used only when the result is 0.
  if (out.keyLength < 1 || out.keyLength > kMaxKeyLength || !knownKeyType(out.keyType) ||
      !plausiblePage(out.root, nextPage()))
    return kSubCorrupt;
  auto text = [&](std::uint32_t at, std::uint32_t size) {
    const char* s = reinterpret_cast<const char*>(d + at);
    return std::string(s, strnlen(s, size - 1));
  };
  if (keyText) *keyText = text(kTagKeyText, kTagKeyTextSize);
  if (forText) *forText = text(kTagForText, kTagForTextSize);
  return 0;
}

ErrCode IndexFile::writeTag(std::uint32_t headerPage, const TagHeader& h, const std::string& keyText,
                            const std::string& forText) {
  PageRef p = fresh(headerPage);
  if (!p) return kFailure;
  std::uint8_t* d = p.data();
  // Zeroing first gives both texts their terminator, since each is cut to one byte less than its
  // field.
  std::memset(d, 0, kPage);
  h.store(d);
  std::memcpy(d + kTagKeyText, keyText.data(), std::min<std::size_t>(keyText.size(), kTagKeyTextSize - 1));
  std::memcpy(d + kTagForText, forText.data(), std::min<std::size_t>(forText.size(), kTagForTextSize - 1));
  p.markDirty();
  return kSuccess;
}

// Covers cached pages only; changes held just in hdr_ need writeHeader().
bool IndexFile::flush(bool drop) { return cache_->flushFile(h_, drop); }

}  // namespace orb::obx
