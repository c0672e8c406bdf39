// Damaged files: each fault gives its documented answer (open sub-code,
// checker diagnostic, fatal internal error 1010 from navigation), and none
// crashes, hangs or writes to the file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine_fixture.h"

namespace orb::obx {
namespace {

using Key = std::vector<std::uint8_t>;

// A two-level file: 10-byte keys, enough records for a branch root.
std::vector<std::uint8_t> healthyFile(std::uint32_t* leaf, std::uint32_t* root) {
  test::ScratchIndex ix(10, 0x0400, false, 64);
  std::vector<std::pair<Key, std::uint32_t>> sorted;
  for (std::uint32_t r = 1; r <= 600; ++r) {
    char buf[11];
    // Nine digits with leading zeros make byte order equal to number order, which the builder
    // needs because it takes sorted pairs. The text fills 10 bytes; the eleventh holds the
    // terminator and is not copied into the key.
    std::snprintf(buf, sizeof buf, "K%09u", r);
    sorted.emplace_back(Key(buf, buf + 10), r);
  }
  // The builder puts its first page at 2048, after the file header and the tag header, and that
  // page is the first leaf. The root's position is known only once this call has finished.
  ix.build(sorted);
  // bytes() reads the file and not the cache, so pages and header must be written out first.
  ix.sync();
  *leaf = 2048;
  *root = ix.header.root;
  return ix.bytes();
}

// One fault, made by changing a copy of the healthy bytes. When openSubCode is not 0 the tree is
// never walked, so navigationFails has no effect.
struct Damage {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&, std::uint32_t leaf, std::uint32_t root)> apply;
  std::uint16_t openSubCode;     // from load()/loadTag(); 0 = opens
  bool navigationFails;          // first()..skip over all keys meets the fault
  const char* checkerSays;       // part of the diagnostic
};

TEST(DamagedFiles, EachFaultIsReportedWithoutCrashOrWrite) {
  std::uint32_t leaf = 0, root = 0;
  const auto good = healthyFile(&leaf, &root);
  // Example for the used end of 12: entries start at offset 6, and the first key K000000001 packs
  // into 9 bytes (4 of head, K, a 3-byte run of zeros, 1). It would end at 15, past the limit.
  std::vector<Damage> cases = {
      {"length not a multiple of 1024", [](auto& b, auto, auto) { b.push_back(0); }, 602, false, "file length"},
      {"bad file signature", [](auto& b, auto, auto) { b[0] = 0x12; }, 602, false, "signature"},
      {"tag header without signature", [](auto& b, auto, auto) { b[1024] = 0x00; }, 602, false,
       "tag header without signature"},
      {"child pointer beyond the file",
       [](auto& b, auto, std::uint32_t root) { put32(&b[root + 4], 0x00100000); }, 0, true, "outside"},
      {"leaf entry past the used end",
       [](auto& b, std::uint32_t leaf, auto) { put16(&b[leaf + 4], 12); }, 0, true, "entry"},
      {"cycle of pages",
       [](auto& b, auto, std::uint32_t root) { put32(&b[root + 4], root); }, 0, true, "reached twice"},
      {"leaf flag lost", [](auto& b, std::uint32_t leaf, auto) { b[leaf] = 0x00; }, 0, true, ""},
      {"root leaf count too high",
       [](auto& b, std::uint32_t leaf, auto) { put16(&b[leaf + 2], 900); }, 0, true, "entry"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string path = dir.file("D.OBX");
    auto bytes = good;
    c.apply(bytes, leaf, root);
    {
      auto h = fileio::create(path, ".OBX", 0x0182);
      ASSERT_EQ(fileio::write(h, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                static_cast<std::int64_t>(bytes.size()));
      fileio::close(h);
    }
    // Must be in place before the tree is used, as a fatal error would otherwise end the test
    // program. Its destructor puts the old hook back after each case.
    test::FatalRecorder fatal;
    PageCache cache(16);
    auto h = fileio::open(path, ".OBX", 0x0042);
    ASSERT_NE(h, fileio::kInvalidHandle);
    IndexFile f(h, cache);
    std::uint16_t sub = f.load();
    if (sub == 0) {
      TagHeader th;
      std::string keyText;
      sub = f.loadTag(1024, th, &keyText, nullptr);
      if (sub == 0) {
        TagTree t(f, th);
        std::size_t n = 0;
        // A record number of 0 ends the walk both at the end of the keys and on a fault; failed()
        // tells them apart. The limit of 10000 stops a walk that goes round in a cycle.
        for (std::uint32_t r = t.first(); r != 0 && n < 10000; r = t.skip(1)) ++n;
        EXPECT_EQ(t.failed(), c.navigationFails);
        if (c.navigationFails) {
          // A failed walk must leave a trace: a recorded fatal number or a count other than 600.
          EXPECT_FALSE(fatal.numbers.empty() && n == 600);
        } else {
          EXPECT_EQ(n, 600u);
        }
        // Ten K's sort after every key, since K is above the digits. The same tree is used again
        // after its failure, and these calls must also return and raise nothing but 1010.
        Key k(10, 'K');
        t.seek(k.data(), 1, true);
        t.last();
        t.skip(-5);
        for (int n : fatal.numbers) EXPECT_EQ(n, 1010);
      }
    }
    EXPECT_EQ(sub, c.openSubCode);
    // The checker also runs on files that load() or loadTag() refused, so it must find the fault
    // by itself.
    auto r = checkIndex(f);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
      EXPECT_NE(r.issues[0].text().find(c.checkerSays), std::string::npos) << r.issues[0].text();
    }
    // If reading had changed a cached page, this flush would carry the change to the file, where
    // the comparison below would catch it.
    EXPECT_TRUE(cache.flushFile(h, true));
    fileio::close(h);
    // Nothing was written.
    std::vector<std::uint8_t> after(bytes.size());
    auto h2 = fileio::open(path, ".OBX", 0x0040);
    ASSERT_EQ(fileio::readAt(h2, 0, after.data(), static_cast<std::uint32_t>(after.size())),
              static_cast<std::int64_t>(after.size()));
    // The buffer has the old length, so bytes added at the end would show only in the size.
    EXPECT_EQ(fileio::size(h2), static_cast<std::int64_t>(bytes.size()));
    fileio::close(h2);
    EXPECT_EQ(after, bytes);
  }
}

TEST(DamagedFiles, HealthyFileChecksClean) {
  std::uint32_t leaf = 0, root = 0;
  auto bytes = healthyFile(&leaf, &root);
  // If both were the same page, the tree would be a single leaf and the faults aimed at child
  // pointers would hit leaf data.
  EXPECT_NE(root, leaf);
  test::TempDir dir;
  auto h = fileio::create(dir.file("G.OBX"), ".OBX", 0x0182);
  ASSERT_EQ(fileio::write(h, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
            static_cast<std::int64_t>(bytes.size()));
  PageCache cache(16);
  IndexFile f(h, cache);
  ASSERT_EQ(f.load(), 0);
  auto r = checkIndex(f);
  // gtest evaluates the streamed message only on failure, so issues[0] is not touched when the
  // list is empty.
  EXPECT_TRUE(r.ok()) << r.issues[0].text();
  ASSERT_EQ(r.tags.size(), 1u);
  EXPECT_EQ(r.tags[0].keys.size(), 600u);
  fileio::close(h);
}

}  // namespace
}  // namespace orb::obx
