// The base of the table tests: a fresh working directory, an error handler
// that records every error and answers as told, area 1 selected, and every
// area closed at the end. Fixtures for a driver add its registration.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/api/api.h"
#include "host/core/error.h"
#include "temp_dir.h"
#include "test_io.h"

namespace orb::test {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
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

  std::vector<ErrorInfo> errors;
  std::uint16_t answer = 0;

 private:
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  ErrorHandler previous_;
};

}  // namespace orb::test
