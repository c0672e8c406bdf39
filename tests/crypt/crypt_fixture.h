// A fixture for the encryption and compression functions: the key-level
// fixture (the driver started as a program starts it, expressions evaluated
// in the current area) with this library started too, TBLGEN run in the
// test directory, and tables read back as text.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cryptfn/cryptfn.h"
#include "key_functions_fixture.h"

namespace orb::test {

class CryptFunctionsTest : public KeyFunctionsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cryptfn::libraryStartup());
    KeyFunctionsTest::SetUp();
  }
  void TearDown() override {
    KeyFunctionsTest::TearDown();
    (void)ev("OB_SETPASS()");  // no pending password leaks into the next test
  }

  static bool yes(const std::string& text) {
    const Value v = ev(text);
    return v.isLogical() && v.asLogical();
  }

  // Runs TBLGEN with a fixed seed in the test directory; its exit code.
  static int tblgen(const std::string& args, int seed = 5) {
    const std::string line = "ORB_TBLGEN_SEED=" + std::to_string(seed) + " '" + TBLGEN_PATH + "' " + args +
                             " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A field value as comparable text.
  static std::string text(const Value& v) {
    if (v.isString()) return v.asString();
    if (v.isNumeric()) return std::to_string(v.asDouble());
    if (v.isDate()) return "D" + std::to_string(v.asDate());
    if (v.isLogical()) return v.asLogical() ? ".T." : ".F.";
    return "NIL";
  }
  using Rows = std::vector<std::vector<std::string>>;
  // Every field of every record of the current area as the driver reads
  // them, and the deletion mark; fields named in `skip` are left out.
  static Rows rows(const std::vector<std::string>& skip = {}) {
    Rows out;
    for (db::goTop(); !db::eof(); db::skip()) {
      std::vector<std::string> r;
      for (std::uint16_t f = 1; f <= db::fieldCount(); ++f)
        if (std::find(skip.begin(), skip.end(), db::fieldName(f)) == skip.end()) r.push_back(text(db::fieldGet(f)));
      r.push_back(db::deleted() ? "*" : " ");
      out.push_back(std::move(r));
    }
    return out;
  }
  // The rows of a table opened exclusively; with a password, set pending first.
  Rows rowsOf(const std::string& table, const std::string& password = "", const std::vector<std::string>& skip = {}) {
    if (!password.empty()) {
      EXPECT_TRUE(yes("OB_SETPASS(\"" + password + "\", 1)"));
    }
    EXPECT_EQ(db::useArea("ORBOBX", table), 0);
    Rows r = rows(skip);
    db::closeArea();
    return r;
  }
};

}  // namespace orb::test
