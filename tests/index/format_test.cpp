// The OBX bytes: entry packing, key conversion and the layout of a new file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "index/key_codec.h"
#include "index/leaf_codec.h"
#include "index/obx_format.h"

namespace orb::obx {
namespace {

// Compares the bytes that the index code writes with literal expected values, at three levels: a
// packed leaf entry, an encoded key and a whole new file. An entry holds the record number in w
// bytes, low byte first, then the entry's total length, the count of bytes shared with the key
// before it, and the rest of the key without trailing fill. Packed entries are also unpacked again
// over the previous key, as the shared bytes are not stored. Malformed entries, widening of the
// record number and number order have tests of their own.
std::vector<std::uint8_t> padded(const std::string& s, std::size_t L, std::uint8_t fill = ' ') {
  std::vector<std::uint8_t> k(L, fill);
  std::memcpy(k.data(), s.data(), std::min(L, s.size()));
  return k;
}

// A null pred packs the key as the first of a page, with a shared count of 0. The buffer is cut to
// the returned length, so a comparison covers the entry and nothing after it.
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>* pred, const std::vector<std::uint8_t>& key,
                               std::uint32_t rec, std::uint8_t w, std::uint8_t fill = ' ') {
  std::vector<std::uint8_t> out(600);
  std::uint32_t n = packAfter(out.data(), pred ? pred->data() : nullptr, key.data(),
                              static_cast<std::uint32_t>(key.size()), rec, w, fill);
  out.resize(n);
  return out;
}

struct PackCase {
  const char* name;
  std::vector<std::uint8_t> pred;  // empty = no predecessor
  std::vector<std::uint8_t> key;
  // Bytes used for the record number. A duplicate key is stored as just this number and a length
  // byte, so it takes 3 bytes at width 2 and 4 at width 3.
  std::uint8_t w;
  std::vector<std::uint8_t> expect;  // whole entry
};

TEST(EntryPacking, CasesAndRoundTrip) {
  auto smart = padded("SMART", 20), smith = padded("SMITH", 20);
  std::vector<std::uint8_t> a256(256, 'A');
  // A run is written as 0xFF, count, value, and its one-byte count ends at 255. So 256 A's become
  // a run of 255 and one plain A: 4 bytes of head + 3 + 1 = 8.
  std::vector<std::uint8_t> expect256{0x07, 0x00, 8, 0, 0xFF, 0xFF, 'A', 'A'};
  std::vector<std::uint8_t> ff5 = padded("\xFF\xFF\xFF\xFF\xFF", 10);
  // Worked case, SMITH after SMART: record 7 gives 07 00, SM is shared so the count is 2, and ITH
  // is left, which makes 7 bytes in all. The 15 trailing blanks are not stored.
  std::vector<PackCase> cases = {
      {"SMITH after SMART", smart, smith, 2, {0x07, 0x00, 7, 2, 'I', 'T', 'H'}},
      {"duplicate", smith, smith, 2, {0x07, 0x00, 3}},
      {"duplicate width 3", smith, smith, 3, {0x07, 0x00, 0x00, 4}},
      {"first key", {}, smart, 2, {0x07, 0x00, 9, 0, 'S', 'M', 'A', 'R', 'T'}},
      {"run of four", {}, padded("BBBB", 10), 2, {0x07, 0x00, 7, 0, 0xFF, 4, 'B'}},
      {"three literals", {}, padded("BBB", 10), 2, {0x07, 0x00, 7, 0, 'B', 'B', 'B'}},
      {"256 bytes of one value", {}, a256, 2, expect256},
      {"0xFF always escaped", {}, ff5, 2,
       {0x07, 0x00, 14, 0, 0xFF, 1, 0xFF, 1, 0xFF, 1, 0xFF, 1, 0xFF, 1}},
      // Only fill bytes after the shared prefix: the differing byte and one fill byte.
      {"fill after prefix", padded("AB", 10), padded("A", 10), 2, {0x07, 0x00, 6, 1, ' ', ' '}},
      {"differing byte last", padded("ABC", 3), padded("ABD", 3), 2, {0x07, 0x00, 5, 2, 'D'}},
      {"numeric fill", std::vector<std::uint8_t>(8, 0), {0x80, 0x01, 0, 0, 0, 0, 0, 0}, 2,
       {0x07, 0x00, 6, 0, 0x80, 0x01}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill byte is picked by the case's name, so renaming that case would make it run with
    // blanks as fill.
    std::uint8_t fill = std::string(c.name) == "numeric fill" ? 0 : ' ';
    auto got = pack(c.pred.empty() ? nullptr : &c.pred, c.key, 7, c.w, fill);
    EXPECT_EQ(got, c.expect);
    // unpackEntry completes the key in this buffer, so it must hold the previous key on entry: for
    // SMITH the first two bytes stay from SMART. A first key starts from zeros, which shows that
    // trailing blanks are really written.
    std::vector<std::uint8_t> buf = c.pred.empty() ? std::vector<std::uint8_t>(c.key.size(), 0) : c.pred;
    EntryInfo info;
    ASSERT_TRUE(unpackEntry(got.data(), got.data() + got.size(), c.w, static_cast<std::uint32_t>(c.key.size()),
                            fill, buf.data(), &info));
    EXPECT_EQ(buf, c.key);
    EXPECT_EQ(info.record, 7u);
    EXPECT_EQ(info.length, got.size());
  }
}

TEST(EntryPacking, TooLongEntryIsRefused) {
  std::vector<std::uint8_t> key(200, 0xFF);  // 400 bytes once escaped
  // With its head the entry would need 404 bytes, more than the one-byte length can express, so 0
  // is returned in place of a length.
  std::vector<std::uint8_t> out(600);
  EXPECT_EQ(packEntry(out.data(), key.data(), 200, 1, 2, 0, ' '), 0u);
}

TEST(EntryPacking, MalformedEntriesAreRejectedWithinTheLimit) {
  std::uint8_t key[4] = {};
  EntryInfo info;
  struct Bad { const char* name; std::vector<std::uint8_t> bytes; };
  // All are read with w = 2 and a key length of 4. Valid lengths are 3 for a duplicate and 5 or
  // more otherwise, so 4 would mean a shared count with no key bytes after it. A shared count of 4
  // leaves no byte that could differ. Runs start at 4 equal bytes, and 0xFF is stored only with a
  // count of 1.
  std::vector<Bad> bad = {
      {"length past the end", {1, 0, 9, 0, 'A'}},
      {"length w+2", {1, 0, 4, 0}},
      {"prefix not below L", {1, 0, 5, 4, 'A'}},
      {"tail longer than the key", {1, 0, 9, 0, 'A', 'B', 'C', 'D', 'E'}},
      {"run of 2", {1, 0, 7, 0, 0xFF, 2, 'A'}},
      {"run past the key", {1, 0, 7, 0, 0xFF, 5, 'A'}},
      {"cut escape", {1, 0, 5, 0, 0xFF}},
      {"run of 0xFF", {1, 0, 7, 0, 0xFF, 4, 0xFF}},
  };
  for (auto& b : bad) {
    SCOPED_TRACE(b.name);
    // The end pointer is the exact end of the vector, so the decoder must check each length before
    // it reads.
    EXPECT_FALSE(unpackEntry(b.bytes.data(), b.bytes.data() + b.bytes.size(), 2, 4, ' ', key, &info));
  }
}

TEST(EntryPacking, WideningInsertsAZeroByte) {
  auto smart = padded("SMART", 20), smith = padded("SMITH", 20);
  // Covers the three forms: first key, shared prefix and duplicate. Records 0x1234 and 0x0102 have
  // two nonzero bytes, so a zero put in the wrong place would show: 34 12 must become 34 12 00.
  auto e1 = pack(nullptr, smart, 0x1234, 2), e2 = pack(&smart, smith, 0x0102, 2), e3 = pack(&smith, smith, 5, 2);
  std::vector<std::uint8_t> src;
  for (auto* e : {&e1, &e2, &e3}) src.insert(src.end(), e->begin(), e->end());
  // One more byte for each of the three entries. Their length bytes must grow by one as well, or
  // the next entry could not be found.
  std::vector<std::uint8_t> dst(src.size() + 3);
  ASSERT_EQ(widenEntries(src.data(), static_cast<std::uint32_t>(src.size()), dst.data()), src.size() + 3);
  std::vector<std::uint8_t> expect;
  // The elements of the list must have one type, hence the cast on nullptr and the unsigned
  // suffixes. The expected bytes come from packing the same keys at width 3.
  for (auto [k, p, r] : {std::tuple{&smart, (decltype(&smart)) nullptr, 0x1234u},
                         std::tuple{&smith, &smart, 0x0102u}, std::tuple{&smith, &smith, 5u}}) {
    auto e = pack(p, *k, r, 3);
    expect.insert(expect.end(), e.begin(), e.end());
  }
  EXPECT_EQ(dst, expect);
}

TEST(KeyConversion, NumbersOrderAsBytes) {
  // Must stay in ascending order, as each key is compared with the one before it.
  std::vector<double> values = {-1e300, -2.5, -1, -1e-300, 0, 1e-300, 1, 2.5, 1e300};
  std::vector<std::vector<std::uint8_t>> keys;
  for (double v : values) {
    std::vector<std::uint8_t> k(8);
    EXPECT_EQ(encodeKey(Value::number(v), k), 8u);
    EXPECT_EQ(decodeNumber(k.data()), v);
    keys.push_back(k);
  }
  // Vector comparison goes byte by byte, unsigned, from the front, so the encoding must put the
  // sign and the exponent first.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]) << values[i];
  std::vector<std::uint8_t> zero(8), minusZero(8), one(8);
  ASSERT_EQ(encodeKey(Value::number(0.0), zero), 8u);
  ASSERT_EQ(encodeKey(Value::number(-0.0), minusZero), 8u);
  // The two zeros are equal as numbers but differ in their sign bit; without a common key, a
  // search for one would miss the other.
  EXPECT_EQ(zero, minusZero);
  EXPECT_EQ(zero, (std::vector<std::uint8_t>{0x80, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(encodeKey(Value::integer(1), one), 8u);
  // 1.0 is 3F F0 followed by zeros as a double with the high byte first; setting the top bit for a
  // non-negative number gives BF F0.
  EXPECT_EQ(one, (std::vector<std::uint8_t>{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(KeyConversion, OtherTypes) {
  std::vector<std::uint8_t> k(6);
  // The result counts the bytes taken from the value, not the key's width: 2 for AB, although all
  // 6 bytes are filled. A longer string is cut to the width.
  EXPECT_EQ(encodeKey(Value::string("AB"), k), 2u);
  EXPECT_EQ(k, padded("AB", 6));
  EXPECT_EQ(encodeKey(Value::string("ABCDEFGH"), k), 6u);
  EXPECT_EQ(k, padded("ABCDEF", 6));
  std::vector<std::uint8_t> l(1), d(8), n(8);
  EXPECT_EQ(encodeKey(Value::logical(true), l), 1u);
  EXPECT_EQ(l[0], 'T');
  EXPECT_EQ(encodeKey(Value::logical(false), l), 1u);
  EXPECT_EQ(l[0], 'F');
  EXPECT_EQ(encodeKey(Value::date(2451545), d), 8u);
  encodeNumber(2451545.0, n.data());
  // A date is keyed as its day number, with the same bytes as that number.
  EXPECT_EQ(d, n);
  // NIL has no key form, which the result 0 reports.
  EXPECT_EQ(encodeKey(Value(), k), 0u);
  EXPECT_EQ(shapeOf(Value::string(std::string(300, 'x'))).length, 256);
  EXPECT_EQ(shapeOf(Value::date(0)).length, 8);
  EXPECT_EQ(shapeOf(Value::logical(true)).length, 1);
}

TEST(FileLayout, OneTagWithoutKeys) {
  test::ScratchIndex ix(10);
  ix.build({});
  ix.sync();
  auto b = ix.bytes();
  // Three pages of 1024 bytes: file header, tag header and the empty root leaf. The size is
  // asserted first because the checks below index straight into the bytes.
  ASSERT_EQ(b.size(), 3072u);
  EXPECT_EQ(b[0], 0x69);
  EXPECT_EQ(get16(&b[2]), 1);                 // tag count
  EXPECT_EQ(get16(&b[4]), 0);                 // change counter
  EXPECT_EQ(get32(&b[6]), 0xFFFFFFFFu);       // free list
  // Equals the file's size, so the next new page goes at the end.
  EXPECT_EQ(get32(&b[10]), 3072u);            // next page
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[14])), "NAME");
  // The name starts at 14 and the page number at 14 + 12, so a name of up to 10 characters keeps
  // its terminator.
  EXPECT_EQ(b[14 + 10], 0);
  EXPECT_EQ(get32(&b[14 + 12]), 1024u);       // tag header page
  EXPECT_EQ(b[1024], 0x69);
  EXPECT_EQ(get32(&b[1024 + 2]), 2048u);      // root
  EXPECT_EQ(get16(&b[1024 + 8]), 10);         // key length
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[1024 + 14])), "NAME");
  EXPECT_EQ(b[2048], 0x03);                   // empty root leaf
  EXPECT_EQ(get16(&b[2048 + 2]), 0);
  // End of the used bytes: with no keys it is just the 6-byte page head, where the first entry
  // will start.
  EXPECT_EQ(get16(&b[2048 + 4]), 6);
  auto r = checkIndex(*ix.file);
  EXPECT_TRUE(r.ok()) << (r.issues.empty() ? "" : r.issues[0].text());
}

}  // namespace
}  // namespace orb::obx
