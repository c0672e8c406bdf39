/*
 * Checks compressFile and expandFile on files kept in memory, so that layouts, damaged input and
 * I/O failures need no disk. Both functions get their files through MemoryFiles, whose public
 * members a test sets beforehand to make an open, create, write or finish fail, or to claim a
 * false size. Its Source and Target refer back to it and to its stored bytes, so it has to outlive
 * them. Tests then compare the returned status with the bytes left in the map.
 */
#include "crypt/compressed_file.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace orb::lzss {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Files held in memory. Can refuse to open or create a name, fail the n-th
// write (counted over all targets), claim a size, and counts open files.
class MemoryFiles : public FileAccess {
 public:
  std::map<std::string, Bytes, std::less<>> files;
  std::string refuseOpen, refuseCreate;
  long failWrite = -1;       // 1-based number of the write that fails; -1 never
  bool failFinish = false;
  std::uint64_t claimedSize = 0;  // when nonzero, every source reports this size
  long writes = 0;
  int open = 0;

  std::unique_ptr<SourceFile> openSource(std::string_view name) override {
    auto it = files.find(name);
    if (it == files.end() || name == refuseOpen) return nullptr;
    return std::make_unique<Source>(*this, it->second);
  }
  std::unique_ptr<TargetFile> createTarget(std::string_view name) override {
    if (name == refuseCreate) return nullptr;
    // Adds the name if it is new. Map entries stay put when others are added, which keeps the
    // references in open sources and targets valid.
    Bytes& b = files[std::string(name)];
    b.clear();
    return std::make_unique<Target>(*this, b);
  }

 private:
  struct Source : SourceFile {
    MemoryFiles& fs;
    const Bytes& data;
    std::size_t pos = 0;
    Source(MemoryFiles& f, const Bytes& d) : fs(f), data(d) { ++fs.open; }
    ~Source() override { --fs.open; }
    std::uint64_t size() const override { return fs.claimedSize ? fs.claimedSize : data.size(); }
    std::int64_t read(std::uint8_t* buf, std::size_t n) override {
      const std::size_t part = std::min(n, data.size() - pos);
      std::copy(data.begin() + static_cast<std::ptrdiff_t>(pos),
                data.begin() + static_cast<std::ptrdiff_t>(pos + part), buf);
      pos += part;
      return static_cast<std::int64_t>(part);
    }
  };
  struct Target : TargetFile {
    MemoryFiles& fs;
    Bytes& data;
    Target(MemoryFiles& f, Bytes& d) : fs(f), data(d) { ++fs.open; }
    ~Target() override { --fs.open; }
    bool write(const std::uint8_t* buf, std::size_t n) override {
      // Only the write whose number equals failWrite fails, and it stores nothing; later writes
      // succeed, so ignoring the failure would leave a gap in the target.
      if (++fs.writes == fs.failWrite) return false;
      data.insert(data.end(), buf, buf + n);
      return true;
    }
    bool finish() override { return !fs.failFinish; }
  };
};

// The fixed seed gives the same bytes on every run. The 64-byte records are mostly blanks and
// compress well; the last may be cut: 20000 bytes are 312 records and 32 bytes.
Bytes tableLike(std::size_t n) {
  std::mt19937 rng(42);
  Bytes b;
  while (b.size() < n) {
    std::string rec = " ROW" + std::to_string(rng() % 5000);
    rec.resize(64, ' ');
    b.insert(b.end(), rec.begin(), rec.end());
  }
  b.resize(n);
  return b;
}

Bytes prefixed(std::uint32_t size, const Bytes& code) {
  Bytes b(4 + code.size());
  // Low byte first: 20000 is 0x4E20, stored as 20 4E 00 00.
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  std::copy(code.begin(), code.end(), b.begin() + 4);
  return b;
}

TEST(CompressedFile, LayoutAndRoundTrip) {
  MemoryFiles fs;
  fs.files["SP.TXT"] = Bytes(18, ' ');
  fs.files["EMPTY"] = {};
  fs.files["T.DBF"] = tableLike(300000);

  FileResult r = compressFile(fs, "SP.TXT", "SP.CMP");
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_EQ(r.codeBytes, 3u);
  // The size 18 in four bytes, a flag byte 0 for a match, then the match: 0xDC and the upper
  // nibble 7 give window position 0x7DC = 2012, and the lower nibble 15 plus 3 gives length 18.
  EXPECT_EQ(fs.files["SP.CMP"], (Bytes{18, 0, 0, 0, 0x00, 0xDC, 0x7F}));

  // An empty source: only the size 0, and no code.
  fs.files["E.CMP"] = Bytes(50, 1);  // an old target is cut
  r = compressFile(fs, "EMPTY", "E.CMP");
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_EQ(r.codeBytes, 0u);
  EXPECT_EQ(fs.files["E.CMP"], (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(expandFile(fs, "E.CMP", "E.OUT").status, Status::kOk);
  EXPECT_TRUE(fs.files["E.OUT"].empty());

  r = compressFile(fs, "T.DBF", "T.CMP");
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_EQ(fs.files["T.CMP"].size(), 4 + r.codeBytes);
  EXPECT_LT(r.codeBytes, 300000u / 2);
  r = expandFile(fs, "T.CMP", "T.OUT");
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_EQ(r.expandedBytes, 300000u);
  EXPECT_TRUE(fs.files["T.OUT"] == fs.files["T.DBF"]);
  EXPECT_EQ(fs.open, 0);
}

TEST(CompressedFile, LyingOrShortFilesAreDamagedAndBounded) {
  const Bytes original = tableLike(20000);
  MemoryFiles fs;
  fs.files["T"] = original;
  ASSERT_EQ(compressFile(fs, "T", "T.CMP").status, Status::kOk);
  const Bytes code(fs.files["T.CMP"].begin() + 4, fs.files["T.CMP"].end());

  struct Case {
    const char* what;
    Bytes file;
    std::size_t expectOut;  // bytes the target must hold
  };
  // A size above what the code yields, such as 25000 for 20000 bytes, ends in kDamaged with the
  // 20000 bytes kept; a smaller one, such as 1234, stops the output there.
  const Case cases[] = {
      {"declares more than the code holds", prefixed(20000 + 5000, code), 20000},
      {"declares less", prefixed(1234, code), 1234},
      {"declares zero", prefixed(0, code), 0},
      {"declares 4 GiB - 1", prefixed(0xFFFFFFFFu, code), 20000},
      {"cut inside the code", Bytes(fs.files["T.CMP"].begin(), fs.files["T.CMP"].begin() + 400), 0},
      {"shorter than the prefix", Bytes{1, 2, 3}, 0},
      {"empty", Bytes{}, 0},
  };
  for (const Case& c : cases) {
    fs.files["BAD"] = c.file;
    const FileResult r = expandFile(fs, "BAD", "OUT");
    EXPECT_EQ(r.status, Status::kDamaged) << c.what;
    const Bytes& out = fs.files["OUT"];
    // Zero skips the length check, as for the code cut at 400 bytes, whose output length isn't
    // fixed here; the comparison below still requires a prefix of the original.
    if (c.expectOut) {
      EXPECT_EQ(out.size(), c.expectOut) << c.what;
    }
    EXPECT_TRUE(std::equal(out.begin(), out.end(), original.begin())) << c.what;
  }
  EXPECT_EQ(fs.open, 0);
}

TEST(CompressedFile, OpenCreateAndWriteFailures) {
  MemoryFiles fs;
  fs.files["SRC"] = tableLike(10000);
  EXPECT_EQ(compressFile(fs, "MISSING", "X").status, Status::kSourceOpen);
  EXPECT_EQ(expandFile(fs, "MISSING", "X").status, Status::kSourceOpen);
  // The target must not be created before the source has opened. count() is used because
  // operator[] would add the name.
  EXPECT_EQ(fs.files.count("X"), 0u);
  fs.refuseCreate = "X";
  EXPECT_EQ(compressFile(fs, "SRC", "X").status, Status::kTargetCreate);
  // SRC holds no compressed data, yet the refused target is what gets reported.
  EXPECT_EQ(expandFile(fs, "SRC", "X").status, Status::kTargetCreate);
  EXPECT_EQ(fs.open, 0);  // the source was closed again

  // Fail the n-th write for n = 1, 2, ... until a run passes: each failing
  // run says so, and the first passing one gives a readable file.
  fs.refuseCreate.clear();
  for (long n = 1;; ++n) {
    fs.writes = 0;
    fs.failWrite = n;
    const FileResult r = compressFile(fs, "SRC", "C");
    if (r.status == Status::kOk) {
      // Passing first at n = 3 or later proves that writes 1 and 2 were made and their failures
      // noticed.
      ASSERT_GT(n, 2);
      break;
    }
    ASSERT_EQ(r.status, Status::kWriteError) << n;
  }
  fs.failWrite = -1;
  for (long n = 1;; ++n) {
    fs.writes = 0;
    fs.failWrite = n;
    const FileResult r = expandFile(fs, "C", "D");
    if (r.status == Status::kOk) break;
    ASSERT_EQ(r.status, Status::kWriteError) << n;
  }
  EXPECT_TRUE(fs.files["D"] == fs.files["SRC"]);
  fs.failWrite = -1;
  fs.failFinish = true;
  EXPECT_EQ(compressFile(fs, "SRC", "C").status, Status::kWriteError);
  EXPECT_EQ(fs.open, 0);
}

TEST(CompressedFile, SizeMustFitThePrefix) {
  MemoryFiles fs;
  fs.files["BIG"] = Bytes(10, 'x');
  // One more than 0xFFFFFFFF, the largest size four bytes hold; claiming it avoids a real 4 GiB
  // source.
  fs.claimedSize = std::uint64_t{1} << 32;
  EXPECT_EQ(compressFile(fs, "BIG", "BIG.CMP").status, Status::kTooLarge);
  EXPECT_EQ(fs.files.count("BIG.CMP"), 0u);
  // A source whose length changed while it was read is not a good copy.
  fs.claimedSize = 11;
  // Eleven bytes are claimed but read() gives ten before its end.
  EXPECT_EQ(compressFile(fs, "BIG", "BIG.CMP").status, Status::kReadError);
}

}  // namespace
}  // namespace orb::lzss
