// GETFUNCTABLE and Q7INIT, and the structural index at table open: a table
// whose header says it has one, opened when the file is missing (error 690,
// retried while the handler answers 1).
#include <filesystem>

#include "driver/obdbf.h"
#include "host/rdd/registry.h"
#include "host/rdd/workarea.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

using Registration = IndexDriverTest;

MethodTable* seenTable = nullptr;
bool sawOwnSlots = false;

ErrCode q7SysName(WorkArea*, std::string* name) {
  *name = "Q7TEST";
  return 0;
}
void q7Init(MethodTable* t) {
  seenTable = t;
  // The table is finished: ORBOBX's slots over OBDBF's.
  sawOwnSlots = t->seek == orbobx::overrideTable().seek && t->append == obdbf::overrideTable().append;
  t->sysName = q7SysName;
}

// Removes the routine and makes the drivers build their tables again.
struct Q7Installed {
  Q7Installed() {
    rdd::setSymbolRoutine("Q7INIT", q7Init);
    rdd::resetForTests();
    orbobx::registerDriver();
  }
  ~Q7Installed() {
    rdd::setSymbolRoutine("Q7INIT", nullptr);
    rdd::resetForTests();
    orbobx::registerDriver();
  }
};

TEST_F(Registration, Q7InitSeesTheFinishedTableAndMayOverrideSlots) {
  std::uint16_t count = 0;
  MethodTable table;
  seenTable = nullptr;
  {
    Q7Installed q7;
    ASSERT_EQ(orbobx::getFuncTable(&count, nullptr), 0);  // size query only
    EXPECT_EQ(count, kMethodSlotCount);
    EXPECT_EQ(seenTable, nullptr);
    ASSERT_EQ(orbobx::getFuncTable(&count, &table), 0);
    EXPECT_EQ(seenTable, &table);
    EXPECT_TRUE(sawOwnSlots);
    EXPECT_EQ(table.sysName, q7SysName);
    // Through the registry: areas opened with ORBOBX get the optimizer's slot.
    ASSERT_EQ(db::createTable("T", {db::field("A", 'C', 4)}), 0);
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    std::string name;
    WorkArea* a = db::currentWorkArea();
    a->methods->sysName(a, &name);
    EXPECT_EQ(name, "Q7TEST");
    db::closeAll();
  }
  seenTable = nullptr;
  ASSERT_EQ(orbobx::getFuncTable(&count, &table), 0);
  EXPECT_EQ(seenTable, nullptr);
  EXPECT_EQ(table.sysName, orbobx::overrideTable().sysName);
}

class Structural : public IndexDriverTest {
 protected:
  // PEOPLE with a structural tag; the OBX is kept aside and removed, and the
  // table header's structural hint (bytes 28, 29) is set when asked.
  void SetUp() override {
    IndexDriverTest::SetUp();
    ASSERT_EQ(db::createTable("PEOPLE", {db::field("LAST", 'C', 10)}), 0);
    ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
    for (const char* n : {"KING", "ABLE", "MOSS"}) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut("LAST", Value::string(n)), 0);
    }
    ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
    db::closeAll();
    obx = bytes("PEOPLE.OBX");
    std::filesystem::remove(path("PEOPLE.OBX"));
  }
  void hint() {
    auto b = bytes("PEOPLE.DBF");
    b[28] = 1;
    writeBytes("PEOPLE.DBF", b);
  }
  std::vector<std::uint8_t> obx;
};

TEST_F(Structural, MissingIsAnErrorOnlyWhenHintedAndRequired) {
  struct Case {
    const char* name;
    bool hinted, required;
    std::size_t errorsWanted;
  } cases[] = {{"no hint", false, true, 0}, {"not required", true, false, 0}, {"hinted and required", true, true, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hinted) hint();
    orbobx::driverSettings().structuralRequired = c.required;
    errors.clear();
    ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);  // the table opens either way
    EXPECT_EQ(db::currentWorkArea()->orderCount, 0);
    ASSERT_EQ(errors.size(), c.errorsWanted);
    if (c.errorsWanted) {
      const ErrorInfo& e = errors[0];
      EXPECT_EQ(e.severity, kSeverityWarning);
      EXPECT_EQ(e.genCode, 1003);
      EXPECT_EQ(e.subCode, 690);
      EXPECT_EQ(e.flags, kFlagRetry | kFlagDefault);
      EXPECT_EQ(e.tries, 1);
      EXPECT_NE(e.osCode, 0);
      EXPECT_EQ(e.description, "Cannot open structural index!");
      EXPECT_EQ(e.subsystem, "ORBOBX");
      EXPECT_EQ(std::filesystem::path(e.fileName).filename().string(), "PEOPLE.OBX");
    }
    db::closeAll();
  }
}

TEST_F(Structural, RetryRepeatsTheAttempt) {
  hint();
  orbobx::driverSettings().structuralRequired = true;
  // The handler answers retry; on the third report the file is back.
  setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
    errors.push_back(e);
    if (errors.size() == 3) writeBytes("PEOPLE.OBX", obx);
    return 1;
  });
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  ASSERT_EQ(errors.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(errors[i].tries, i + 1);
  EXPECT_EQ(db::orderInfo(5, Value::integer(1)).asString(), "LAST");
  EXPECT_EQ(db::orderInfo(3).asInteger(), 0);  // opened, natural order stays
  ASSERT_EQ(db::ordSetFocus(Value::integer(1)), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{2, 1, 3}));
}

TEST_F(Structural, AutoOpenOffLeavesTheFileClosed) {
  writeBytes("PEOPLE.OBX", obx);
  orbobx::driverSettings().structuralAutoOpen = false;
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::currentWorkArea()->orderCount, 0);
  db::closeAll();
  orbobx::driverSettings().structuralAutoOpen = true;
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::currentWorkArea()->orderCount, 1);
}

}  // namespace
}  // namespace orb::test
