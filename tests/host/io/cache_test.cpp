// The index page cache and the table block cache under small budgets,
// checked against the bytes that end up in the file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/io/block_cache.h"
#include "host/io/file_io.h"
#include "host/io/page_cache.h"
#include "temp_dir.h"

namespace orb {
namespace {

using test::TempDir;

std::vector<std::uint8_t> fileBytes(fileio::Handle h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(fileio::size(h)));
  EXPECT_EQ(fileio::readAt(h, 0, out.data(), static_cast<std::uint32_t>(out.size())),
            static_cast<std::int64_t>(out.size()));
  return out;
}

fileio::Handle makeFile(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
  fileio::Handle h = fileio::create(dir.file("F.OBX"), "", fileio::kCreate | fileio::kReadWrite);
  EXPECT_NE(h, fileio::kInvalidHandle);
  if (!bytes.empty()) {
    EXPECT_EQ(fileio::write(h, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              static_cast<std::int64_t>(bytes.size()));
  }
  return h;
}

TEST(PageCache, WritesBackAndEvictsUnderSmallBudget) {
  TempDir dir;
  fileio::Handle h = makeFile(dir, std::vector<std::uint8_t>(4 * kPageSize, 0xAA));
  PageCache cache(3);
  std::vector<std::uint8_t> model = fileBytes(h);
  model.resize(12 * kPageSize, 0);
  // Change existing pages, append fresh ones; only 3 fit.
  for (std::uint32_t n = 0; n < 12; ++n) {
    PageCache::Page* p = n < 4 ? cache.read(h, n * kPageSize, true) : cache.fresh(h, n * kPageSize);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PageCache::offset(p), n * kPageSize);
    std::memset(PageCache::data(p) + 10, int(n + 1), 20);
    std::memset(model.data() + n * kPageSize + 10, int(n + 1), 20);
    cache.unpin(p);
    EXPECT_LE(cache.size(), 3u);
  }
  // Evicted pages reached the file already; re-read one through the cache.
  PageCache::Page* p = cache.read(h, 2 * kPageSize, false);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PageCache::data(p)[10], 3);
  cache.unpin(p);
  EXPECT_TRUE(cache.flushFile(h, false));
  EXPECT_EQ(fileBytes(h), model);
  EXPECT_GT(cache.size(), 0u);
  EXPECT_TRUE(cache.flushFile(h, true));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(fileio::close(h));
}

TEST(PageCache, PinnedPagesStayAndFailedReadsAreReported) {
  TempDir dir;
  fileio::Handle h = makeFile(dir, std::vector<std::uint8_t>(3 * kPageSize + 100, 0x11));
  PageCache cache(2);
  EXPECT_EQ(cache.read(h, 3 * kPageSize, false), nullptr) << "short page";
  EXPECT_EQ(cache.read(h, 9 * kPageSize, false), nullptr) << "beyond the end";
  EXPECT_EQ(cache.size(), 0u);

  PageCache::Page* pinned[3];
  for (std::uint32_t n = 0; n < 3; ++n) {
    pinned[n] = cache.read(h, n * kPageSize, false);
    ASSERT_NE(pinned[n], nullptr);
    PageCache::data(pinned[n])[0] = std::uint8_t(0x50 + n);  // changed in memory only
  }
  EXPECT_EQ(cache.size(), 3u) << "pinned pages are never evicted";
  for (std::uint32_t n = 0; n < 3; ++n) {
    PageCache::Page* again = cache.read(h, n * kPageSize, false);
    EXPECT_EQ(again, pinned[n]) << "a page is cached once";
    cache.unpin(again);
    EXPECT_EQ(PageCache::data(pinned[n])[0], 0x50 + n);
  }
  cache.markDirty(pinned[1]);
  for (PageCache::Page* p : pinned) cache.unpin(p);
  EXPECT_LE(cache.size(), 2u);
  EXPECT_TRUE(cache.flushFile(h, false));
  std::vector<std::uint8_t> bytes = fileBytes(h);
  EXPECT_EQ(bytes[0], 0x11) << "clean pages are never written";
  EXPECT_EQ(bytes[kPageSize], 0x51);
  EXPECT_TRUE(fileio::close(h));
}

TEST(PageCache, DiscardDirectWriteAndClose) {
  TempDir dir;
  fileio::Handle h = makeFile(dir, std::vector<std::uint8_t>(2 * kPageSize, 0));
  PageCache cache(8);
  PageCache::Page* p = cache.read(h, 0, true);
  ASSERT_NE(p, nullptr);
  PageCache::data(p)[100] = 7;
  cache.unpin(p);
  // The header field written beside the cache survives the page's write-back.
  std::uint8_t counter[2] = {0x34, 0x12};
  ASSERT_EQ(fileio::writeAt(h, 4, counter, 2), 2);
  cache.noteDirectWrite(h, 4, counter, 2);
  EXPECT_TRUE(cache.flushFile(h, false));
  std::vector<std::uint8_t> bytes = fileBytes(h);
  EXPECT_EQ(bytes[4], 0x34);
  EXPECT_EQ(bytes[100], 7);

  // A page changed by another process: discard forgets the stale copy, also
  // while it is pinned (the holder keeps valid memory until its unpin).
  PageCache::Page* held = cache.read(h, kPageSize, true);
  ASSERT_NE(held, nullptr);
  PageCache::data(held)[0] = 0xEE;
  std::uint8_t other = 0x42;
  ASSERT_EQ(fileio::writeAt(h, kPageSize, &other, 1), 1);
  cache.discardFile(h);
  PageCache::Page* reread = cache.read(h, kPageSize, false);
  ASSERT_NE(reread, nullptr);
  EXPECT_NE(reread, held);
  EXPECT_EQ(PageCache::data(reread)[0], 0x42);
  EXPECT_EQ(PageCache::data(held)[0], 0xEE);
  cache.unpin(held);
  PageCache::data(reread)[1] = 0x43;
  cache.markDirty(reread);
  cache.unpin(reread);

  // Closing writes the dirty page and forgets it before the number is reused.
  std::string name = fileio::handleName(h);
  EXPECT_TRUE(fileio::close(h));
  EXPECT_EQ(cache.size(), 0u);
  h = fileio::open(name, "", fileio::kReadWrite);
  ASSERT_NE(h, fileio::kInvalidHandle);
  EXPECT_EQ(fileBytes(h)[kPageSize + 1], 0x43);
  EXPECT_TRUE(fileio::close(h));
}

// Random record traffic through a one-to-four block cache against a model of
// the file; direct header writes and cuts of the file are mixed in. With 64
// blocks over a larger file half the reads go on where the last one ended,
// so that read-ahead runs meet changed blocks, cuts and the end of the file;
// a file of more than 1 MiB is read through the cache's view of it as well.
TEST(BlockCache, MatchesModelUnderSmallBudget) {
  struct Setup {
    std::size_t capacity;
    std::uint32_t fileBytes;
  };
  for (const Setup setup : {Setup{1, 3000}, Setup{2, 3000}, Setup{4, 3000}, Setup{64, 40000}, Setup{64, 1200000}}) {
    const std::size_t capacity = setup.capacity;
    std::uint32_t seed = 1234 + static_cast<std::uint32_t>(capacity);
    SCOPED_TRACE(testing::Message() << "capacity " << capacity << " seed " << seed);
    std::mt19937 rng(seed);
    TempDir dir;
    std::vector<std::uint8_t> model(setup.fileBytes);
    for (auto& b : model) b = static_cast<std::uint8_t>(rng());
    fileio::Handle h = makeFile(dir, model);
    BlockCache cache(capacity);
    std::vector<std::uint8_t> buf(3000);
    std::uint32_t readEnd = 0;
    for (int step = 0; step < 3000; ++step) {
      std::uint32_t at = rng() % (2 * setup.fileBytes), len = 1 + rng() % 1500;
      switch (rng() % 8) {
        case 0: case 1: case 2: {  // cached write
          for (std::uint32_t i = 0; i < len; ++i) buf[i] = static_cast<std::uint8_t>(rng());
          ASSERT_TRUE(cache.write(h, at, buf.data(), len));
          if (model.size() < at + len) model.resize(at + len, 0);
          std::memcpy(model.data() + at, buf.data(), len);
          break;
        }
        case 3: {  // direct header write
          std::uint32_t hl = 1 + rng() % 32;
          for (std::uint32_t i = 0; i < hl; ++i) buf[i] = static_cast<std::uint8_t>(rng());
          ASSERT_EQ(fileio::writeAt(h, 0, buf.data(), hl), hl);
          cache.noteDirectWrite(h, 0, buf.data(), hl);
          if (model.size() < hl) model.resize(hl, 0);
          std::memcpy(model.data(), buf.data(), hl);
          break;
        }
        case 4: if (rng() % 8 == 0) {  // cut, as flush does behind the records
          std::uint32_t cut = rng() % (static_cast<std::uint32_t>(model.size()) + 1);
          ASSERT_TRUE(cache.flushFile(h, false));
          ASSERT_TRUE(fileio::truncate(h, cut));
          cache.noteTruncate(h, cut);
          model.resize(cut);
          break;
        }
          [[fallthrough]];
        default: {  // cached read, short at the end of the file
          if (capacity > 4 && rng() % 2) at = readEnd;
          readEnd = at + len;
          std::int64_t got = cache.read(h, at, buf.data(), len);
          std::int64_t want = at >= model.size() ? 0 : std::min<std::int64_t>(len, model.size() - at);
          ASSERT_EQ(got, want) << "step " << step << " read " << at << "+" << len;
          ASSERT_EQ(0, std::memcmp(buf.data(), model.data() + at, static_cast<std::size_t>(want)))
              << "step " << step;
        }
      }
      ASSERT_LE(cache.size(), capacity);
    }
    ASSERT_TRUE(cache.flushFile(h, true));
    EXPECT_EQ(fileBytes(h), model);
    EXPECT_TRUE(fileio::close(h));
  }
}

TEST(BlockCache, WritesOnlyChangedBytes) {
  TempDir dir;
  std::vector<std::uint8_t> original(1500, 'o');
  fileio::Handle h = makeFile(dir, original);
  BlockCache cache(4);
  char rec[10];
  ASSERT_EQ(cache.read(h, 1400, rec, 10), 10);  // both blocks cached
  // Bytes changed behind the cache's back in the cached blocks (another
  // writer of the header) are not overwritten by the cache's stale copy.
  ASSERT_EQ(fileio::writeAt(h, 0, "HEAD", 4), 4);
  ASSERT_EQ(fileio::writeAt(h, 1100, "SIDE", 4), 4);
  ASSERT_TRUE(cache.write(h, 500, "rec1", 4));
  ASSERT_TRUE(cache.write(h, 1490, "tail-past-end", 13));  // grows the file by 3
  ASSERT_TRUE(cache.flushFile(h, false));
  std::vector<std::uint8_t> want = original;
  want.resize(1503);
  std::memcpy(want.data(), "HEAD", 4);
  std::memcpy(want.data() + 1100, "SIDE", 4);
  std::memcpy(want.data() + 500, "rec1", 4);
  std::memcpy(want.data() + 1490, "tail-past-end", 13);
  EXPECT_EQ(fileBytes(h), want) << "no padding past the last byte, nothing outside changes";

  // A record written past a gap leaves the gap as the file reads it: zeros.
  ASSERT_TRUE(cache.write(h, 2100, "far", 3));
  char gap[4] = {1, 1, 1, 1};
  ASSERT_EQ(cache.read(h, 1600, gap, 4), 4);
  EXPECT_EQ(std::string(gap, 4), std::string(4, '\0'));
  ASSERT_TRUE(cache.flushFile(h, true));
  EXPECT_EQ(fileio::size(h), 2103);
  EXPECT_EQ(cache.size(), 0u);

  // Eviction writes back, and close writes back and forgets.
  BlockCache small(1);
  ASSERT_TRUE(small.write(h, 10, "A", 1));
  ASSERT_TRUE(small.write(h, 1030, "B", 1));  // evicts block 0
  EXPECT_EQ(fileBytes(h)[10], 'A');
  EXPECT_TRUE(fileio::close(h));
  EXPECT_EQ(small.size(), 0u);
  h = fileio::open(dir.file("F.OBX"), "", fileio::kReadWrite);
  EXPECT_EQ(fileBytes(h)[1030], 'B');
  EXPECT_TRUE(fileio::close(h));
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// Bytes past a cut are never taken from the view of the file as it was: a
// hole made by a later write beyond the cut reads as zeros.
TEST(BlockCache, ViewOfALargeFileEndsAtACut) {
  TempDir dir;
  std::vector<std::uint8_t> original(2u << 20, 'o');
  fileio::Handle h = makeFile(dir, original);
  BlockCache cache(64);
  char buf[8] = {};
  ASSERT_EQ(cache.read(h, 1500000, buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "oooooooo");
  ASSERT_TRUE(fileio::truncate(h, 1u << 20));
  cache.noteTruncate(h, 1u << 20);
  ASSERT_TRUE(cache.write(h, 1800000, "far", 3));
  ASSERT_EQ(cache.read(h, 1500000, buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  ASSERT_EQ(cache.read(h, 1000000, buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "oooooooo");
  ASSERT_TRUE(cache.flushFile(h, true));
  EXPECT_TRUE(fileio::close(h));
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

int gFailWrites = 0;
int failingWrites(fileio::FaultPoint point, fileio::Handle) {
  if (point != fileio::FaultPoint::kWrite || gFailWrites == 0) return 0;
  --gFailWrites;
  return 28;  // ENOSPC
}

// Runs of dirty pages go out together, on eviction and at flush: a page
// pinned for a change is never written in a neighbour's run (its later
// bytes would be lost), and a run whose write fails stays dirty, whole.
TEST(PageCache, PagesWrittenInRunsKeepEveryChange) {
  TempDir dir;
  fileio::Handle h = makeFile(dir, {});
  PageCache cache(8);
  std::vector<std::uint8_t> model(40 * kPageSize, 0);
  PageCache::Page* held = nullptr;
  for (std::uint32_t n = 0; n < 40; ++n) {
    PageCache::Page* p = cache.fresh(h, n * kPageSize);
    ASSERT_NE(p, nullptr);
    std::memset(PageCache::data(p), int(n + 1), kPageSize);
    std::memset(model.data() + n * kPageSize, int(n + 1), kPageSize);
    if (n == 3) held = p;  // stays pinned while the pages after it are evicted
    else cache.unpin(p);
  }
  std::memset(PageCache::data(held) + 100, 0x77, 10);
  std::memset(model.data() + 3 * kPageSize + 100, 0x77, 10);
  cache.unpin(held);
  EXPECT_TRUE(cache.flushFile(h, false));
  for (std::uint32_t n = 36; n < 40; ++n) {  // dirty again, then a failed flush
    PageCache::Page* p = cache.read(h, n * kPageSize, true);
    ASSERT_NE(p, nullptr);
    PageCache::data(p)[0] = 0x55;
    model[n * kPageSize] = 0x55;
    cache.unpin(p);
  }
  fileio::setFaultHook(&failingWrites);
  gFailWrites = 1;
  EXPECT_FALSE(cache.flushFile(h, false));
  fileio::setFaultHook(nullptr);
  EXPECT_TRUE(cache.flushFile(h, true));
  EXPECT_EQ(fileBytes(h), model);
  EXPECT_TRUE(fileio::close(h));
}

}  // namespace
}  // namespace orb
