// The external sort against std::stable_sort, with budgets that force runs.
#include "host/io/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace orb {
namespace {

// Records of 16 bytes: 0-7 text key, 8-11 a 32-bit LE number, 12-15 the
// input sequence number (outside every key, so stability shows).
constexpr std::uint32_t kRec = 16;

// The alphabet argument says how many of the 16 letters are used, so it must be 1 to 16. With 8
// the keys consist of a to d in both cases, which gives the caseless keys plenty of ties. The same
// seed gives the same records.
std::vector<std::uint8_t> randomRecords(std::size_t n, std::uint32_t seed, int alphabet) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n * kRec);
  const char letters[] = "aAbBcCdDeEzZ09 ~";
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* r = out.data() + i * kRec;
    for (int j = 0; j < 8; ++j) r[j] = static_cast<std::uint8_t>(letters[rng() % alphabet]);
    // The largest value is 999 * 4000037 = 3,996,036,963, which still fits in 32 bits. From 537 *
    // 4000037 on the values pass 2^31, where a signed comparison would order them wrongly.
    std::uint32_t num = rng() % 1000 * 4000037u;  // many ties, values above 2^31 too
    std::uint32_t seq = static_cast<std::uint32_t>(i);
    std::memcpy(r + 8, &num, 4);
    std::memcpy(r + 12, &seq, 4);
  }
  return out;
}

// The reference order: the first key part that differs decides, and 0 means a tie, which the
// caller's stable sort leaves in input order.
int modelCompare(const std::vector<SortKeyPart>& keys, const std::uint8_t* a, const std::uint8_t* b) {
  for (const SortKeyPart& k : keys) {
    int c = 0;
    if (k.kind == kSortUint32) {
      std::uint32_t x, y;
      std::memcpy(&x, a + k.offset, 4);
      std::memcpy(&y, b + k.offset, 4);
      // Gives -1, 0 or 1 without subtracting, since an unsigned difference would wrap.
      c = (x > y) - (x < y);
    } else {
      for (std::uint32_t i = 0; i < k.length && c == 0; ++i) {
        int x = a[k.offset + i], y = b[k.offset + i];
        if (k.caseless) x = std::toupper(x), y = std::toupper(y);
        c = (x > y) - (x < y);
      }
    }
    // Only this part is reversed; records equal in all parts keep their input order under a
    // descending key as well.
    if (c) return k.descending ? -c : c;
  }
  return 0;
}

// Runs the records through ExternalSort in batches and returns them in delivery order; the number
// of runs goes to *runs. The last batch may be short: 5000 records in batches of 4096 go in as
// 4096 and 904.
std::vector<std::uint8_t> sorted(const std::vector<std::uint8_t>& in, std::vector<SortKeyPart> keys,
                                 std::size_t budget, std::size_t* runs, std::size_t batch = 1000) {
  ExternalSort sort;
  EXPECT_TRUE(sort.start(in.size() / kRec, kRec, keys, budget));
  for (std::size_t i = 0; i < in.size(); i += batch * kRec)
    EXPECT_TRUE(sort.add(in.data() + i, std::min(batch, (in.size() - i) / kRec)));
  std::vector<std::uint8_t> out;
  out.reserve(in.size());
  // The record is copied during the call, and returning true asks for the next one.
  EXPECT_TRUE(sort.finish([&](const std::uint8_t* r) {
    out.insert(out.end(), r, r + kRec);
    return true;
  }));
  *runs = sort.runCount();
  return out;
}

// Sorts pointers instead of records, so `in` must stay unchanged until the copy at the end.
// Because std::stable_sort keeps ties in input order, the sequence numbers in bytes 12-15 expose
// any instability when the results are compared.
std::vector<std::uint8_t> expected(const std::vector<std::uint8_t>& in, const std::vector<SortKeyPart>& keys) {
  std::size_t n = in.size() / kRec;
  std::vector<const std::uint8_t*> ptrs(n);
  for (std::size_t i = 0; i < n; ++i) ptrs[i] = in.data() + i * kRec;
  std::stable_sort(ptrs.begin(), ptrs.end(), [&](auto* a, auto* b) { return modelCompare(keys, a, b) < 0; });
  std::vector<std::uint8_t> out;
  out.reserve(in.size());
  for (auto* p : ptrs) out.insert(out.end(), p, p + kRec);
  return out;
}

TEST(ExternalSort, MillionRecordsInSeveralRuns) {
  std::uint32_t seed = 20240601;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  // The index build's pair: key bytes, then the record number ascending.
  std::vector<SortKeyPart> keys{{0, 8, kSortBytes}, {8, 4, kSortUint32}};
  auto in = randomRecords(1'000'000, seed, 16);
  std::size_t runs = 0;
  auto got = sorted(in, keys, 4 << 20, &runs, 4096);
  // 16,000,000 bytes of records against a budget of 4,194,304 need at least four fillings.
  EXPECT_GE(runs, 4u);
  EXPECT_TRUE(got == expected(in, keys));
}

TEST(ExternalSort, KeyKindsAndFlagsAreStable) {
  struct Case {
    const char* name;
    std::vector<SortKeyPart> keys;
  };
  const std::vector<Case> cases = {
      {"bytes", {{0, 3, kSortBytes}}},
      {"long bytes", {{0, 8, kSortBytes}}},
      {"number", {{8, 4, kSortUint32}}},
      {"number descending", {{8, 4, kSortUint32, true}}},
      {"bytes descending", {{0, 2, kSortBytes, true}}},
      {"caseless", {{0, 2, kSortBytes, false, true}}},
      {"caseless descending then number", {{0, 1, kSortBytes, true, true}, {8, 4, kSortUint32}}},
      {"number then bytes", {{8, 4, kSortUint32}, {1, 7, kSortBytes}}},
  };
  // 60,000 records make 960,000 bytes. Two key letters out of 8 allow only 64 different keys, so
  // there are long stretches of ties.
  auto in = randomRecords(60'000, 77, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t budget : {std::size_t{64} << 20, std::size_t{256} << 10, std::size_t{4} << 10}) {
      std::size_t runs = 0;
      auto got = sorted(in, c.keys, budget, &runs);
      // The 1 MiB limit separates the budgets: 64 MiB holds all 960,000 bytes and needs no runs,
      // while 256 KiB and 4 KiB cannot hold them.
      EXPECT_EQ(runs > 0, budget < (std::size_t{1} << 20)) << budget;
      ASSERT_TRUE(got == expected(in, c.keys)) << "budget " << budget;
    }
  }
}

// A key that is the whole record (the index build's pairs) takes the radix
// path through a scratch copy that the budget includes: long shared
// prefixes, duplicate records, bytes above 0x7F, buckets both under and over
// the insertion-sort size, and (size 6) the build's pairs of a key byte and
// an ascending big-endian record number, whose buckets come in order.
TEST(ExternalSort, WholeRecordKeysInAnyBudget) {
  std::mt19937 rng(4242);
  for (std::uint32_t size : {1u, 5u, 6u, 12u, 24u, 70u}) {
    // Rounds down to whole records: size 6 gives 33,333 records in 199,998 bytes.
    std::vector<std::uint8_t> in(200'000 / size * size);
    for (std::size_t i = 0; i < in.size(); i += size)
      for (std::uint32_t j = 0; j < size; ++j) {
        // Few values early (big buckets, runs of equal bytes), then spread.
        std::uint32_t spread = j < size / 2 ? 3 : 256;
        // With a spread of 3 the early bytes are 0x20-0x22 or 0xFD-0xFF. With 256 the sum can pass
        // 0xFF, and the cast wraps it round to cover every byte value.
        in[i + j] = static_cast<std::uint8_t>(j % 3 == 1 ? 0x20 + rng() % spread : 0xFF - rng() % spread);
        // Bytes 2 to 5 become the record's index, high byte first: record 300 gets 00 00 01 2C.
        if (size == 6 && j >= 2) in[i + j] = static_cast<std::uint8_t>((i / size) >> (8 * (5 - j)));
      }
    std::vector<const std::uint8_t*> recs;
    for (std::size_t i = 0; i < in.size(); i += size) recs.push_back(in.data() + i);
    // The whole record is the key, so equal records are identical bytes and no stable sort is
    // needed for the reference.
    std::sort(recs.begin(), recs.end(), [&](auto* x, auto* y) { return std::memcmp(x, y, size) < 0; });
    std::vector<std::uint8_t> want;
    for (auto* r : recs) want.insert(want.end(), r, r + size);
    for (std::size_t budget : {std::size_t{64} << 20, std::size_t{16} << 10}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " budget " << budget);
      ExternalSort sort;
      ASSERT_TRUE(sort.start(in.size() / size, size, {{0, size, kSortBytes}}, budget));
      ASSERT_TRUE(sort.add(in.data(), in.size() / size));
      std::vector<std::uint8_t> got;
      ASSERT_TRUE(sort.finish([&](const std::uint8_t* r) {
        got.insert(got.end(), r, r + size);
        return true;
      }));
      EXPECT_EQ(sort.runCount() > 0, budget < (std::size_t{1} << 20));
      EXPECT_TRUE(got == want);
    }
  }
}

TEST(ExternalSort, TemporaryFilesVanishAndEarlyStop) {
  test::TempDir dir;
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv; later `old` only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  auto in = randomRecords(5000, 5, 16);
  {
    // The inner block destroys the sort before the directory is checked a second time.
    ExternalSort sort;
    // 80,000 bytes against a budget of 8,192 force several runs during add.
    ASSERT_TRUE(sort.start(5000, kRec, {{0, 8, kSortBytes}}, 8 << 10));
    ASSERT_TRUE(sort.add(in.data(), 5000));
    EXPECT_GT(sort.runCount(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "run file is unlinked at once";
    int delivered = 0;
    // The tenth call returns false and ends the delivery; finish still reports success, as
    // stopping early is not an error.
    ASSERT_TRUE(sort.finish([&](const std::uint8_t*) { return ++delivered < 10; }));
    EXPECT_EQ(delivered, 10);
    EXPECT_FALSE(sort.add(in.data(), 1)) << "a finished sort takes no more records";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");

  ::setenv("TMPDIR", (dir.path() / "missing").c_str(), 1);
  ExternalSort failing;
  // start succeeds even though the directory is missing; the failure comes in add, when the
  // records outgrow the budget.
  ASSERT_TRUE(failing.start(5000, kRec, {{0, 8, kSortBytes}}, 8 << 10));
  EXPECT_FALSE(failing.add(in.data(), 5000)) << "no place for the runs";
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

TEST(ExternalSort, RefusesUnusableRequests) {
  ExternalSort sort;
  EXPECT_FALSE(sort.start(10, 0, {}, 1 << 20));
  // The key would end at byte 9 of an 8-byte record.
  EXPECT_FALSE(sort.start(10, 8, {{4, 5, kSortBytes}}, 1 << 20));
  EXPECT_FALSE(sort.start(10, 8, {{0, 0, kSortBytes}}, 1 << 20));
  // A number key must be four bytes long.
  EXPECT_FALSE(sort.start(10, 8, {{0, 3, kSortUint32}}, 1 << 20));
  EXPECT_FALSE(sort.start(10, 8, {{0, 4, 2}}, 1 << 20));
  // The budget has room for one 1000-byte record but not for two.
  EXPECT_FALSE(sort.start(10, 1000, {{0, 4, kSortBytes}}, 1500));
  EXPECT_FALSE(sort.add("x", 1)) << "not started";
  // Refused starts do not spoil the object: a valid start still works, and with no records finish
  // succeeds without calling back.
  ASSERT_TRUE(sort.start(0, 8, {{0, 4, kSortUint32}}, 1 << 20));
  int n = 0;
  EXPECT_TRUE(sort.finish([&](const std::uint8_t*) { return ++n, true; }));
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace orb
