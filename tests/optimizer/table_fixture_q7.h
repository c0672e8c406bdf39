// Tables with ORBOBX tags and the optimizer installed: the customer table
// of the differential tests written to disk, and the walks that compare a
// filtered pass through the optimizer with the host's plain filtering.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "host/core/settings.h"
#include "index/orbobx/orbobx.h"
#include "optimizer/area_filter.h"
#include "optimizer/codes.h"
#include "table_fixture.h"

namespace orb::test {

class OptimizedTableTest : public TableTest {
 protected:
  void SetUp() override {
    // Q7INIT must be known before the driver's table is first built.
    ASSERT_TRUE(optimizer::libraryStartup());
    ASSERT_TRUE(orbobx::libraryStartup());
    TableTest::SetUp();
  }
  void TearDown() override {
    TableTest::TearDown();
    optimizer::state() = optimizer::ModuleState{};
    settings().deleted = false;
    settings().exact = false;
  }

  // CUST.DBF with the customer fields, opened shared or exclusive in area 1.
  void createCustomers(const std::vector<std::vector<Value>>& rows, const std::vector<bool>& deleted = {},
                       bool shared = false) {
    ASSERT_EQ(db::createTable("CUST", {db::field("LAST", 'C', 12), db::field("FIRST", 'C', 8),
                                       db::field("STATE", 'C', 2), db::field("AGE", 'N', 3),
                                       db::field("MARRIED", 'L', 1), db::field("HIREDATE", 'D', 8),
                                       db::field("SALARY", 'N', 9, 2), db::field("LASTNAME", 'C', 12)},
                              "ORBOBX"),
              0);
    ASSERT_EQ(db::useArea("ORBOBX", "CUST", "CUSTOMER", shared, false), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(db::append(), 0);
      putRow(rows[i]);
      if (i < deleted.size() && deleted[i]) {
        ASSERT_EQ(db::deleteRecord(), 0);
      }
    }
    ASSERT_EQ(db::commit(), 0);
  }
  static void putRow(const std::vector<Value>& row) {
    for (std::size_t f = 0; f < row.size(); ++f) ASSERT_EQ(db::fieldPut(static_cast<std::uint16_t>(f + 1), row[f]), 0);
  }

  // The records a filtered walk shows, from the top (1) or the bottom (-1).
  static std::vector<std::uint32_t> walk(int dir = 1) {
    std::vector<std::uint32_t> out;
    (void)(dir > 0 ? db::goTop() : db::goBottom());
    while (!(dir > 0 ? db::eof() : db::bof()) && out.size() < 1000000) {
      out.push_back(db::recno());
      if (db::skip(dir) != 0) break;
    }
    return out;
  }
  // The walk with the filter set through the optimizer (optimize) or
  // filtered the plain way.
  static std::vector<std::uint32_t> filtered(const std::string& text, bool optimize, int dir = 1) {
    optimizer::state().settings.optimize = optimize;
    std::vector<std::uint32_t> out;
    if (db::setFilter(text) == 0) out = walk(dir);
    (void)db::clearFilter();
    optimizer::state().settings.optimize = 1;
    return out;
  }
  static optimizer::AreaFilter& areaState() { return optimizer::areaFilter(db::currentWorkArea()); }
};

}  // namespace orb::test
