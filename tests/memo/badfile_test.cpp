// Damaged memo files: each kind of damage gives a clear error or an empty
// value, never a crash, a hang, a write outside the file or a value handed
// to two fields; the checker names the damage.
#include "driver/errors.h"
#include "memo/legacy_format.h"
#include "memo_fixture.h"

namespace orb::test {
namespace {

using driver::putU16;
using driver::putU32;

class BadMemo : public MemoTest {
 protected:
  // T with three values: record 1 "first" at block 8, record 2 300 bytes at
  // 9..13, record 3 "third" at 14; record 2 freed when `withFreeRun`.
  void makeFile(bool withFreeRun = false) {
    makeTable(3);
    ASSERT_EQ(put(1, Value::string("first")), 0);
    ASSERT_EQ(put(2, Value::string(text(300))), 0);
    ASSERT_EQ(put(3, Value::string("third")), 0);
    if (withFreeRun) {
      ASSERT_EQ(put(2, Value::string("")), 0);
    }
    ASSERT_EQ(db::closeArea(), 0);
  }
  // Patches the memo field of record r in T.DBF.
  void patchField(std::uint32_t r, std::uint16_t type, std::uint32_t length, std::uint32_t first) {
    auto b = bytes("T.DBF");
    const std::size_t at = driver::getU16(b.data() + 8) + (r - 1) * driver::getU16(b.data() + 10) + 1 + 8;
    memo::writeRef(b.data() + at, type, length, first);
    writeBytes("T.DBF", b);
  }
  void patchMemo(std::size_t offset, std::vector<std::uint8_t> with) {
    auto b = bytes("T.OBT");
    if (b.size() < offset + with.size()) b.resize(offset + with.size());
    std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    writeBytes("T.OBT", b);
  }
  bool checkerMentions(const std::string& what) {
    for (const std::string& f : memo::check(area()))
      if (f.find(what) != std::string::npos) return true;
    return false;
  }
};

TEST_F(BadMemo, ReferencesOutsideTheFileReadEmptyAndAreNotReused) {
  struct Case {
    const char* name;
    std::uint32_t length, first;
    const char* fault;
  };
  for (const Case c : {Case{"block past the end", 5, 4000000000u, "outside the allocated area"},
                       Case{"length past the end", 0xFFFFFFF0u, 8, "reaches past the end"},
                       Case{"block in the header", 5, 2, "outside the allocated area"}}) {
    SCOPED_TRACE(c.name);
    makeFile();
    patchField(1, memo::kTypeCharacter, c.length, c.first);
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    driver::setLastError(0);
    EXPECT_EQ(get(1).asString(), "");
    EXPECT_EQ(driver::lastError(), 630);
    EXPECT_TRUE(checkerMentions(c.fault));
    const std::int64_t size = memoSize();
    // A new value goes to a fresh run; the damaged run is not given back.
    ASSERT_EQ(put(1, Value::string("mended")), 0);
    EXPECT_EQ(get(1).asString(), "mended");
    EXPECT_EQ(get(2).asString(), text(300));
    EXPECT_LE(memoSize(), size + 128);
    expectClean();
    ASSERT_EQ(db::closeArea(), 0);
  }
}

TEST_F(BadMemo, AReferenceIntoFreeBlocksIsNotGivenBackAgain) {
  makeFile(true);  // blocks 9..13 free
  patchField(1, memo::kTypeCharacter, 64, 10);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(put(1, Value::string("")), 0);
  EXPECT_EQ(freeRuns(), (std::vector<memo::FreeRun>{{5, 9}}));
  // Each free block goes to one value only.
  ASSERT_EQ(put(1, Value::string(text(300))), 0);
  ASSERT_EQ(put(2, Value::string(text(64, 'k'))), 0);
  EXPECT_EQ(get(1).asString(), text(300));
  EXPECT_EQ(get(2).asString(), text(64, 'k'));
  EXPECT_EQ(get(3).asString(), "third");
  expectClean();
}

TEST_F(BadMemo, DamagedHeadersAreRepairedOrRefused) {
  struct Case {
    const char* name;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    bool opens;
  };
  const Case cases[] = {
      {"block size 0", 4, {0, 0, 0, 0}, false},
      {"block size 3", 4, {3, 0, 0, 0}, false},
      {"run count above 82", 18, {200, 0}, true},
      {"overlapping runs", 18, {2, 0, 5, 0, 9, 0, 0, 0, 5, 0, 11, 0, 0, 0}, true},
      {"run beyond next-free", 18, {1, 0, 3, 0, 100, 0, 0, 0}, true},
      {"next-free far beyond the file", 0, {0xF0, 0xFF, 0xFF, 0xFF}, true},
      {"next-free inside the data", 0, {9, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeFile(true);
    patchMemo(c.offset, c.bytes);
    errors.clear();
    if (!c.opens) {
      EXPECT_NE(db::useArea("ORBOBX", "T"), 0);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0].subCode, driver::kErrCorrupt);
      continue;
    }
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    EXPECT_TRUE(checkerMentions("repaired"));
    EXPECT_EQ(get(3).asString(), "third");
    // Writing never lands on a live value nor far beyond the file.
    for (std::uint32_t r : {1u, 2u}) ASSERT_EQ(put(r, Value::string(text(200, 'p'))), 0);
    EXPECT_EQ(get(3).asString(), "third");
    EXPECT_LT(memoSize(), 4096);
    const auto faults = memo::check(area());
    ASSERT_FALSE(faults.empty());  // the repair note
    EXPECT_EQ(faults.size(), 1u) << faults.back();
    ASSERT_EQ(db::closeArea(), 0);
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    expectClean();
    ASSERT_EQ(db::closeArea(), 0);
  }
}

TEST_F(BadMemo, TruncatedMemoFilesDoNotOpen) {
  for (std::size_t keep : {0u, 5u, 100u, 511u}) {
    SCOPED_TRACE(keep);
    makeFile();
    auto b = bytes("T.OBT");
    b.resize(keep);
    writeBytes("T.OBT", b);
    errors.clear();
    EXPECT_NE(db::useArea("ORBOBX", "T"), 0);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].subCode, driver::kErrCorrupt);
  }
}

// Typed values whose bytes decode to something else than was stored: a
// tag that is not the reference's type, a logical byte other than 0 or 1, a
// date past the year 9999, a number that is no number, an array element
// with an unknown tag, an array cut short. The checker names each.
TEST_F(BadMemo, DamagedTypedValuesAreNamedByTheChecker) {
  auto array = Value::array(std::size_t{0});
  array.asArray()->push_back(Value::integer(1));
  array.asArray()->push_back(Value::string("ab"));
  struct Case {
    const char* name;
    Value value;
    std::size_t offset;  // from the value's first byte
    std::vector<std::uint8_t> with;
    const char* fault;
  };
  const Case cases[] = {
      {"tag", Value::integer(7), 0, {memo::kTypeDate}, "where the reference says type"},
      {"logical", Value::logical(true), 1, {7}, "logical byte 7"},
      {"date", Value::date(2450000), 4, {0x7F}, "date out of range"},
      {"number", Value::number(1.5, 5, 1), 9, {0xFF, 0xFF}, "no number"},
      {"element tag", array, 3, {9}, "unknown value tag 9"},
      {"element count", array, 1, {9, 0}, "array cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeTable(1);
    ASSERT_EQ(put(1, c.value), 0);
    EXPECT_TRUE(memo::check(area()).empty());
    const std::uint32_t first = memo::readRef(area()->recordBuffer.data() + 9).first;
    ASSERT_EQ(db::closeArea(), 0);
    patchMemo(first * 64 + c.offset, c.with);
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    EXPECT_TRUE(checkerMentions(c.fault)) << c.fault;
    ASSERT_EQ(db::closeArea(), 0);
  }
}

TEST_F(BadMemo, DamagedDbtAndFptValuesReadEmpty) {
  for (memo::Format f : {memo::Format::kDbt, memo::Format::kFpt}) {
    SCOPED_TRACE(memo::formatName(f));
    memo::settings().createFormat = f;
    makeTable(3);
    ASSERT_EQ(put(1, Value::string("good")), 0);
    ASSERT_EQ(put(2, Value::string("also good")), 0);
    ASSERT_EQ(db::closeArea(), 0);
    const std::string memoName = f == memo::Format::kDbt ? "T.DBT" : "T.FPT";
    // Record 2 points far past the end; record 3 at garbage digits; and the
    // FPT's value length reaches past the end.
    auto t = bytes("T.DBF");
    const std::size_t rec = driver::getU16(t.data() + 10), head = driver::getU16(t.data() + 8);
    std::memcpy(t.data() + head + rec + 9, " 99999999", 9);
    std::memcpy(t.data() + head + 2 * rec + 9, "12ab567890", 10);
    writeBytes("T.DBF", t);
    if (f == memo::Format::kFpt) {
      auto m = bytes(memoName);
      memo::putBe32(m.data() + 512 + 4, 0x7FFFFFFF);
      writeBytes(memoName, m);
    }
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    EXPECT_EQ(get(1).asString(), f == memo::Format::kDbt ? "good" : "");
    EXPECT_EQ(get(2).asString(), "");
    EXPECT_EQ(get(3).asString(), "");
    EXPECT_FALSE(memo::check(area()).empty());
    // Rewriting them appends fresh runs.
    for (std::uint32_t r : {1u, 2u, 3u}) ASSERT_EQ(put(r, Value::string("new " + std::to_string(r))), 0);
    for (std::uint32_t r : {1u, 2u, 3u}) EXPECT_EQ(get(r).asString(), "new " + std::to_string(r));
    expectClean();
    EXPECT_LT(memoSize(), 4096);
    ASSERT_EQ(db::closeArea(), 0);
    memo::settings() = {};
  }
}

}  // namespace
}  // namespace orb::test
