/*
 * Checks a whole index file and collects the faults it finds, going on to the next tag after a bad
 * one. run() tests the header and directory, then loads each tag header, resets the per-tag state
 * and starts walk(), which recurses through the tree in key order and hands each pair to emit().
 * Tag headers, tree pages and free pages all pass through read(), whose seen_ set spans the whole
 * file.
 */
#include "index/checker.h"

#include <cstring>
#include <set>

namespace orb::obx {

std::string CheckIssue::text() const {
  std::string s;
  if (!tag.empty()) s += "tag " + tag + " ";
  s += "page " + std::to_string(page) + ": " + message;
  return s;
}

namespace {

class Checker {
 public:
  Checker(IndexFile& f, CheckResult& r) : f_(f), r_(r) {}

  void run(const KeyVerifier& verify);

 private:
  bool fail(std::uint32_t page, std::string msg) {
    r_.issues.push_back({tag_, page, std::move(msg)});
    return false;
  }
  // A page copy, or false (reported) when it cannot be used.
  bool read(std::uint32_t off, std::uint8_t* out, const char* what) {
    if (!plausiblePage(off, end_)) return fail(off, std::string(what) + " offset outside the file's pages");
    // seen_ is kept from tag to tag, so a page shared by two trees, or by a tree and the free
    // list, is reported at its second use.
    if (!seen_.insert(off).second) return fail(off, std::string(what) + " reached twice");
    auto* raw = f_.cache().read(f_.handle(), off, false);
    if (!raw) return fail(off, std::string(what) + " cannot be read");
    // Copying lets the pin go before walk() descends, so the recursion holds no cache pages.
    std::memcpy(out, PageCache::data(raw), kPage);
    f_.cache().unpin(raw);
    return true;
  }
  bool walk(std::uint32_t off, int depth, bool root, CheckedTag& t);
  bool emit(std::uint32_t page, const std::uint8_t* key, std::uint32_t rec, CheckedTag& t);

  IndexFile& f_;
  CheckResult& r_;
  std::string tag_;
  std::uint32_t end_ = 0;
  std::set<std::uint32_t> seen_;
  // Depth of the first leaf met in the current tag, -1 until then.
  int leafDepth_ = -1;
  bool havePrev_ = false;
  std::vector<std::uint8_t> prev_;
  bool unique_ = false;
  std::uint32_t L_ = 0;
  std::uint8_t fill_ = 0;
};

// Receives pairs from leaves and branch entries alike. prev_ must already hold L_ bytes; equal
// neighbours pass unless the tag is unique.
bool Checker::emit(std::uint32_t page, const std::uint8_t* key, std::uint32_t rec, CheckedTag& t) {
  if (rec == 0) return fail(page, "record number 0");
  if (havePrev_) {
    int c = std::memcmp(prev_.data(), key, L_);
    if (c > 0) return fail(page, "keys out of order (record " + std::to_string(rec) + ")");
    if (c == 0 && unique_) return fail(page, "duplicate key in a unique tag (record " + std::to_string(rec) + ")");
  }
  std::memcpy(prev_.data(), key, L_);
  havePrev_ = true;
  t.keys.push(key, rec);
  return true;
}

// Returns false at the first fault, and each caller passes that up, so the rest of the tag is
// skipped. The root has depth 0, so depths 0 to 19 are accepted.
bool Checker::walk(std::uint32_t off, int depth, bool root, CheckedTag& t) {
  if (depth >= 20) return fail(off, "tree deeper than 20 levels");
  std::uint8_t page[kPage];
  if (!read(off, page, "tree page")) return false;
  std::uint8_t flags = page[0];
  if ((flags & ~(kPageRoot | kPageLeaf)) != 0) return fail(off, "bad page flags");
  if (((flags & kPageRoot) != 0) != root) return fail(off, root ? "root page without root flag" : "root flag below the root");
  if (flags & kPageLeaf) {
    if (leafDepth_ < 0) leafDepth_ = depth;
    else if (leafDepth_ != depth) return fail(off, "leaves at different depths");
    std::uint8_t w = page[kLfWidth];
    std::uint32_t count = get16(page + kLfCount), used = get16(page + kLfUsedEnd);
    if (w != 2 && w != 3) return fail(off, "bad record-number width " + std::to_string(w));
    if (used < kLfEntries || used > kPage) return fail(off, "used end " + std::to_string(used) + " out of range");
    if (count == 0 && !root) return fail(off, "empty leaf below the root");
    std::vector<std::uint8_t> key(L_ + 6, 0);
    // A leaf's first entry is packed against the key before it in the tree, which may be a
    // separator in a branch above. prev_ holds that key.
    if (havePrev_) std::memcpy(key.data(), prev_.data(), L_);
    const std::uint8_t* e = page + kLfEntries;
    const std::uint8_t* end = page + used;
    for (std::uint32_t i = 0; i < count; ++i) {
      EntryInfo info;
      std::string where = "entry " + std::to_string(i + 1) + " at offset " + std::to_string(e - page);
      // Peeking first lets the prefix count be judged before unpackEntry() overwrites the
      // predecessor in `key`.
      if (!peekEntry(e, end, w, L_, &info)) return fail(off, where + ": bad entry length or prefix count");
      if (!havePrev_ && (info.duplicate || info.prefix != 0))
        return fail(off, where + ": first key of the tag shares a prefix with nothing");
      if (!unpackEntry(e, end, w, L_, fill_, key.data(), &info)) return fail(off, where + ": bad packed tail");
      if (!emit(off, key.data(), info.record, t)) return false;
      e += info.length;
    }
    // Catches a count that disagrees with the used end; an empty root leaf must have used ==
    // kLfEntries.
    if (e != end) return fail(off, "used end " + std::to_string(used) + " does not end the last entry");
    return true;
  }
  std::uint32_t n = get16(page + kBrCount);
  // An entry is a 4-byte child offset, a 4-byte record number and the key: with L_ = 10 it takes
  // 18 bytes.
  const std::uint32_t esz = L_ + 8;
  if (n * esz > kPage - kBrEntries) return fail(off, "branch entry count " + std::to_string(n) + " too large");
  // n entries have n + 1 children. The first child precedes all separators; each separator is then
  // emitted as a pair, followed by its own child, which keeps the pairs in key order.
  if (!walk(get32(page + kBrFirstChild), depth + 1, false, t)) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* e = page + kBrEntries + i * esz;
    if (!emit(off, e + 8, get32(e + 4), t)) return false;
    if (!walk(get32(e), depth + 1, false, t)) return false;
  }
  return true;
}

void Checker::run(const KeyVerifier& verify) {
  std::int64_t size = fileio::size(f_.handle());
  if (size < static_cast<std::int64_t>(kPage) || size % kPage != 0) {
    fail(0, "file length " + std::to_string(size) + " is not a positive multiple of 1024");
    return;
  }
  auto* raw = f_.cache().read(f_.handle(), 0, false);
  if (!raw) { fail(0, "header cannot be read"); return; }
  std::uint8_t hdr[kPage];
  std::memcpy(hdr, PageCache::data(raw), kPage);
  f_.cache().unpin(raw);
  if (!((hdr[0] & kSignature) == kSignature || get16(hdr) == 0)) { fail(0, "bad file signature"); return; }
  std::uint32_t tags = get16(hdr + kHdrTagCount);
  end_ = get32(hdr + kHdrNextPage);
  if (tags > kMaxTags) { fail(0, "tag count " + std::to_string(tags) + " above 50"); return; }
  if (end_ < kPage || end_ % kPage != 0 || end_ > static_cast<std::uint64_t>(size)) {
    fail(0, "next page " + std::to_string(end_) + " outside the file");
    return;
  }
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < tags; ++i) {
    const std::uint8_t* d = hdr + kDirectory + i * kDirEntrySize;
    tag_.clear();
    // Byte 10 must be the terminator because the name is next read as a C string, so names have at
    // most 10 characters.
    if (d[10] != 0 || d[0] == 0) { fail(0, "directory entry " + std::to_string(i + 1) + " has a bad name"); continue; }
    tag_ = reinterpret_cast<const char*>(d);
    if (!names.insert(tag_).second) { fail(0, "tag name appears twice"); continue; }
    CheckedTag t;
    t.name = tag_;
    t.headerPage = get32(d + kDirHeaderPage);
    std::uint8_t th[kPage];
    if (!read(t.headerPage, th, "tag header")) continue;
    if ((th[0] & kSignature) != kSignature) { fail(t.headerPage, "tag header without signature"); continue; }
    t.header.load(th);
    L_ = t.header.keyLength;
    t.keys = KeyList(L_);
    std::uint16_t kt = t.header.keyType;
    if (L_ < 1 || L_ > kMaxKeyLength) { fail(t.headerPage, "key length " + std::to_string(L_) + " out of range"); continue; }
    if (!knownKeyType(kt)) {
      fail(t.headerPage, "unknown key type " + std::to_string(kt));
      continue;
    }
    if (!std::memchr(th + kTagKeyText, 0, kTagKeyTextSize) || !std::memchr(th + kTagForText, 0, kTagForTextSize)) {
      fail(t.headerPage, "expression text not terminated");
      continue;
    }
    t.keyText = reinterpret_cast<const char*>(th + kTagKeyText);
    t.forText = reinterpret_cast<const char*>(th + kTagForText);
    unique_ = t.header.unique != 0;
    fill_ = fillFor(kt);
    // walk() relies on this reset: without it the tag's first key would be compared with the
    // previous tag's last.
    prev_.assign(L_, 0);
    havePrev_ = false;
    leafDepth_ = -1;
    if (!walk(t.header.root, 0, true, t)) continue;
    if (verify) {
      std::string m = verify(t);
      if (!m.empty()) { fail(t.header.root, m); continue; }
    }
    r_.tags.push_back(std::move(t));
  }
  tag_.clear();
  std::uint32_t off = get32(hdr + kHdrFreeList);
  std::uint8_t page[kPage];
  // A list that loops ends here too, since read() refuses an offset it has seen.
  while (off != kNoPage) {
    if (!read(off, page, "free page")) break;
    off = get32(page + kFreeNext);
  }
}

}  // namespace

CheckResult checkIndex(IndexFile& file, const KeyVerifier& verify) {
  CheckResult r;
  Checker(file, r).run(verify);
  return r;
}

}  // namespace orb::obx
