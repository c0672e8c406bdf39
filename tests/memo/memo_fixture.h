// A fixture for memo tests: the table-test base with ORBOBX registered and
// default memo settings; a table T (NAME C 8, NOTES M) of blank records,
// and views of the area's memo field bytes and header copy.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/api.h"
#include "host/text.h"
#include "host/workarea.h"
#include "index/orbobx.h"
#include "memo/memo.h"
#include "memo/memo_engine.h"
#include "table_fixture.h"

namespace orb::test {

// A value with its type, for comparisons: I12, N3.25/8.2, D2449019, L1,
// C'abc', M'abc', A[...], U.
inline std::string show(const Value& v) {
  switch (v.type()) {
    case ItemType::kInteger: return "I" + std::to_string(v.asInteger());
    case ItemType::kDouble:
      return "N" + std::to_string(v.asDouble()) + "/" + std::to_string(v.width()) + "." + std::to_string(v.decimals());
    case ItemType::kDate: return "D" + std::to_string(v.asDate());
    case ItemType::kLogical: return v.asLogical() ? "L1" : "L0";
    case ItemType::kCharacter: return "C'" + v.asString() + "'";
    case ItemType::kMemo: return "M'" + v.asString() + "'";
    case ItemType::kArray: {
      std::string out = "A[";
      for (const Value& e : *v.asArray()) out += (out.size() > 2 ? "," : "") + show(e);
      return out + "]";
    }
    default: return "U";
  }
}

class MemoTest : public TableTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orbobx::registerDriver());
    memo::settings() = {};
    TableTest::SetUp();
  }
  void TearDown() override {
    TableTest::TearDown();
    memo::settings() = {};
  }

  // Creates T with `records` blank records and leaves it open (exclusive
  // unless shared).
  void makeTable(int records, std::uint32_t blockSize = 64, bool shared = false) {
    memo::settings().blockSize = blockSize;
    ASSERT_EQ(db::createTable("T", {db::field("NAME", 'C', 8), db::field("NOTES", 'M')}, "ORBOBX"), 0);
    ASSERT_EQ(db::useArea("ORBOBX", "T", "", false, false), 0);
    for (int i = 0; i < records; ++i) ASSERT_EQ(db::append(), 0);
    if (shared) {
      ASSERT_EQ(db::closeArea(), 0);
      ASSERT_EQ(db::useArea("ORBOBX", "T", "", true, false), 0);
    }
  }

  static WorkArea* area() { return db::currentWorkArea(); }
  static ErrCode put(std::uint32_t record, const Value& v) {
    if (db::recno() != record && db::goTo(record) != 0) return kFailure;
    return db::fieldPut("NOTES", v);
  }
  static Value get(std::uint32_t record) {
    db::goTo(record);
    return db::fieldGet("NOTES");
  }
  // The memo field of a record as it sits in the record.
  static memo::FieldRef ref(std::uint32_t record) {
    db::goTo(record);
    db::deleted();  // loads the record
    WorkArea* a = area();
    return memo::readRef(a->recordBuffer.data() + a->fieldOffsets[1]);
  }
  static std::uint32_t nextFree() { return memo::obt::nextFree(*memo::controlOf(area())); }
  static std::vector<memo::FreeRun> freeRuns() {
    std::vector<memo::FreeRun> out;
    const memo::MemoControl& c = *memo::controlOf(area());
    for (std::uint16_t i = 0; i < memo::obt::runCount(c); ++i) out.push_back(memo::obt::run(c, i));
    return out;
  }
  static std::int64_t memoSize() { return memo::stats(area()).fileSize; }
  static std::string text(std::size_t n, char seed = 'a') {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
  }
  static void expectClean() {
    for (const std::string& fault : memo::check(area())) ADD_FAILURE() << fault;
  }
};

}  // namespace orb::test

namespace orb::memo {
// Free runs compare by their blocks.
inline bool operator==(const memo::FreeRun& x, const memo::FreeRun& y) {
  return x.count == y.count && x.first == y.first;
}
inline std::ostream& operator<<(std::ostream& o, const memo::FreeRun& r) {
  return o << "{" << r.count << " at " << r.first << "}";
}
}  // namespace orb::memo
