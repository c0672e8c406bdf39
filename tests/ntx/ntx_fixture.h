// The DBFNTX tests' base: the table-test base with DBFNTX registered and a
// people table to index.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/api/api.h"
#include "ntx/dbfntx.h"
#include "table_fixture.h"

namespace orb::test {

class NtxTest : public TableTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dbfntx::registerDriver());
    TableTest::SetUp();
  }

  // P.DBF: LAST C 12, AGE N 4, HIRED D, with the given last names and
  // ages, opened through DBFNTX.
  void makePeople(const std::vector<std::pair<std::string, int>>& rows) {
    ASSERT_EQ(db::createTable("P", {db::field("LAST", 'C', 12), db::field("AGE", 'N', 4), db::field("HIRED", 'D')},
                              "DBFNTX"),
              0);
    ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
    for (const auto& [last, age] : rows) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut(1, Value::string(last)), 0);
      ASSERT_EQ(db::fieldPut(2, Value::number(age, 4)), 0);
      ASSERT_EQ(db::fieldPut(3, Value::date(2450000 + age)), 0);
    }
    ASSERT_EQ(db::commit(), 0);
  }

  // The record numbers in the controlling order, top to bottom.
  std::vector<std::uint32_t> walk() {
    std::vector<std::uint32_t> out;
    for (db::goTop(); !db::eof(); db::skip(1)) out.push_back(db::recno());
    return out;
  }
  std::vector<std::uint32_t> walkBack() {
    std::vector<std::uint32_t> out;
    for (db::goBottom(); !db::bof(); db::skip(-1)) out.push_back(db::recno());
    return out;
  }
  void expectSound(std::uint16_t order = 1) {
    const ntx::CheckReport r = dbfntx::checkOrder(db::currentWorkArea(), order);
    EXPECT_TRUE(r.ok) << (r.problems.empty() ? "" : r.problems.front());
  }
};

}  // namespace orb::test
