/*
 * Turns (key, record) pairs that arrive in any order into finished index pages. SortedBuild
 * gathers them in batches for the external sort, and its finish feeds the merged stream to
 * TreeBuilder. That class keeps one page buffer per level in stack_: place packs keys into the
 * leaf buffer, and writeOut writes full buffers and passes a separator up. next_ is the offset of
 * the next page to write, from which parents learn where their children lie. The order of calls is
 * start, add for the pairs, then finish, which writes the partly filled buffers from the leaf up.
 */
#include "index/build.h"

#include <cstring>

#include "host/core/error.h"
#include "index/leaf_codec.h"

namespace orb::obx {

TreeBuilder::TreeBuilder(IndexFile& file, std::uint32_t firstPage, std::uint32_t L, std::uint8_t fill,
                         bool unique, std::uint8_t w)
    : file_(&file), L_(L), fill_(fill), unique_(unique), w_(w), fanout_(kBrBuildLimit / (L + 8)),
      next_(firstPage), prev_(L, 0), pending_(L, 0) {}

std::uint8_t* TreeBuilder::level(std::size_t i) {
  while (stack_.size() <= i) stack_.emplace_back(kPage, 0);
  return stack_[i].data();
}

ErrCode TreeBuilder::writePage(std::uint32_t off, const std::uint8_t* bytes) {
  PageRef p = file_->fresh(off);
  if (!p) return kFailure;
  std::memcpy(p.data(), bytes, kPage);
  p.markDirty();
  return kSuccess;
}

// One pair is held back, because place has to know which key is the last. For a unique tag the
// first pair of equal keys stays: of (A,3), (A,7), (B,1) the second is dropped and still reports
// kSuccess.
ErrCode TreeBuilder::add(const std::uint8_t* key, std::uint32_t rec) {
  if (havePending_) {
    if (unique_ && std::memcmp(key, pending_.data(), L_) == 0) return kSuccess;
    if (ErrCode rc = place(pending_.data(), pendingRec_, false)) return rc;
  }
  std::memcpy(pending_.data(), key, L_);
  pendingRec_ = rec;
  havePending_ = true;
  return kSuccess;
}

ErrCode TreeBuilder::place(const std::uint8_t* key, std::uint32_t rec, bool last) {
  std::uint8_t* leaf = level(0);
  if (first_) {
    prev_[0] = static_cast<std::uint8_t>(key[0] + 1);  // so the first key shares nothing
    first_ = false;
  }
  // writeOut clears the buffer, so a used end of 0 marks a leaf not yet begun.
  if (get16(leaf + kLfUsedEnd) == 0) {
    leaf[0] = kPageLeaf;
    leaf[kLfWidth] = w_;
    put16(leaf + kLfUsedEnd, kLfEntries);
  }
  std::uint8_t entry[kMaxEntryLength + 8 + 2 * kMaxKeyLength];
  std::uint32_t len = packAfter(entry, prev_.data(), key, L_, rec, w_, fill_);
  if (len == 0) return kKeyTooLong;
  std::uint32_t used = get16(leaf + kLfUsedEnd);
  std::uint32_t freeBytes = kPage - used;
  // The leaf closes once fewer than L_ + 8 bytes are free, even if the packed entry would fit:
  // with L_ = 10 and 17 bytes free, a 6-byte entry is not added.
  if (get16(leaf + kLfCount) > 0 && (freeBytes < L_ + 8 || freeBytes < len)) {
    if (!last) {
      if (ErrCode rc = writeOut(key, rec)) return rc;
      // The next leaf's first entry is packed against the separator, which is the predecessor that
      // a descent supplies.
      std::memcpy(prev_.data(), key, L_);
      ++keys_;
      return kSuccess;
    }
    // The last key never becomes a separator: the leaf's last entry does.
    std::uint32_t sepRec = lastEntryRec_;
    // Were the last key made a separator, the leaf to its right would stay empty, which a descent
    // rejects as corrupt. So the previous entry, whose key is still in prev_, is taken out and
    // moves up; keys_ has counted it already.
    put16(leaf + kLfUsedEnd, lastEntryOffset_);
    std::memset(leaf + lastEntryOffset_, 0, used - lastEntryOffset_);
    put16(leaf + kLfCount, get16(leaf + kLfCount) - 1u);
    if (ErrCode rc = writeOut(prev_.data(), sepRec)) return rc;
    leaf = level(0);
    leaf[0] = kPageLeaf;
    leaf[kLfWidth] = w_;
    put16(leaf + kLfUsedEnd, kLfEntries);
    len = packAfter(entry, prev_.data(), key, L_, rec, w_, fill_);
    used = kLfEntries;
  }
  std::memcpy(leaf + used, entry, len);
  lastEntryOffset_ = used;
  lastEntryRec_ = rec;
  put16(leaf + kLfUsedEnd, used + len);
  put16(leaf + kLfCount, get16(leaf + kLfCount) + 1u);
  std::memcpy(prev_.data(), key, L_);
  ++keys_;
  return kSuccess;
}

ErrCode TreeBuilder::writeOut(const std::uint8_t* sep, std::uint32_t sepRec) {
  std::uint8_t* leaf = level(0);
  std::uint32_t off = next_;
  if (ErrCode rc = writePage(off, leaf)) return rc;
  std::memset(leaf, 0, kPage);
  const std::uint32_t esz = L_ + 8;
  std::size_t i = 1;
  // A full branch is written and the separator moves one level up. With fanout_ = 3, closing the
  // fourth leaf writes the branch with its 3 keys, and the fourth separator goes to level 2.
  for (;;) {
    std::uint8_t* b = level(i);
    if (i == 1) b[kLfWidth] = 4;
    std::uint32_t n = get16(b + kBrCount);
    if (n == 0) put32(b + kBrFirstChild, off);
    else if (i > 1) put32(b + kBrEntries + (n - 1) * esz, off);
    next_ += kPage;
    if (n < fanout_) break;
    off = next_;
    if (ErrCode rc = writePage(off, b)) return rc;
    std::memset(b, 0, kPage);
    ++i;
  }
  std::uint8_t* b = level(i);
  std::uint32_t n = get16(b + kBrCount);
  std::uint8_t* e = b + kBrEntries + n * esz;
  // The child right of the separator is set to the next page. On level 1 that is the next leaf;
  // higher up it is a placeholder, replaced when the child branch is written.
  put32(e, next_);
  put32(e + 4, sepRec);
  std::memcpy(e + 8, sep, L_);
  put16(b + kBrCount, n + 1);
  if (i > highest_) highest_ = i;
  return kSuccess;
}

ErrCode TreeBuilder::finish(std::uint32_t* root, std::uint32_t* next) {
  if (havePending_) {
    havePending_ = false;
    if (ErrCode rc = place(pending_.data(), pendingRec_, true)) return rc;
  }
  if (keys_ == 0) {
    std::uint8_t page[kPage] = {};
    page[0] = kPageRoot | kPageLeaf;
    page[kLfWidth] = w_;
    put16(page + kLfUsedEnd, kLfEntries);
    if (ErrCode rc = writePage(next_, page)) return rc;
    *root = next_;
    *next = next_ += kPage;
    return kSuccess;
  }
  std::uint8_t* leaf = level(0);
  leaf[0] = highest_ == 0 ? (kPageRoot | kPageLeaf) : kPageLeaf;
  const std::uint32_t esz = L_ + 8;
  for (std::size_t i = 0;; ++i) {
    std::uint32_t off = next_;
    if (ErrCode rc = writePage(off, level(i))) return rc;
    if (i == highest_) {
      *root = off;
      *next = next_ += kPage;
      return kSuccess;
    }
    std::uint8_t* parent = level(i + 1);
    std::uint32_t n = get16(parent + kBrCount);
    if (n == 0) put32(parent + kBrFirstChild, off);
    else put32(parent + kBrEntries + (n - 1) * esz, off);
    if (i + 1 == 1) parent[kLfWidth] = 4;
    next_ += kPage;
    // The root flag has to be in the buffer before the next pass writes that page.
    if (i + 1 == highest_) parent[0] |= kPageRoot;
  }
}

SortedBuild::SortedBuild(IndexFile& file, std::uint32_t firstPage, std::uint32_t L, std::uint8_t fill,
                         bool unique, std::uint8_t w)
    : builder_(file, firstPage, L, fill, unique, w), L_(L) {}

namespace {
constexpr std::size_t kBatch = 2048;

// A sort record is the key followed by the record number most significant
// byte first, so that one unsigned byte comparison of all L + 4 bytes orders
// by (key, record): the sort then takes its plain memcmp path, and for keys
// of up to 4 bytes its 8-byte prefix is the whole record.
void putRecordBe(std::uint8_t* p, std::uint32_t rec) {
  p[0] = static_cast<std::uint8_t>(rec >> 24);
  p[1] = static_cast<std::uint8_t>(rec >> 16);
  p[2] = static_cast<std::uint8_t>(rec >> 8);
  p[3] = static_cast<std::uint8_t>(rec);
}
std::uint32_t getRecordBe(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
}  // namespace

ErrCode SortedBuild::start(std::uint64_t expected, std::size_t budget) {
  std::vector<SortKeyPart> parts{{0, L_ + 4, kSortBytes, false, false}};
  if (!sort_.start(expected, L_ + 4, parts, budget)) {
    fatalInternalError(kFatalSortStart);
    return kFailure;
  }
  batch_.assign(kBatch * (L_ + 4), 0);
  return kSuccess;
}

ErrCode SortedBuild::add(const std::uint8_t* key, std::uint32_t rec) {
  std::uint8_t* r = batch_.data() + batched_ * (L_ + 4);
  std::memcpy(r, key, L_);
  putRecordBe(r + L_, rec);
  ++added_;
  if (++batched_ == kBatch) {
    if (!sort_.add(batch_.data(), batched_)) {
      fatalInternalError(kFatalSortBatch);
      return kFailure;
    }
    batched_ = 0;
  }
  return kSuccess;
}

ErrCode SortedBuild::finish(std::uint32_t* root, std::uint32_t* next) {
  if (batched_ && !sort_.add(batch_.data(), batched_)) {
    fatalInternalError(kFatalSortBatch);
    return kFailure;
  }
  batched_ = 0;
  ErrCode rc = kSuccess;
  // rc tells the builder's failure from the sort's own: if it is still kSuccess, the sort failed
  // and the fatal error is raised. With no pairs the merge is skipped and the builder writes an
  // empty root leaf.
  if (added_ && !sort_.finish([&](const std::uint8_t* r) {
        rc = builder_.add(r, getRecordBe(r + L_));
        return rc == kSuccess;
      })) {
    if (rc == kSuccess) {
      fatalInternalError(kFatalSortMerge);
      rc = kFailure;
    }
  }
  sort_.end();
  if (rc != kSuccess) return rc;
  return builder_.finish(root, next);
}

}  // namespace orb::obx
