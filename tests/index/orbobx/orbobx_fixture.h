// A fixture for ORBOBX driver tests: the table-test base with the drivers
// registered; helpers to walk an order and to check the open index files
// against the table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/api/api.h"
#include "host/core/error.h"
#include "index/orbobx/orbobx.h"
#include "table_fixture.h"

namespace orb::test {

class IndexDriverTest : public TableTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orbobx::registerDriver());
    TableTest::SetUp();
  }
  void TearDown() override {
    TableTest::TearDown();
    orbobx::driverSettings() = {};
  }

  // The record numbers in the controlling order, from the top (dir 1) or
  // from the bottom (dir -1).
  static std::vector<std::uint32_t> walk(int dir = 1) {
    std::vector<std::uint32_t> out;
    dir > 0 ? db::goTop() : db::goBottom();
    while (!(dir > 0 ? db::eof() : db::bof()) && out.size() < 100000) {
      out.push_back(db::recno());
      db::skip(dir);
    }
    return out;
  }
  // Every open index file of the current area is sound and holds exactly
  // the keys the table gives.
  static void expectClean() {
    for (auto& issue : orbobx::checkArea(db::currentWorkArea())) ADD_FAILURE() << issue;
  }
};

}  // namespace orb::test
