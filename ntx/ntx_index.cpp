/*
 * Encodes values as fixed-length key bytes and moves a whole index between its file and a list of
 * entries in memory. Reading loads the file at once, checks the header, walks the tree in key
 * order while testing each page, then follows the free list. Writing picks the lowest tree height
 * that holds the entries and builds the pages bottom-up in one buffer before a single write. The
 * two directions meet in the image: its key length fixes the items per page, and so the page
 * layout, on both sides.
 */
#include "ntx/ntx_index.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "driver/dbf_format.h"
#include "host/core/text.h"

namespace orb::ntx {

namespace {

using driver::getU16;
using driver::getU32;
using driver::putU16;
using driver::putU32;

// Bounds the recursion of the tree walk. Even 250-byte keys leave M = 1022/260 - 1 = 2, so
// branches still fan out, and a file within 32-bit offsets has at most 2^22 pages; a sound tree
// stays well below 32 levels.
constexpr int kMaxDepth = 32;

}  // namespace

KeyShape shapeOf(const Value& v) {
  switch (v.type()) {
    case ItemType::kCharacter:
    case ItemType::kMemo:
      // Clamped because the length is 16 bits wide: a text of 65,536 bytes would otherwise wrap to
      // 0. The 250-byte key limit is not applied here.
      return {static_cast<std::uint16_t>(std::min<std::size_t>(v.asString().size(), 0xFFFF)), 0};
    case ItemType::kInteger:
    case ItemType::kDouble: {
      std::uint16_t w = v.width() ? v.width() : 10;
      std::uint16_t d = v.decimals();
      // Leaves room for one digit and the point before the decimals: width 3 with 2 decimals
      // becomes 4, enough for "0.00".
      if (d && w < d + 2) w = static_cast<std::uint16_t>(d + 2);
      return {w, d};
    }
    case ItemType::kDate: return {8, 0};
    case ItemType::kLogical: return {1, 0};
    default: return {};
  }
}

// Returns false when the value makes no key of this length. `compare`, when given, receives how
// many leading bytes come from the value: "SM" in a 20-byte key gives 2, though the key is
// blank-padded to 20. For other types it is the full length.
bool encodeKey(const Value& v, std::uint16_t length, std::uint16_t decimals, std::string& out,
               std::uint32_t* compare) {
  out.assign(length, ' ');
  if (compare) *compare = length;
  switch (v.type()) {
    case ItemType::kCharacter:
    case ItemType::kMemo: {
      const std::string& s = v.asString();
      std::memcpy(out.data(), s.data(), std::min<std::size_t>(s.size(), length));
      if (compare) *compare = static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), length));
      return true;
    }
    case ItemType::kInteger:
    case ItemType::kDouble: {
      const double d = v.asDouble();
      char buf[400];
      std::snprintf(buf, sizeof buf, "%0*.*f", static_cast<int>(length), static_cast<int>(decimals),
                    std::fabs(d));
      std::string text(buf);
      // A number wider than the key keeps its low digits (as STR() would
      // not): keys stay comparable within the width the order was made for.
      if (text.size() > length) text = text.substr(text.size() - length);
      // The sign counts only if a nonzero digit is left after rounding: -0.04 with one decimal
      // prints as zeros and must give the same key as 0.
      const bool negative = d < 0 && std::any_of(text.begin(), text.end(), [](char c) { return c > '0' && c <= '9'; });
      if (negative) {
        // Complementing the digits reverses the order of magnitudes. With length 4 and no
        // decimals, -3 becomes ",996" and -20 becomes ",979", so -20 sorts first; ',' sorts below
        // every digit, which puts both before any positive key.
        for (char& c : text)
          if (c >= '0' && c <= '9') c = static_cast<char>('9' - (c - '0'));
        text[0] = ',';
      }
      std::memcpy(out.data(), text.data(), text.size());
      return true;
    }
    case ItemType::kDate: {
      if (length < 8) return false;
      // An empty date stays blank, and blanks sort before digits, so empty dates come first.
      const std::string digits = v.asDate() ? digitsFromJulian(v.asDate()) : std::string(8, ' ');
      std::memcpy(out.data(), digits.data(), std::min<std::size_t>(digits.size(), 8));
      return true;
    }
    case ItemType::kLogical:
      out[0] = v.asLogical() ? 'T' : 'F';
      return true;
    default:
      return false;
  }
}

// On false, `problem` holds the first fault found and the image may be partly filled, so its
// contents must not be used. Free list damage does not fail the read; it is left in the image as
// text.
bool readIndex(fileio::Handle h, IndexImage& image, std::string* problem) {
  auto fail = [&](const std::string& why) {
    if (problem) *problem = why;
    return false;
  };
  const std::int64_t size = fileio::size(h);
  if (size < static_cast<std::int64_t>(kPageSize)) return fail("file shorter than its header");
  if (size > (std::int64_t{1} << 32)) return fail("file larger than its page offsets reach");
  std::vector<std::uint8_t> file(static_cast<std::size_t>(size));
  if (fileio::readAt(h, 0, file.data(), static_cast<std::uint32_t>(size)) != size) return fail("read error");
  const std::uint8_t* hdr = file.data();
  if (getU16(hdr + kHdrSignature) != kSignature) return fail("not an NTX file (signature)");
  image.version = getU16(hdr + kHdrVersion);
  image.keyLength = getU16(hdr + kHdrKeyLength);
  image.decimals = getU16(hdr + kHdrDecimals);
  image.unique = hdr[kHdrUnique] != 0;
  const std::uint16_t L = image.keyLength;
  if (L == 0 || L > kMaxKeyLength) return fail("key length out of range");
  if (getU16(hdr + kHdrItemSize) != L + 8) return fail("item size does not match the key length");
  const std::uint16_t M = maxItems(L);
  if (getU16(hdr + kHdrMaxItems) != M) return fail("maximum items do not match the key length");
  const char* expr = reinterpret_cast<const char*>(hdr + kHdrExpression);
  // The field is 256 bytes long, so a result of 256 means that no terminating zero was found in
  // it.
  image.keyText.assign(expr, strnlen(expr, kMaxExpression + 1));
  if (image.keyText.size() > kMaxExpression) return fail("key expression not terminated");
  const std::uint32_t root = getU32(hdr + kHdrRoot);

  image.entries.clear();
  // Pages already visited. It stops cycles and pages with two parents, and later shows when the
  // free list runs into the tree.
  std::set<std::uint32_t> seen;
  int leafDepth = -1;
  const std::size_t itemSize = L + 8u;
  // In-order walk; every page is checked before it is used.
  std::function<bool(std::uint32_t, int)> walk = [&](std::uint32_t page, int depth) -> bool {
    if (depth > kMaxDepth) return fail("tree deeper than any index");
    if (page == 0 || page % kPageSize != 0 || page + std::uint64_t{kPageSize} > file.size())
      return fail("page offset " + std::to_string(page) + " outside the file");
    if (!seen.insert(page).second) return fail("page " + std::to_string(page) + " reached twice");
    const std::uint8_t* p = file.data() + page;
    const std::uint16_t n = getU16(p);
    if (n > M) return fail("page " + std::to_string(page) + " holds more items than a page can");
    std::vector<std::uint32_t> slots(n + 1u);
    for (std::uint32_t i = 0; i <= n; ++i) {
      slots[i] = getU16(p + 2 + 2 * i);
      // Slot n carries just the right child, so only its 4 bytes have to fit in the page.
      const std::uint32_t need = i == n ? 4 : static_cast<std::uint32_t>(itemSize);
      if (slots[i] < 2u + 2u * (M + 1u) || slots[i] + need > kPageSize)
        return fail("item offset outside page " + std::to_string(page));
    }
    // Slot 0 decides whether the page is a leaf; the loop below then holds every other slot, the
    // right child included, to the same answer.
    const bool leaf = getU32(p + slots[0] + kItemChild) == 0;
    if (leaf && leafDepth >= 0 && leafDepth != depth) return fail("leaves at different depths");
    if (leaf) leafDepth = depth;
    if (!leaf && n == 0 && depth > 0) return fail("empty branch page " + std::to_string(page));
    for (std::uint32_t i = 0; i <= n; ++i) {
      const std::uint8_t* item = p + slots[i];
      const std::uint32_t child = getU32(item + kItemChild);
      if (leaf != (child == 0)) return fail("page " + std::to_string(page) + " mixes leaf and branch items");
      if (child && !walk(child, depth + 1)) return false;
      if (i == n) break;
      Entry e{std::string(reinterpret_cast<const char*>(item + kItemKey), L), getU32(item + kItemRecord)};
      if (e.record == 0) return fail("record number 0 in page " + std::to_string(page));
      // Comparing with the last entry appended, whichever page it came from, also checks the
      // separators against their subtrees. Equal keys pass.
      if (!image.entries.empty() && e.key < image.entries.back().key)
        return fail("keys out of order in page " + std::to_string(page));
      image.entries.push_back(std::move(e));
    }
    return true;
  };
  if (!walk(root, 0)) return false;
  // The free list, for the checker: the tree's pages are all known now.
  image.freeListDamage.clear();
  for (std::uint32_t page = getU32(hdr + kHdrFree), steps = 0; page != 0; ++steps) {
    const std::string at = "free list: page " + std::to_string(page);
    if (page % kPageSize != 0 || page + std::uint64_t{kPageSize} > file.size()) {
      image.freeListDamage = at + " lies outside the file";
      break;
    }
    if (!seen.insert(page).second) {
      // The first free page can only clash with the tree; a later one may also close a loop in the
      // list itself.
      image.freeListDamage = at + (steps ? " is reached twice or used by the tree" : " is used by the tree");
      break;
    }
    const std::uint8_t* p = file.data() + page;
    if (std::any_of(p + kFreeNext + 4, p + kPageSize, [](std::uint8_t b) { return b != 0; })) {
      image.freeListDamage = at + " is not a free page";
      break;
    }
    page = getU32(p + kFreeNext);
  }
  // Equal keys may come in any record order from another writer; in memory
  // they are ordered by record too.
  std::stable_sort(image.entries.begin(), image.entries.end());
  return true;
}

namespace {

// Writes the entries [lo, hi) as a subtree of the given height (1 = leaf)
// into `file`, appending pages; returns the offset of its root page.
std::uint32_t writeSubtree(std::vector<std::uint8_t>& file, const IndexImage& image, std::size_t lo, std::size_t hi,
                           int height, std::uint16_t M) {
  const std::uint16_t L = image.keyLength;
  const std::size_t itemSize = L + 8u;
  const std::size_t base = 2 + 2 * (M + 1u);
  // Returns an offset, not a pointer, because growing the vector may move the buffer; putItem
  // works out its address anew each time for the same reason.
  auto newPage = [&]() {
    const std::uint32_t at = static_cast<std::uint32_t>(file.size());
    file.resize(file.size() + kPageSize, 0);
    std::uint8_t* p = file.data() + at;
    for (std::uint32_t i = 0; i <= M; ++i) putU16(p + 2 + 2 * i, static_cast<std::uint32_t>(base + i * itemSize));
    return at;
  };
  auto putItem = [&](std::uint32_t page, std::uint32_t slot, std::uint32_t child, const Entry* e) {
    std::uint8_t* item = file.data() + page + base + slot * itemSize;
    putU32(item + kItemChild, child);
    if (e) {
      putU32(item + kItemRecord, e->record);
      std::memcpy(item + kItemKey, e->key.data(), L);
    }
  };
  const std::size_t n = hi - lo;
  if (height == 1) {
    const std::uint32_t page = newPage();
    putU16(file.data() + page, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) putItem(page, static_cast<std::uint32_t>(i), 0, &image.entries[lo + i]);
    return page;
  }
  // Children of height-1 hold at most cap entries each; spread the entries
  // evenly over the fewest children that can hold them.
  std::uint64_t cap = 1;
  // Ends as (M+1)^(height-1) - 1, the most entries a child subtree can hold: 33 for M = 33 and
  // height 2.
  for (int i = 1; i < height; ++i) cap *= M + 1u;
  cap -= 1;
  // Each child but the last is followed by one separator kept in this page, hence n + 1 over cap +
  // 1, rounded up. With 100 entries and cap 33 that is 134 / 34 = 3 children; 2 entries become
  // separators and the other 98 are split 33, 33, 32.
  const std::size_t children = static_cast<std::size_t>((n + 1 + cap) / (cap + 1));
  const std::size_t inChildren = n - (children - 1);
  std::vector<std::uint32_t> childPages;
  std::vector<std::size_t> separators;
  std::size_t at = lo;
  for (std::size_t c = 0; c < children; ++c) {
    const std::size_t count = inChildren / children + (c < inChildren % children ? 1 : 0);
    childPages.push_back(writeSubtree(file, image, at, at + count, height - 1, M));
    at += count;
    // The entry between two children moves up into this page, so `at` steps past it and it is not
    // written twice.
    if (c + 1 < children) separators.push_back(at++);
  }
  const std::uint32_t page = newPage();
  putU16(file.data() + page, static_cast<std::uint32_t>(separators.size()));
  for (std::size_t i = 0; i < separators.size(); ++i)
    putItem(page, static_cast<std::uint32_t>(i), childPages[i], &image.entries[separators[i]]);
  putItem(page, static_cast<std::uint32_t>(separators.size()), childPages.back(), nullptr);
  return page;
}

}  // namespace

// The entries must already be sorted, with keys of at least keyLength bytes: they are laid out in
// list order without a check. The version is written as the image has it, so raising it is up to
// the caller.
bool writeIndex(fileio::Handle h, const IndexImage& image) {
  const std::uint16_t L = image.keyLength;
  const std::uint16_t M = maxItems(L);
  std::vector<std::uint8_t> file(kPageSize, 0);
  int height = 1;
  // Capacity by height for M = 33: 33, 1155, 39303. So 100 entries need height 2, while an empty
  // index keeps height 1 and gets one empty leaf as its root.
  for (std::uint64_t cap = M; cap < image.entries.size(); cap = (cap + 1) * (M + 1u) - 1) ++height;
  const std::uint32_t root = writeSubtree(file, image, 0, image.entries.size(), height, M);
  // Taken only after the tree is built, since adding pages may have moved the buffer.
  std::uint8_t* hdr = file.data();
  putU16(hdr + kHdrSignature, kSignature);
  putU16(hdr + kHdrVersion, image.version);
  putU32(hdr + kHdrRoot, root);
  putU32(hdr + kHdrFree, 0);
  putU16(hdr + kHdrItemSize, L + 8u);
  putU16(hdr + kHdrKeyLength, L);
  putU16(hdr + kHdrDecimals, image.decimals);
  putU16(hdr + kHdrMaxItems, M);
  putU16(hdr + kHdrHalfPage, M / 2u);
  // Copying at most 255 bytes leaves the last byte of the zeroed field as terminator.
  std::memcpy(hdr + kHdrExpression, image.keyText.data(), std::min<std::size_t>(image.keyText.size(), kMaxExpression));
  hdr[kHdrUnique] = image.unique ? 1 : 0;
  if (file.size() > 0xFFFFFFFFu) return false;
  const auto n = static_cast<std::uint32_t>(file.size());
  // Truncating drops the tail of a longer file that was there before.
  return fileio::writeAt(h, 0, file.data(), n) == n && fileio::truncate(h, n);
}

}  // namespace orb::ntx
