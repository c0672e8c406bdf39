// The memo files: headers, next-free values, runs and memo references for
// every format and block size, plain and enciphered.
#include <gtest/gtest.h>

#include "crypt/table_cipher.h"
#include "temp_dir.h"
#include "tblgen_runner.h"

namespace orb::tblgen::test {
namespace {

// The formats differ in where the length of a text is kept. A DBT text starts its block and ends
// with 0x1A. An FPT run opens with 8 big-endian bytes, a 1 and the length. An OBT run holds only
// text and padding, as its reference in the record carries the length.
enum class Format { kDbt, kFpt, kObt };

// In each row firstBlock * blockSize equals headerBytes, and the tests rely on it. With blocks of
// 48 the header takes 11 blocks, 528 bytes, the first multiple of 48 that is not below 512.
struct Layout {
  std::string option;
  Format format;
  std::uint32_t blockSize;
  // An FPT run of record 1 needs 8 + 27 = 35 bytes, so 3 blocks of 16 or 2 of 32. The OBT row for
  // 16 also has 3, although its run has no head.
  std::uint32_t blocksPerRecord;
  std::uint32_t firstBlock;   // record 1's block: header blocks for FPT and OBT
  std::uint32_t headerBytes;
};

// BlockNumbersPast65535 picks rows 0, 2 and 6 by index, so new rows belong at the end. "/mF:17" is
// expected to give blocks of 32.
const Layout kLayouts[] = {
    {"/mD", Format::kDbt, 512, 1, 1, 512},        {"/mF", Format::kFpt, 64, 1, 8, 512},
    {"/mF:16", Format::kFpt, 16, 3, 32, 512},     {"/mF:48", Format::kFpt, 48, 1, 11, 528},
    {"/mF:17", Format::kFpt, 32, 2, 16, 512},     {"/mF:512", Format::kFpt, 512, 1, 1, 512},
    {"/mS:16", Format::kObt, 16, 3, 32, 512},     {"/mS:48", Format::kObt, 48, 1, 11, 528},
    {"/mS", Format::kObt, 64, 1, 8, 512},         {"/mS:512", Format::kObt, 512, 1, 1, 512},
    {"/mS:1024", Format::kObt, 1024, 1, 1, 1024},
};

std::string memoName(Format f) { return f == Format::kDbt ? "TEST.DBT" : f == Format::kFpt ? "TEST.FPT" : "TEST.OBT"; }

// The enciphered value lies 3 above the plain one for DBT but 1 above it for the other two, so no
// single offset fits.
std::uint8_t versionOf(Format f, bool enciphered) {
  switch (f) {
    case Format::kDbt: return enciphered ? 0x86 : 0x83;
    case Format::kFpt: return enciphered ? 0xF6 : 0xF5;
    case Format::kObt: return enciphered ? 0xE6 : 0xE5;
  }
  return 0;
}

std::string rightAligned(std::uint32_t v) {
  const std::string t = std::to_string(v);
  // A 32-bit number has at most 10 digits, so the subtraction cannot wrap. Block 8 becomes nine
  // spaces and "8".
  return std::string(10 - t.size(), ' ') + t;
}

// Checks the memo reference of record k and the run it points at.
void checkRecordMemo(const Layout& l, const std::string& table, const std::string& memo, std::uint32_t k,
                     const crypt::Key* key) {
  SCOPED_TRACE(k);
  std::string rec = recordOf(table, k);
  if (key) {
    ASSERT_EQ(rec[0], 'E');
    auto* bytes = reinterpret_cast<std::uint8_t*>(rec.data());
    // Byte 0 stays readable as the mark; the rest, including the memo reference, has to be
    // deciphered before it is read.
    crypt::decipher(bytes + 1, bytes + 1, *key, rec.size() - 1);
  }
  // For "/mF:16", record 2 starts at block 32 + 1 * 3 = 35.
  const std::uint32_t block = l.firstBlock + (k - 1) * l.blocksPerRecord;
  const std::string text = "This is a test for record " + std::to_string(k);
  const std::string ref = rec.substr(130, 10);
  // An OBT reference is binary, 2 + 4 + 4 little-endian bytes; the other formats store the block
  // number as text.
  if (l.format == Format::kObt) {
    EXPECT_EQ(le16(ref, 0), 1u);
    EXPECT_EQ(le32(ref, 2), text.size());
    EXPECT_EQ(le32(ref, 6), block);
  } else {
    EXPECT_EQ(ref, rightAligned(block));
  }

  const std::size_t runSize = static_cast<std::size_t>(l.blockSize) * l.blocksPerRecord;
  // This has to stop the check early: substr would throw on a start past the end and silently
  // shorten a run that is cut off.
  ASSERT_LE(static_cast<std::size_t>(block) * l.blockSize + runSize, memo.size());
  std::string run = memo.substr(static_cast<std::size_t>(block) * l.blockSize, runSize);
  const std::size_t textAt = l.format == Format::kFpt ? 8 : 0;
  if (l.format == Format::kFpt) {
    EXPECT_EQ(be32(run, 0), 1u);
    EXPECT_EQ(be32(run, 4), text.size());
  }
  if (key) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(run.data()) + textAt;
    EXPECT_NE(run.substr(textAt, text.size()), text);
    // Just the text is enciphered. The FPT head above and the end mark and padding below are
    // compared as they stand in the file.
    crypt::decipher(bytes, bytes, *key, text.size());
  }
  EXPECT_EQ(run.substr(textAt, text.size()), text);
  std::string tail = run.substr(textAt + text.size());
  if (l.format == Format::kDbt) {
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail[0], '\x1A');
    // With the end mark removed, the rest of the run must be zeros in every format.
    tail.erase(0, 1);
  }
  EXPECT_EQ(tail, std::string(tail.size(), '\0'));
}

TEST(TblgenMemoFiles, LayoutOfEveryFormatAndBlockSize) {
  constexpr std::uint32_t kCount = 5;
  for (const Layout& l : kLayouts) {
    for (const bool encipher : {false, true}) {
      SCOPED_TRACE(l.option + (encipher ? " /e" : ""));
      orb::test::TempDir dir;
      std::vector<std::string> args{std::to_string(kCount), l.option};
      if (encipher) args.push_back("/eS3cret");
      const RunResult r = runTblgen(dir.path(), args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::string table = readFile(dir.file("TEST.DBF"));
      const std::string memo = readFile(dir.file(memoName(l.format)));

      EXPECT_EQ(static_cast<std::uint8_t>(table[0]), versionOf(l.format, encipher));
      EXPECT_EQ(le32(table, 4), kCount);
      // 385 is 32 header bytes, 11 field descriptors of 32 and one closing byte. NOTES is the last
      // descriptor, so it starts at 32 + 10 * 32.
      EXPECT_EQ(le16(table, 8), 385u);
      EXPECT_EQ(le16(table, 10), 140u);
      const std::string notes = table.substr(32 + 10 * 32, 32);
      // The length is given because the literal contains zero bytes, at which a plain string
      // conversion would stop.
      EXPECT_EQ(notes.substr(0, 12), std::string("NOTES\0\0\0\0\0\0M", 12));
      EXPECT_EQ(le16(notes, 16), 10u);
      EXPECT_EQ(table.size(), 385u + 140u * kCount + 1);

      const std::size_t runSize = static_cast<std::size_t>(l.blockSize) * l.blocksPerRecord;
      ASSERT_EQ(memo.size(), l.headerBytes + kCount * runSize);
      std::size_t zerosFrom = 4;
      switch (l.format) {
        case Format::kDbt:
          EXPECT_EQ(le32(memo, 0), kCount + 1);
          break;
        case Format::kFpt:
          // For "/mF:16" this is 5 * 3 + 32 = 47, the block after the last run.
          EXPECT_EQ(be32(memo, 0), kCount * l.blocksPerRecord + l.firstBlock);
          EXPECT_EQ(be32(memo, 4), l.blockSize);
          zerosFrom = 8;
          break;
        case Format::kObt:
          EXPECT_EQ(le32(memo, 0), kCount * l.blocksPerRecord + l.firstBlock);
          EXPECT_EQ(le32(memo, 4), l.blockSize);
          zerosFrom = 8;
          break;
      }
      EXPECT_EQ(memo.substr(zerosFrom, l.headerBytes - zerosFrom), std::string(l.headerBytes - zerosFrom, '\0'));

      const crypt::Key key = crypt::deriveKey("S3cret");
      for (std::uint32_t k = 1; k <= kCount; ++k) checkRecordMemo(l, table, memo, k, encipher ? &key : nullptr);
    }
  }
}

TEST(TblgenMemoFiles, BlockNumbersPast65535) {
  struct Case {
    Layout layout;
    std::uint32_t count;
  };
  // The counts push the next free block past 16 bits: 22000 * 3 + 32 = 66032, and 65537 + 1 =
  // 65538 for DBT.
  const Case cases[] = {{kLayouts[6], 22000}, {kLayouts[2], 22000}, {kLayouts[0], 65537}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.option);
    orb::test::TempDir dir;
    ASSERT_EQ(runTblgen(dir.path(), {std::to_string(c.count), c.layout.option}).exitCode, 0);
    const std::string table = readFile(dir.file("TEST.DBF"));
    const std::string memo = readFile(dir.file(memoName(c.layout.format)));
    const std::uint32_t nextFree = c.layout.format == Format::kDbt ? c.count + 1
                                                                   : c.count * c.layout.blocksPerRecord + c.layout.firstBlock;
    ASSERT_GT(nextFree, 65536u);
    EXPECT_EQ(c.layout.format == Format::kFpt ? be32(memo, 0) : le32(memo, 0), nextFree);
    EXPECT_EQ(memo.size(), static_cast<std::size_t>(nextFree) * c.layout.blockSize);
    // With 3 blocks per record, (k - 1) * 3 is 65535 for record 21846 and 65538 for 21847, on
    // either side of the 16-bit limit. For DBT the last two records use blocks 65536 and 65537.
    for (std::uint32_t k : {1u, 21846u, 21847u, c.count - 1, c.count}) checkRecordMemo(c.layout, table, memo, k, nullptr);
  }
}

}  // namespace
}  // namespace orb::tblgen::test
