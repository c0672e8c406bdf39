// A test fixture for the DBF layer: OBDBF registered, a fresh directory as
// the working directory, an error handler that records every error and
// answers as told, and every area closed at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/obdbf.h"
#include "host/api.h"
#include "host/areas.h"
#include "host/error.h"
#include "temp_dir.h"
#include "test_io.h"

namespace orb::test {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(obdbf::registerDriver());
    db::setDefaultDriver("OBDBF");
    previous_ = setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
      errors.push_back(e);
      return answer;
    });
    db::select(1);
  }
  void TearDown() override {
    db::closeAll();
    setErrorHandler(previous_);
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  std::vector<std::uint8_t> bytes(const std::string& name) const { return readFileBytes(path(name)); }
  void writeBytes(const std::string& name, const std::vector<std::uint8_t>& b) const {
    writeFileBytes(path(name), b);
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

  std::vector<ErrorInfo> errors;
  std::uint16_t answer = 0;

 private:
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  ErrorHandler previous_;
};

}  // namespace orb::test
