// The table file as written and read: layout, descriptors, version bytes,
// end marks, damaged headers.
#include "driver/dbf_format.h"
#include "driver_fixture.h"

namespace orb::test {
namespace {

using DbfFormat = DriverTest;

// Three fields give 32 + 3 * 32 = 128 bytes of header and descriptors, then 0x0D and 0x00, so
// records would start at offset 130. An empty table adds one end mark there, which makes 131
// bytes.
TEST_F(DbfFormat, NewTableHasTheDocumentedLayout) {
  ASSERT_EQ(db::createTable("T", {db::field("NAME", 'C', 10), db::field("PRICE", 'N', 8, 2),
                                  db::field("SOLD", 'D')}),
            0);
  const auto b = bytes("T.DBF");
  ASSERT_EQ(b.size(), 131u);
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(driver::getU32(&b[4]), 0u);
  EXPECT_EQ(driver::getU16(&b[8]), 130);
  // The record length counts the deletion mark too: 1 + 10 + 8 + 8 = 27. The date field is
  // declared without a width and takes 8.
  EXPECT_EQ(driver::getU16(&b[10]), 27);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[32])), "NAME");
  // Descriptor i, counted from 0, starts at 32 + 32 * i; its type letter is at +11, its width at
  // +16 and its decimals at +17.
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(b[64 + 11], 'N');
  EXPECT_EQ(b[64 + 16], 8);
  EXPECT_EQ(b[64 + 17], 2);
  EXPECT_EQ(b[96 + 11], 'D');
  EXPECT_EQ(b[128], 0x0D);
  EXPECT_EQ(b[129], 0x00);
  EXPECT_EQ(b[130], 0x1A);
}

// A width above 255 does not fit one byte, so a C field spreads it over two: 300 = 1 * 256 + 44
// puts 44 in the width byte and 1 in the decimals byte.
TEST_F(DbfFormat, WideCharacterFieldUsesTheDecimalsByte) {
  ASSERT_EQ(db::createTable("W", {db::field("TEXT", 'C', 300)}), 0);
  const auto b = bytes("W.DBF");
  EXPECT_EQ(b[32 + 16], 44);
  EXPECT_EQ(b[32 + 17], 1);
  ASSERT_EQ(db::useArea("OBDBF", "W"), 0);
  // The reopened table must join both bytes again: 300 characters plus the deletion mark are 301.
  EXPECT_EQ(db::dbInfo(7).asInteger(), 301);
  ASSERT_EQ(db::append(), 0);
  const std::string text(300, 'x');
  // The put succeeds although the text has 303 characters; the field keeps the first 300.
  ASSERT_EQ(db::fieldPut(1, Value::string(text + "cut")), 0);
  EXPECT_EQ(db::fieldGet(1).asString(), text);
}

// Each case patches the version byte of a closed table, then lets an append force the header to be
// rewritten. The fields decide the result: 0x83 falls back to 0x03 without a memo field but stays
// 0x83 with one.
TEST_F(DbfFormat, VersionByteIsChosenAfreshOnWriteBack) {
  struct Case {
    std::uint8_t before;
    bool memo;
    std::uint8_t after;
  };
  // A table with memo fields keeps the memo format its version byte names.
  const Case cases[] = {{0x03, false, 0x03}, {0x83, false, 0x03}, {0x06, false, 0x06}, {0x86, false, 0x06},
                        {0x83, true, 0x83},  {0xF5, true, 0xF5},  {0xE5, true, 0xE5},  {0xE6, true, 0xE5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.before));
    std::vector<FieldInfo> fields = {db::field("A", 'C', 4)};
    if (c.memo) fields.push_back(db::field("NOTES", 'M'));
    ASSERT_EQ(db::createTable("V", fields), 0);
    auto b = bytes("V.DBF");
    b[0] = c.before;
    writeBytes("V.DBF", b);
    ASSERT_EQ(db::useArea("OBDBF", "V"), 0);
    ASSERT_EQ(db::append(), 0);  // makes the header dirty
    ASSERT_EQ(db::closeArea(), 0);
    EXPECT_EQ(bytes("V.DBF")[0], c.after);
  }
  // The list is not cleared between rounds, so this covers all eight cases.
  EXPECT_TRUE(errors.empty());
}

TEST_F(DbfFormat, EndMarkInExclusiveAndSharedMode) {
  makeSample("E", 0);
  // Exclusive: flush writes the end mark right behind the records.
  ASSERT_EQ(db::useArea("OBDBF", "E"), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::commit(), 0);
  auto b = bytes("E.DBF");
  // One record of 27 bytes behind the 130-byte header, plus the mark, gives 158.
  ASSERT_EQ(b.size(), 130u + 27u + 1u);
  EXPECT_EQ(b.back(), 0x1A);
  EXPECT_EQ(driver::getU32(&b[4]), 1u);
  ASSERT_EQ(db::closeArea(), 0);
  // Shared: flush writes the header but no end mark; close writes it.
  ASSERT_EQ(db::useArea("OBDBF", "E", "", true), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::commit(), 0);
  b = bytes("E.DBF");
  EXPECT_EQ(driver::getU32(&b[4]), 2u);
  // The second record starts at offset 157, where the end mark stood, and overwrites it. Exactly
  // 184 bytes show that no new mark followed.
  EXPECT_EQ(b.size(), 130u + 2u * 27u);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::closeArea(), 0);
  b = bytes("E.DBF");
  EXPECT_EQ(driver::getU32(&b[4]), 3u);
  ASSERT_EQ(b.size(), 130u + 3u * 27u + 1u);
  EXPECT_EQ(b.back(), 0x1A);
}

// A damaged header must either be refused with one 1012 error or open with a count that a walk
// over the records confirms.
TEST_F(DbfFormat, DamagedHeadersFailWithCorruptionOrAConsistentCount) {
  makeSample("GOOD", 3);
  const auto good = bytes("GOOD.DBF");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    bool opens;  // else error 1012
  };
  // Each call changes its own copy of the good bytes, so the damages do not add up.
  auto patched = [&](auto change) {
    auto b = good;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), false},
      {"unknown type letter", patched([](auto& b) { b[64 + 11] = 'X'; }), false},
      {"header length beyond the file", patched([](auto& b) { driver::putU16(&b[8], 60000); }), false},
      {"zero record length", patched([](auto& b) { driver::putU16(&b[10], 0); }), false},
      {"fields wider than the record", patched([](auto& b) { driver::putU16(&b[10], 5); }), false},
      {"unknown version byte", patched([](auto& b) { b[0] = 0x30; }), false},
      {"record count larger than the file", patched([](auto& b) { driver::putU32(&b[4], 1000000); }), true},
      {"header shorter than the descriptors", patched([](auto& b) { driver::putU16(&b[8], 40); }), true},
      {"a short text file", {'h', 'e', 'l', 'l', 'o', '\n'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed open just before leaves its OS error behind; the next
    // error carries only its own.
    EXPECT_NE(db::useArea("OBDBF", "MISSING"), 0);
    errors.clear();
    writeBytes("BAD.DBF", c.file);
    const ErrCode rc = db::useArea("OBDBF", "BAD");
    if (c.opens) {
      ASSERT_EQ(rc, 0);
      const std::uint32_t n = db::reccount();
      // The undamaged file has 130 + 3 * 27 + 1 = 212 bytes, so a stored count of 1000000 cannot
      // be taken over as it is.
      EXPECT_LE(n, 3u + 1u);
      std::uint32_t visited = 0;
      // The limit of 10 ends the walk even if the end of file is not reached, so a wrong count
      // fails the test and does not hang it.
      for (db::goTop(); !db::eof() && visited < 10; db::skip()) {
        db::fieldGet(1);
        ++visited;
      }
      EXPECT_EQ(visited, n);
      db::closeArea();
    } else {
      EXPECT_NE(rc, 0);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].subCode, 1012);
      EXPECT_EQ(errors[0].genCode, 32);
      EXPECT_EQ(errors[0].osCode, 0);
      // Files of 20 and 6 bytes cannot hold the 32-byte header, and their message must begin with
      // this text.
      if (c.file.size() < 32) EXPECT_EQ(errors[0].description.rfind("not a table: the file holds", 0), 0u);
      EXPECT_FALSE(db::used());
    }
  }
}

}  // namespace
}  // namespace orb::test
