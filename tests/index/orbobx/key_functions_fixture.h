// A fixture for the key-level functions: the driver library started as a
// program starts it (drivers and host functions), expressions evaluated in
// the current area, and the tag flags read from an OBX file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/errors.h"
#include "host/expr/expr.h"
#include "index/obx_format.h"
#include "orbobx_fixture.h"

namespace orb::test {

class KeyFunctionsTest : public IndexDriverTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orbobx::libraryStartup());
    IndexDriverTest::SetUp();
  }
  void TearDown() override {
    IndexDriverTest::TearDown();
    expr::clearVariables();
  }

  // The value of an expression in the current area (NIL when it fails).
  static Value ev(const std::string& text) {
    Value out;
    expr::CompileError err;
    if (expr::evaluateText(text, nullptr, out, &err) != 0) {
      ADD_FAILURE() << text << ": " << err.message;
      return Value();
    }
    return out;
  }
  static std::int64_t num(const std::string& text) { return ev(text).asInteger(); }
  static std::uint16_t lastError() { return driver::lastError(); }

  // Tag flags (header byte 1) of a tag of an OBX file; -1 when absent.
  int tagFlags(const std::string& file, const std::string& tag) const {
    const std::vector<std::uint8_t> b = bytes(file);
    if (b.size() < obx::kPage) return -1;
    const std::uint16_t n = obx::get16(&b[obx::kHdrTagCount]);
    for (std::uint16_t i = 0; i < n; ++i) {
      const std::uint8_t* e = &b[obx::kDirectory + i * obx::kDirEntrySize];
      if (std::string(reinterpret_cast<const char*>(e)) != tag) continue;
      const std::uint32_t page = obx::get32(e + obx::kDirHeaderPage);
      return page + 1 < b.size() ? b[page + obx::kTagFlags] : -1;
    }
    return -1;
  }

  // STAFF.DBF: NAME C10, SALARY N8; record i has NAME "N<i>" and the salary
  // salaries[i - 1]. The table stays open (exclusive) in area 1.
  void makeStaff(const std::vector<int>& salaries) {
    ASSERT_EQ(db::createTable("STAFF", {db::field("NAME", 'C', 10), db::field("SALARY", 'N', 8)}), 0);
    ASSERT_EQ(db::useArea("ORBOBX", "STAFF"), 0);
    for (std::size_t i = 0; i < salaries.size(); ++i) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut("NAME", Value::string("N" + std::to_string(i + 1))), 0);
      ASSERT_EQ(db::fieldPut("SALARY", Value::integer(salaries[i])), 0);
    }
    ASSERT_EQ(db::commit(), 0);
  }
  // The records of the controlling order, top to bottom.
  static std::vector<std::uint32_t> records() { return walk(1); }
  static std::vector<std::uint32_t> recordsOf(const char* tag) {
    (void)db::ordSetFocus(Value::string(tag));
    return walk(1);
  }
};

}  // namespace orb::test
