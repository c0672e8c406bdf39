/*
 * Converts between full keys and the packed entries of a leaf, where an entry holds a record
 * number, its own length, the count of bytes shared with the key before it, and a compressed tail.
 * Because of that count, entries can only be unpacked in order, with one key buffer carried from
 * entry to entry. encodeRun and writeLeaf build leaves through packAfter; decodeLeaf reverses this
 * through unpackEntry into a KeyList. Both directions must be given the same predecessor and fill
 * byte, or the keys come out different.
 */
#include "index/leaf_codec.h"

#include <bit>
#include <cstring>

#include "index/obx_format.h"

namespace orb::obx {

std::uint32_t sharedPrefix(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t L) {
  std::uint32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time; the lowest set byte of the difference is the
    // first that differs.
    for (; i + 8 <= L; i += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      // If the lowest set bit of x ^ y is bit 26, 26 / 8 = 3, so i + 3 bytes are shared.
      if (x != y) return i + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (i < L && a[i] == b[i]) ++i;
  return i;
}

std::uint32_t packEntry(std::uint8_t* dst, const std::uint8_t* key, std::uint32_t L, std::uint32_t rec,
                        std::uint8_t w, std::uint32_t p, std::uint8_t fill) {
  dst[0] = static_cast<std::uint8_t>(rec);
  dst[1] = static_cast<std::uint8_t>(rec >> 8);
  if (w == 3) dst[2] = static_cast<std::uint8_t>(rec >> 16);
  // A duplicate has neither prefix byte nor tail; its length alone marks it, 4 at width 3.
  if (p >= L) {
    dst[w] = static_cast<std::uint8_t>(w + 1);
    return w + 1u;
  }
  dst[w + 1] = static_cast<std::uint8_t>(p);
  // The stored part ends after the last non-fill byte past p; when all are
  // fill bytes, the byte after p is kept too.
  std::uint32_t e = 0;
  for (std::uint32_t q = L; q-- > p + 1;) {
    if (key[q] != fill) { e = q + 1; break; }
  }
  // With L = 10, p = 3 and only fill bytes from 4 on, e is 5 and bytes 3 and 4 are stored; with p
  // = 9 it is held to 10. A tail is thus never empty, and peekEntry refuses an entry of length w +
  // 2.
  if (e == 0) e = (p + 2 < L) ? p + 2 : L;
  std::uint32_t o = w + 2u;
  for (std::uint32_t i = p; i < e;) {
    std::uint8_t c = key[i];
    if (o > kMaxEntryLength) return 0;  // cannot be stored anyway
    // Escape bytes are written one by one even when they repeat, as unpackEntry refuses a run of
    // them.
    if (c == kEscape) {
      dst[o++] = kEscape;
      dst[o++] = 0x01;
      ++i;
      continue;
    }
    std::uint32_t r = 1;
    while (i + r < e && key[i + r] == c && r < 255) ++r;
    // A run takes three bytes, so it pays from four on: five blanks become escape, 5, blank. The
    // cap of 255 keeps the count in one byte.
    if (r >= 4) {
      dst[o++] = kEscape;
      dst[o++] = static_cast<std::uint8_t>(r);
      dst[o++] = c;
      i += r;
    } else {
      dst[o++] = c;
      ++i;
    }
  }
  if (o > kMaxEntryLength) return 0;
  dst[w] = static_cast<std::uint8_t>(o);
  return o;
}

std::uint32_t packAfter(std::uint8_t* dst, const std::uint8_t* pred, const std::uint8_t* key, std::uint32_t L,
                        std::uint32_t rec, std::uint8_t w, std::uint8_t fill) {
  return packEntry(dst, key, L, rec, w, pred ? sharedPrefix(pred, key, L) : 0, fill);
}

bool unpackEntry(const std::uint8_t* e, const std::uint8_t* end, std::uint8_t w, std::uint32_t L,
                 std::uint8_t fill, std::uint8_t* key, EntryInfo* info) {
  if (!peekEntry(e, end, w, L, info)) return false;
  // `key` still holds the predecessor, which is the duplicate's key as well.
  if (info->duplicate) return true;
  std::uint32_t pos = info->prefix;
  const std::uint8_t* t = e + w + 2;
  const std::uint8_t* tend = e + info->length;
  while (t < tend) {
    std::uint8_t c = *t++;
    if (c != kEscape) {
      if (pos >= L) return false;
      key[pos++] = c;
      continue;
    }
    if (t >= tend) return false;
    std::uint8_t r = *t++;
    if (r == 0x01) {
      if (pos >= L) return false;
      key[pos++] = kEscape;
      continue;
    }
    // packEntry writes no run shorter than 4, so any such count other than the 1 handled above is
    // malformed.
    if (r < 4 || t >= tend) return false;
    std::uint8_t v = *t++;
    if (v == kEscape || pos + r > L) return false;
    std::memset(key + pos, v, r);
    pos += r;
  }
  // Restores the trailing fill bytes that packEntry left out.
  if (pos < L) std::memset(key + pos, fill, L - pos);
  return true;
}

// Prefix counts and tails do not depend on the width, so they are copied as they are; the record
// number gains a zero high byte. Stops at the first entry that is too short or runs past `length`.
// `dst` must not overlap `src`, since the output gets ahead of the input.
std::uint32_t widenEntries(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst) {
  std::uint32_t i = 0, o = 0;
  while (i + 3 <= length) {
    std::uint32_t len = src[i + 2];
    if (len < 3 || i + len > length) break;
    dst[o] = src[i];
    dst[o + 1] = src[i + 1];
    dst[o + 2] = 0;
    dst[o + 3] = static_cast<std::uint8_t>(len + 1);
    std::memcpy(dst + o + 4, src + i + 3, len - 3);
    i += len;
    o += len + 1;
  }
  return o;
}

void KeyList::push(const std::uint8_t* key, std::uint32_t rec) {
  // `key` must not point into this list, because the vector cannot insert a range of its own
  // elements.
  keys_.insert(keys_.end(), key, key + L_);
  recs_.push_back(rec);
}
void KeyList::insert(std::size_t i, const std::uint8_t* key, std::uint32_t rec) {
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(i * L_), key, key + L_);
  recs_.insert(recs_.begin() + static_cast<std::ptrdiff_t>(i), rec);
}
void KeyList::erase(std::size_t i) {
  auto at = keys_.begin() + static_cast<std::ptrdiff_t>(i * L_);
  keys_.erase(at, at + L_);
  recs_.erase(recs_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool decodeLeaf(const std::uint8_t* page, std::uint32_t L, std::uint8_t fill, const std::uint8_t* pred,
                KeyList& out) {
  out.clear();
  if (!(page[0] & kPageLeaf)) return false;
  std::uint8_t w = page[kLfWidth];
  std::uint32_t count = get16(page + kLfCount), used = get16(page + kLfUsedEnd);
  if ((w != 2 && w != 3) || used < kLfEntries || used > kPage) return false;
  std::uint8_t key[kMaxKeyLength];
  // L must not exceed kMaxKeyLength, the size of the buffer. On failure `out` keeps the entries
  // decoded so far.
  if (pred) std::memcpy(key, pred, L); else std::memset(key, 0, L);
  const std::uint8_t* e = page + kLfEntries;
  const std::uint8_t* end = page + used;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    EntryInfo info;
    if (!unpackEntry(e, end, w, L, fill, key, &info)) return false;
    out.push(key, info.record);
    e += info.length;
  }
  return e == end;
}

bool encodeRun(const KeyList& keys, std::size_t from, std::size_t to, const std::uint8_t* pred,
               std::uint8_t w, std::uint8_t fill, std::vector<std::uint8_t>& out,
               std::vector<std::uint16_t>& lengths) {
  const std::uint32_t L = keys.keyLength();
  std::uint8_t buf[kMaxEntryLength + 8 + 2 * kMaxKeyLength];
  for (std::size_t i = from; i < to; ++i) {
    // Only the first key is packed against `pred`; later ones use their neighbour in the list.
    // After a failure, `out` and `lengths` keep what was already appended.
    const std::uint8_t* before = i == from ? pred : keys.key(i - 1);
    std::uint32_t n = packAfter(buf, before, keys.key(i), L, keys.record(i), w, fill);
    if (n == 0) return false;
    out.insert(out.end(), buf, buf + n);
    lengths.push_back(static_cast<std::uint16_t>(n));
  }
  return true;
}

bool writeLeaf(std::uint8_t* page, std::uint8_t flags, const KeyList& keys, std::size_t from, std::size_t to,
               const std::uint8_t* pred, std::uint8_t w, std::uint8_t fill) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> lengths;
  // Packing into a side buffer first is what leaves the page untouched on failure.
  if (!encodeRun(keys, from, to, pred, w, fill, bytes, lengths)) return false;
  if (bytes.size() > kLfArea) return false;
  std::memset(page, 0, kPage);
  page[0] = flags;
  page[kLfWidth] = w;
  put16(page + kLfCount, static_cast<std::uint32_t>(to - from));
  put16(page + kLfUsedEnd, static_cast<std::uint32_t>(kLfEntries + bytes.size()));
  if (!bytes.empty()) std::memcpy(page + kLfEntries, bytes.data(), bytes.size());
  return true;
}

bool keyFits(const std::uint8_t* key, std::uint32_t L, std::uint8_t fill) {
  // The quick test spares most work; other keys get a trial packing with prefix 0. The record
  // number 0 is only a filler, as its value does not affect the length.
  if (L <= kMaxCreatedKeyLength && !std::memchr(key, 0xFF, L)) return true;
  std::uint8_t entry[kMaxEntryLength + 8 + 2 * kMaxKeyLength];
  return packEntry(entry, key, L, 0, 3, 0, fill) != 0;
}

}  // namespace orb::obx
