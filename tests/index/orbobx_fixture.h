// A fixture for ORBOBX driver tests: the drivers registered, a fresh working
// directory, an error handler that records every error and answers as told,
// every area closed at the end; helpers to walk an order and to check the
// open index files against the table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/api.h"
#include "host/error.h"
#include "index/orbobx.h"
#include "temp_dir.h"
#include "test_io.h"

namespace orb::test {

class IndexDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orbobx::registerDriver());
    previous_ = setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
      errors.push_back(e);
      return answer;
    });
    db::select(1);
  }
  void TearDown() override {
    db::closeAll();
    setErrorHandler(previous_);
    orbobx::driverSettings() = {};
  }

  std::string path(const std::string& name) const { return dir_.file(name); }
  std::vector<std::uint8_t> bytes(const std::string& name) const { return readFileBytes(path(name)); }
  void writeBytes(const std::string& name, const std::vector<std::uint8_t>& b) const {
    writeFileBytes(path(name), b);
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

  std::vector<ErrorInfo> errors;
  std::uint16_t answer = 0;

 private:
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  ErrorHandler previous_;
};

}  // namespace orb::test
