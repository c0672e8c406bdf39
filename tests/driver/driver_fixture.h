// A test fixture for the DBF layer: the table-test base with OBDBF
// registered as the default driver, and a sample table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/obdbf.h"
#include "host/api/api.h"
#include "host/rdd/areas.h"
#include "host/core/error.h"
#include "table_fixture.h"

namespace orb::test {

class DriverTest : public TableTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(obdbf::registerDriver());
    db::setDefaultDriver("OBDBF");
    TableTest::SetUp();
  }

  // A table NAME C 10, PRICE N 8.2, SOLD D with n records.
  void makeSample(const std::string& file, int n) {
    ASSERT_EQ(db::createTable(file, {db::field("NAME", 'C', 10), db::field("PRICE", 'N', 8, 2),
                                     db::field("SOLD", 'D')}),
              0);
    ASSERT_EQ(db::useArea("OBDBF", file), 0);
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut(1, Value::string("N" + std::to_string(i))), 0);
      ASSERT_EQ(db::fieldPut(2, Value::number(i * 1.5, 8, 2)), 0);
    }
    ASSERT_EQ(db::closeArea(), 0);
  }
};

}  // namespace orb::test
