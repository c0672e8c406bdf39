// A fixture for the table services: the table-test base with ORBOBX and the
// services started, a recording trigger function, and a table T (NAME C 10,
// AGE N 3, NOTES M) of three records with the tags NAME and AGE in T.OBX.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/core/symbols.h"
#include "host/rdd/workarea.h"
#include "index/orbobx/orbobx.h"
#include "memo/memo.h"
#include "services/services.h"
#include "table_fixture.h"

namespace orb::test {

// Calls a host function by name with the given arguments.
inline Value call(std::string_view name, std::vector<Value> args = {}) {
  Value out;
  EXPECT_TRUE(callFunction(name, args, out)) << name;
  return out;
}

// A value as the recording trigger logs it.
inline std::string logText(const Value& v) {
  if (v.isNil()) return "NIL";
  if (v.isString()) return "'" + v.asString() + "'";
  if (v.isLogical()) return v.asLogical() ? ".T." : ".F.";
  if (v.isNumeric()) return std::to_string(v.asDouble()).substr(0, std::to_string(v.asDouble()).find('.'));
  return "?";
}

class ServicesTest : public TableTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orbobx::registerDriver());
    ASSERT_TRUE(services::libraryStartup());
    memo::settings() = {};
    TableTest::SetUp();
    registerFunction("RECTRIG", [this](HostCall& c) {
      std::string line = std::to_string(c.getLong(1)) + " " + std::to_string(c.getLong(2)) + " " +
                         std::to_string(c.getLong(3));
      if (c.count() >= 4 && !c.arg(4).isNil()) line += " " + logText(c.arg(4));
      log.push_back(line);
      if (onEvent) {
        Value answer = onEvent(static_cast<int>(c.getLong(1)), c);
        c.ret(answer);
      } else {
        c.retLogical(true);
      }
    });
  }
  void TearDown() override {
    TableTest::TearDown();
    call("OB_SETTRIG", {Value::integer(5), Value::string("")});
    unregisterFunction("RECTRIG");
    memo::settings() = {};
  }

  // T with three records ANN/30, BOB/40, CID/50 and the tags NAME and AGE.
  void makeTable() {
    ASSERT_EQ(db::createTable("T", {db::field("NAME", 'C', 10), db::field("AGE", 'N', 3), db::field("NOTES", 'M')},
                              "ORBOBX"),
              0);
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    const char* names[] = {"ANN", "BOB", "CID"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut("NAME", Value::string(names[i])), 0);
      ASSERT_EQ(db::fieldPut("AGE", Value::integer(30 + 10 * i)), 0);
    }
    ASSERT_EQ(db::ordCreate("T", "NAME", "NAME"), 0);
    ASSERT_EQ(db::ordCreate("T", "AGE", "AGE"), 0);
    ASSERT_EQ(db::closeArea(), 0);
  }

  // Opens T with RECTRIG as its trigger function.
  void openRecorded(bool shared = false) {
    call("OB_SETTRIG", {Value::integer(5), Value::string("RECTRIG")});
    ASSERT_EQ(db::useArea("ORBOBX", "T", "", shared), 0);
    ASSERT_TRUE(db::used());
  }

  static void expectClean() {
    WorkArea* a = db::currentWorkArea();
    ASSERT_NE(a, nullptr);
    for (const std::string& fault : orbobx::checkArea(a)) ADD_FAILURE() << fault;
    for (const std::string& fault : memo::check(a)) ADD_FAILURE() << fault;
  }

  std::vector<std::string> takeLog() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  // Answers an event (default: true).
  std::function<Value(int event, HostCall&)> onEvent;
};

}  // namespace orb::test
