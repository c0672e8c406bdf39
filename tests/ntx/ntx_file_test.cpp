// The NTX file itself: header and page bytes, trees of several levels, and
// damaged files, which fail to open with a corruption error and never crash.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "driver/errors.h"
#include "host/io/file_io.h"
#include "ntx/ntx_format.h"
#include "ntx/ntx_index.h"
#include "ntx_fixture.h"

namespace orb::test {
namespace {

// Reads a little-endian 16-bit value. The caller must keep at + 1 inside the vector, since
// operator[] does no bounds check.
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Puts two u16 reads together, low half first. The cast before the shift keeps a high half of
// 0x8000 or more out of the sign bit of an int.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u16(b, at) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

TEST_F(NtxTest, HeaderAndLeafPageBytes) {
  makePeople({{"Smith", 40}, {"Jones", 25}, {"Adams", 33}});
  ASSERT_EQ(db::ordCreate("LAST", "", "LAST"), 0);
  db::closeAll();
  const auto b = bytes("LAST.NTX");
  ASSERT_EQ(b.size(), 2048u);  // the header and one leaf
  EXPECT_EQ(u16(b, 0), 0x0006);
  EXPECT_EQ(u32(b, 4), 1024u);  // root
  EXPECT_EQ(u32(b, 8), 0u);
  EXPECT_EQ(u16(b, 12), 20);    // item size: key 12 + 8
  EXPECT_EQ(u16(b, 14), 12);
  EXPECT_EQ(u16(b, 16), 0);
  // Each item costs 22 bytes, 20 for itself and 2 for its slot, and 1022 is the page less its
  // 2-byte count. That gives 46, and the header stores one less, 45, with half of it, 22, in the
  // next field.
  EXPECT_EQ(u16(b, 18), 1022 / 22 - 1);
  EXPECT_EQ(u16(b, 20), (1022 / 22 - 1) / 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[22])), "LAST");
  EXPECT_EQ(b[278], 0);
  // Items start after the count and M + 1 slots: 2 + 2 * 46 = 94. With 46 items of 20 bytes the
  // page ends at 1014, inside its 1024.
  const std::size_t page = 1024, M = 1022 / 22 - 1, first = 2 + 2 * (M + 1);
  EXPECT_EQ(u16(b, page), 3);
  const char* expected[] = {"Adams       ", "Jones       ", "Smith       "};
  const std::uint32_t records[] = {3, 2, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t item = page + u16(b, page + 2 + 2 * i);
    // The three items lie at 94, 114 and 134 in key order, while their record numbers run 3, 2, 1
    // because the rows were entered in the reverse order.
    EXPECT_EQ(u16(b, page + 2 + 2 * i), first + i * 20);
    EXPECT_EQ(u32(b, item), 0u);  // leaf: no child
    EXPECT_EQ(u32(b, item + 4), records[i]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[item + 8]), 12), expected[i]);
  }
}

// A negative number is stored as the digits of its absolute value, each taken from 9, with a comma
// in place of the leading one: 0012.5 gives 9987.4 and then ,987.4. The comma sorts below '0', so
// negatives precede positives, and the complement puts larger magnitudes first. Negative zero must
// give the same key as zero.
TEST_F(NtxTest, NumericKeysSortNegativesFirst) {
  struct Case {
    double value;
    std::uint16_t decimals;
    const char* key;
  } cases[] = {{12.5, 1, "0012.5"}, {-12.5, 1, ",987.4"}, {0, 0, "000000"}, {-0.0, 0, "000000"},
               {7, 0, "000007"},    {-7, 0, ",99992"}};
  for (const auto& c : cases) {
    std::string key;
    ASSERT_TRUE(ntx::encodeKey(Value::number(c.value, 6, c.decimals), 6, c.decimals, key));
    EXPECT_EQ(key, c.key) << c.value;
  }
  // The list must stay in ascending order, because only neighbours are compared. It crosses zero
  // and includes fractions on both sides of it.
  std::vector<double> values = {-1000, -999.5, -12, -1, -0.5, 0, 0.5, 1, 12, 999.5};
  for (std::size_t i = 1; i < values.size(); ++i) {
    std::string a, b;
    ASSERT_TRUE(ntx::encodeKey(Value::number(values[i - 1], 8, 1), 8, 1, a));
    ASSERT_TRUE(ntx::encodeKey(Value::number(values[i], 8, 1), 8, 1, b));
    EXPECT_LT(a, b) << values[i - 1] << " " << values[i];
  }
}

TEST_F(NtxTest, ManyKeysMakeABalancedTreeThatReadsBackWhole) {
  std::vector<std::pair<std::string, int>> rows;
  // 7919 shares no factor with 3000, so the product modulo 3000 yields each number from 0 to 2999
  // once, in scattered order. The keys are therefore distinct and do not arrive sorted.
  for (int i = 0; i < 3000; ++i) rows.push_back({"K" + std::to_string((i * 7919) % 3000), i});
  makePeople(rows);
  ASSERT_EQ(db::ordCreate("LAST", "", "LAST"), 0);
  expectSound();
  // The index must be closed before it is opened by hand below, since an open index refuses a
  // second open.
  db::closeAll();
  const fileio::Handle h = fileio::open(path("LAST.NTX"), ".NTX", fileio::kReadOnly | fileio::kShareDenyNone);
  ASSERT_NE(h, fileio::kInvalidHandle);
  ntx::IndexImage image;
  std::string why;
  ASSERT_TRUE(ntx::readIndex(h, image, &why)) << why;
  fileio::close(h);
  EXPECT_EQ(image.entries.size(), 3000u);
  // 45 items per page: two levels cannot hold 3000 keys, three can.
  const auto b = bytes("LAST.NTX");
  // Follows the first item's child from the root down to a leaf, whose child field is 0. Two full
  // levels hold 45 + 46 * 45 = 2115 keys, so 3000 need a third.
  std::uint32_t page = u32(b, 4);
  int depth = 1;
  while (u32(b, page + u16(b, page + 2)) != 0) {
    page = u32(b, page + u16(b, page + 2));
    ++depth;
  }
  EXPECT_EQ(depth, 3);
}

TEST_F(NtxTest, DamagedFilesAreRefusedWithACorruptionError) {
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 200; ++i) rows.push_back({"K" + std::to_string(i), i});
  makePeople(rows);
  ASSERT_EQ(db::ordCreate("GOOD", "", "LAST"), 0);
  db::closeAll();
  const auto good = bytes("GOOD.NTX");
  const std::uint32_t root = u32(good, 4);
  // 200 keys do not fit in one page of 45, so the root is not a leaf and its first item has a real
  // child page to damage.
  const std::uint32_t child = u32(good, root + u16(good, root + 2));
  auto set16 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // set16 keeps only the low 16 bits of its value, so the whole of v can be passed for the low
  // half.
  auto set32 = [&](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    set16(b, at, v);
    set16(b, at + 2, v >> 16);
  };
  using Damage = std::function<void(std::vector<std::uint8_t>&)>;
  // Each entry breaks one rule of the format. 1u << 30 is still a multiple of 1024, so it tests
  // the range and not the alignment. A slot of 1020 starts inside the page, but its 20-byte item
  // would end at 1040. The cycle makes the child's first item point back to the root. Filling 1002
  // bytes from offset 22 reaches the header's end at 1024 and leaves no terminator.
  const std::pair<const char*, Damage> cases[] = {
      {"signature", [&](auto& b) { set16(b, 0, 0x1234); }},
      {"key length 0", [&](auto& b) { set16(b, 14, 0); }},
      {"item size", [&](auto& b) { set16(b, 12, 99); }},
      {"root outside", [&](auto& b) { set32(b, 4, 1u << 30); }},
      {"root unaligned", [&](auto& b) { set32(b, 4, root + 3); }},
      {"cycle", [&](auto& b) { set32(b, child + u16(b, child + 2), root); }},
      {"count too large", [&](auto& b) { set16(b, root, 4000); }},
      {"slot outside page", [&](auto& b) { set16(b, root + 2, 1020); }},
      {"keys out of order", [&](auto& b) { std::memset(&b[child + u16(b, child + 2) + 8], 'z', 4); }},
      {"short file", [&](auto& b) { b.resize(100); }},
      {"tree cut off", [&](auto& b) { b.resize(b.size() - 1024); }},
      {"expression unterminated", [&](auto& b) { std::memset(&b[22], 'A', 1002); }},
  };
  for (const auto& [what, damage] : cases) {
    // Starts from the good bytes each time, so damage from one case does not carry into the next.
    auto b = good;
    damage(b);
    writeBytes("BAD.NTX", b);
    ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
    errors.clear();
    EXPECT_NE(db::ordListAdd("BAD"), 0) << what;
    ASSERT_EQ(errors.size(), 1u) << what;
    EXPECT_EQ(errors[0].subCode, driver::kErrCorrupt) << what;
    EXPECT_EQ(errors[0].genCode, gen::kCorruption) << what;
    EXPECT_EQ(db::currentWorkArea()->orderCount, 0) << what;
    db::closeAll();
    EXPECT_EQ(bytes("BAD.NTX"), b) << what << ": a refused file is left as it was";
    // The way back: rebuilt from the key its header still holds.
    ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
    // Only these two cases lose the key expression; the others leave the text at offset 22 intact.
    // The std::string is needed because comparing two const char pointers would compare addresses.
    const bool keyLost = std::string(what) == "short file" || std::string(what) == "expression unterminated";
    errors.clear();
    // Compares two truth values: the rebuild must succeed exactly when the key survived.
    EXPECT_EQ(dbfntx::reindexFile(db::currentWorkArea(), "BAD") == 0, !keyLost) << what;
    if (keyLost) {
      ASSERT_FALSE(errors.empty()) << what;
      EXPECT_NE(errors[0].description.find("BAD.NTX holds no key expression"), std::string::npos) << what;
    } else {
      expectSound();
      EXPECT_EQ(walk().size(), 200u) << what;
    }
    db::closeAll();
  }
}

// A free list that names a page of the tree: the checker names it, and
// key writes that need pages take fresh ones instead of that one.
TEST_F(NtxTest, AFreeListNamingAPageInUseIsNamedAndNotFollowed) {
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 200; ++i) rows.push_back({"K" + std::to_string(i), i});
  makePeople(rows);
  ASSERT_EQ(db::ordCreate("K", "", "LAST"), 0);
  db::closeAll();
  auto b = bytes("K.NTX");
  // Copies the root offset at bytes 4 to 7 over the free list head at bytes 8 to 11, which is 0 in
  // a new file.
  std::copy(b.begin() + 4, b.begin() + 8, b.begin() + 8);  // the free list starts at the root
  writeBytes("K.NTX", b);
  ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
  const ntx::CheckReport report = ntx::checkIndex(db::currentWorkArea(), path("K.NTX"));
  ASSERT_FALSE(report.ok);
  EXPECT_NE(report.problems[0].find("free list: page"), std::string::npos) << report.problems[0];
  // The bad free list does not stop the index from opening, unlike damage to the tree itself.
  ASSERT_EQ(db::ordListAdd("K"), 0);
  // The new keys start with A and sort before every K key, so they crowd into the left end of the
  // tree. 300 keys at 45 a page force new pages, which is when the free list would be used.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut(1, Value::string("A" + std::to_string(i))), 0);
  }
  ASSERT_EQ(db::commit(), 0);
  expectSound();
  EXPECT_EQ(walk().size(), 500u);
  db::closeAll();
}

TEST_F(NtxTest, AnEntryNamingTheWrongRecordIsWalkedOverAndReported) {
  makePeople({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}});
  ASSERT_EQ(db::ordCreate("K", "", "LAST"), 0);
  db::closeAll();
  auto b = bytes("K.NTX");
  const std::size_t leaf = u32(b, 4);
  // The first 2 skips the count and the second the first slot, giving B's slot; the 4 passes the
  // item's child field. Writing one byte is enough, as the record number 2 fits in the low byte.
  b[leaf + u16(b, leaf + 2 + 2) + 4] = 4;  // B's entry now names record 4 (D)
  writeBytes("K.NTX", b);
  ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
  ASSERT_EQ(db::ordListAdd("K"), 0);
  // Record 4 appears twice and record 2 not at all. Skipping must go by position in the tree:
  // seeking record 4 again by its own key D would jump to the end and miss C.
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 4, 3, 4}));  // ends: every skip advances
  const ntx::CheckReport r = dbfntx::checkOrder(db::currentWorkArea(), 1);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.problems.size(), 2u);
  // One wrong entry gives two problems, since key and record are matched as a pair: record 2 has
  // no entry, and key B with record 4 fits no row. The genuine D entry is not reported.
  EXPECT_EQ(r.problems[0], "record 2 missing (key \"B           \")");
  EXPECT_EQ(r.problems[1], "entry for record 4 not in the table (key \"B           \")");
}

// Records appended without their keys (by a program that does not keep the
// index, or a shared appender killed before its keys) get them at the next
// exclusive open; an index with entries the table does not have is refused.
TEST_F(NtxTest, AnIndexThatMissedAppendsTakesTheirKeysAtAnExclusiveOpen) {
  makePeople({{"A", 1}, {"B", 2}});
  ASSERT_EQ(db::ordCreate("K", "", "LAST"), 0);
  db::closeAll();
  // Kept for the second half of the test, where these two entries are set against an emptied
  // table.
  const auto twoRecords = bytes("K.NTX");
  ASSERT_EQ(db::useArea("OBDBF", "P"), 0);  // a program that does not keep K.NTX
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut(1, Value::string("C")), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
  errors.clear();
  EXPECT_EQ(db::ordListAdd("K"), 0);
  EXPECT_TRUE(errors.empty());
  expectSound();
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 2, 3}));
  db::closeAll();
  // Fewer records than entries: damage, refused.
  ASSERT_EQ(db::useArea("OBDBF", "P"), 0);
  ASSERT_EQ(db::zap(), 0);
  db::closeAll();
  writeBytes("K.NTX", twoRecords);
  ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
  EXPECT_NE(db::ordListAdd("K"), 0);
  // errors was last cleared before the first open and found empty after it, so this one error
  // comes from the steps since then.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, driver::kErrCorrupt);
  ASSERT_EQ(db::ordCreate("K", "", "LAST"), 0);  // INDEX ON makes it fit again
  expectSound();
}

TEST_F(NtxTest, AKeyTextThatReachesOutsideIsRefusedFromAFile) {
  makePeople({{"A", 1}});
  ASSERT_EQ(db::ordCreate("K", "", "LAST"), 0);
  db::closeAll();
  const auto good = bytes("K.NTX");
  const std::pair<std::string, std::string> cases[] = {
      {"FIELDPUT(1, 'x')", "FIELDPUT is not allowed in a stored expression"},
      {"LAST + (LAST := 'x')", "assignment is not allowed in a stored expression"},
  };
  for (const auto& [hostile, why] : cases) {
    SCOPED_TRACE(hostile);
    auto b = good;
    // Zeroing the field first clears the old text and also supplies the terminator, as the memcpy
    // copies none.
    std::memset(&b[22], 0, 256);
    std::memcpy(&b[22], hostile.data(), hostile.size());
    writeBytes("K.NTX", b);
    ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
    errors.clear();
    EXPECT_NE(db::ordListAdd("K"), 0);
    EXPECT_EQ(errors.at(0).subCode, driver::kErrCorrupt);
    EXPECT_EQ(errors.at(0).description, "key in K.NTX: " + why);
    // Had the key been evaluated, the field could now hold x. The refusal must come before
    // evaluation, so the record still reads A padded to 12.
    db::goTo(1);
    EXPECT_EQ(db::fieldGet(1).asString(), "A           ");
    db::closeAll();
  }
}

TEST_F(NtxTest, AnOpenIndexFileIsNotSharedWithAnotherOpen) {
  makePeople({{"A", 1}});
  ASSERT_EQ(db::ordCreate("K", "", "LAST"), 0);
  // The work area is deliberately left open here. Even a read-only open that denies nothing to
  // others must fail, and the error code is read before another file call can replace it.
  EXPECT_EQ(fileio::open(path("K.NTX"), ".NTX", fileio::kReadOnly | fileio::kShareDenyNone), fileio::kInvalidHandle);
  EXPECT_EQ(fileio::lastDosError(), fileio::kErrSharingViolation);
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

// What a crash can leave: the table's edits written but not the index's
// (the old file), or only some of the index's changed pages. Each state is
// either refused at open as damaged or opens, is reported by the checker
// when it does not fit the table, and REINDEX makes it whole.
TEST_F(NtxTest, AnIndexLeftBehindByACrashIsReportedAndReindexMendsIt) {
  std::vector<std::pair<std::string, int>> rows;
  // 37 and 300 share no factor, so the keys K0 to K299 each occur once.
  for (int i = 0; i < 300; ++i) rows.push_back({"K" + std::to_string(i * 37 % 300), i});
  makePeople(rows);
  ASSERT_EQ(db::ordCreate("K", "", "LAST"), 0);
  db::closeAll();
  const auto before = bytes("K.NTX");
  ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
  ASSERT_EQ(db::ordListAdd("K"), 0);
  // Gives 100 of the 300 records, 1, 4, up to 298, new keys that sort before all the K keys, so
  // entries leave pages across the tree and gather at its left end.
  for (std::uint32_t r = 1; r <= 300; r += 3) {
    ASSERT_EQ(db::goTo(r), 0);
    ASSERT_EQ(db::fieldPut(1, Value::string("E" + std::to_string(r))), 0);
  }
  db::closeAll();
  const auto after = bytes("K.NTX");
  std::vector<std::size_t> changed;
  // Starts at 1024 to leave the header out, and stops at the shorter file so that both ranges
  // exist.
  for (std::size_t page = 1024; page < std::min(before.size(), after.size()); page += 1024)
    if (!std::equal(before.begin() + page, before.begin() + page + 1024, after.begin() + page)) changed.push_back(page);
  // At least three changed pages are needed for the torn file to mix old ones (the first and
  // third) with a new one (the second).
  ASSERT_GT(changed.size(), 2u);
  // The old file; the new header over old pages; every other changed page old.
  std::vector<std::uint8_t> torn = after, oldPages = before;
  for (std::size_t i = 0; i < changed.size(); i += 2)
    std::copy(before.begin() + changed[i], before.begin() + changed[i] + 1024, torn.begin() + changed[i]);
  // Only the header is new here; the file keeps its old length and pages, so the header may
  // describe a tree that these pages do not hold.
  std::copy(after.begin(), after.begin() + 1024, oldPages.begin());
  for (const auto& [what, file] : {std::pair{"old file", before}, {"old pages", oldPages}, {"torn", torn}}) {
    SCOPED_TRACE(what);
    writeBytes("K.NTX", file);
    ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
    errors.clear();
    // Either outcome is accepted, but a refusal must raise exactly one corruption error. The
    // rebuild below is tried only on an index that opened.
    if (db::ordListAdd("K") != 0) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].subCode, driver::kErrCorrupt);
      db::closeAll();
      continue;
    }
    // The old file has 300 entries for 300 records, so a count cannot show that it is stale; its
    // keys have to be compared with the table.
    EXPECT_FALSE(dbfntx::checkOrder(db::currentWorkArea(), 1).ok);
    ASSERT_EQ(db::ordListRebuild(), 0);
    expectSound();
    EXPECT_EQ(walk().size(), 300u);
    db::closeAll();
  }
}

}  // namespace
}  // namespace orb::test
