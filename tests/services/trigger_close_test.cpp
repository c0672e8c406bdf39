// Triggers that close tables in the middle of an event: their own table
// (alone, or then opening it again under the same area number) and another
// area's. The operation that fired the event must not reach freed memory
// (the sanitizer build runs these), its own table's operation ends with a
// failure, and what it leaves on disk is whole.
#include "services_fixture.h"

namespace orb::test {
namespace {

enum class Action { CloseOwn, CloseAndReopen, CloseOther, CloseAll };

struct EventCase {
  int event;
  const char* what;
  std::function<ErrCode()> run;  // fires the event; the area is open unless the event opens it
};

ErrCode fieldRead() { return db::fieldGet("NAME").isNil() ? kFailure : kSuccess; }

const std::vector<EventCase>& eventCases() {
  static const std::vector<EventCase> cases = {
      {1, "pre-open", [] { return db::useArea("ORBOBX", "T", "", false); }},
      {2, "post-open", [] { return db::useArea("ORBOBX", "T", "", false); }},
      {4, "append", [] { return db::append(); }},
      {9, "put", [] { return db::fieldPut("NAME", Value::string("ZED")); }},
      {10, "get", fieldRead},
      {5, "delete", [] { return db::deleteRecord(); }},
      {6, "recall", [] { return db::recall(); }},
      {7, "pack", [] { return db::pack(); }},
      {8, "zap", [] { return db::zap(); }},
      {3, "update", [] {
         if (ErrCode rc = db::fieldPut("NAME", Value::string("ZED"))) return rc;
         return db::goTo(2);
       }},
      {11, "pre-close", [] { return db::closeArea(); }},
      {12, "post-close", [] { return db::closeArea(); }},
  };
  return cases;
}

class TriggerCloseTest : public ServicesTest {
 protected:
  // Runs one case: T in area 1 with RECTRIG, OTHER in area 2; the trigger
  // does `action` once, at the case's event, from inside the call.
  ErrCode runCase(const EventCase& c, Action action) {
    makeTable();
    EXPECT_EQ(db::createTable("OTHER", {db::field("X", 'C', 4)}, "ORBOBX"), 0);
    db::select(2);
    EXPECT_EQ(db::useArea("ORBOBX", "OTHER", "", false), 0);
    db::select(1);
    bool done = false;
    onEvent = [&, action, event = c.event](int e, HostCall& call) {
      if (e != event || done) return Value::logical(true);
      done = true;
      const std::uint16_t keep = db::currentArea();
      db::select(action == Action::CloseOther ? 2 : static_cast<std::uint16_t>(call.getLong(2)));
      if (action == Action::CloseAll) db::closeAll();
      else (void)db::closeArea();
      if (action == Action::CloseAndReopen) {
        EXPECT_EQ(db::useArea("ORBOBX", "T", "", false), 0) << c.what;
      }
      db::select(keep);
      return Value::logical(true);
    };
    if (c.event > 2) openRecorded();
    else call("OB_SETTRIG", {Value::integer(5), Value::string("RECTRIG")});
    const ErrCode rc = c.run();
    EXPECT_TRUE(done) << c.what;
    onEvent = nullptr;
    db::select(1);
    return rc;
  }

  // T as left on disk: whole, three records (no operation that was cut
  // short appended, packed or zapped anything).
  void expectTableWhole(const char* what) {
    SCOPED_TRACE(what);
    if (!db::used()) {
      ASSERT_EQ(db::useArea("ORBOBX", "T", "", false), 0);
    }
    EXPECT_EQ(db::alias(), "T");
    EXPECT_EQ(db::reccount(), 3u);
    expectClean();
    ASSERT_EQ(db::closeArea(), 0);
  }
};

TEST_F(TriggerCloseTest, TriggerClosingItsOwnTableEndsTheOperationWithAFailure) {
  for (const Action action : {Action::CloseOwn, Action::CloseAll}) {
    for (const EventCase& c : eventCases()) {
      const bool closing = c.event == 11 || c.event == 12;
      // A close asked for during the close itself lets that close finish.
      EXPECT_EQ(runCase(c, action), closing ? kSuccess : kFailure) << c.what;
      EXPECT_FALSE(db::used()) << c.what;
      db::select(2);
      EXPECT_EQ(db::used(), action == Action::CloseOwn) << c.what;
      db::select(1);
      expectTableWhole(c.what);
      EXPECT_TRUE(errors.empty()) << c.what;
      db::closeAll();
    }
  }
}

TEST_F(TriggerCloseTest, TriggerReopeningItsTableLeavesTheNewOpenInTheArea) {
  for (const EventCase& c : eventCases()) {
    const bool closing = c.event == 11 || c.event == 12;
    EXPECT_EQ(runCase(c, Action::CloseAndReopen), closing ? kSuccess : kFailure) << c.what;
    // The reopened table is usable, and the old area's last steps did not
    // touch it.
    ASSERT_TRUE(db::used()) << c.what;
    EXPECT_EQ(db::goTop(), 0) << c.what;
    EXPECT_EQ(db::fieldGet("AGE").asInteger(), 30) << c.what;
    expectTableWhole(c.what);
    db::closeAll();
  }
}

TEST_F(TriggerCloseTest, TriggerClosingAnotherAreaLetsTheOperationGoOn) {
  for (const EventCase& c : eventCases()) {
    EXPECT_EQ(runCase(c, Action::CloseOther), kSuccess) << c.what;
    db::select(2);
    EXPECT_FALSE(db::used()) << c.what;
    db::select(1);
    EXPECT_EQ(db::used(), c.event != 11 && c.event != 12) << c.what;
    db::closeAll();
  }
}

// Retired areas wait for the next CLOSE ALL: the table's handles are shut
// as soon as the trigger closes it, so the file opens exclusively again.
TEST_F(TriggerCloseTest, ClosedAreaKeepsNoFileOpen) {
  const EventCase& append = eventCases()[2];
  ASSERT_EQ(runCase(append, Action::CloseOwn), kFailure);
  ASSERT_EQ(db::useArea("ORBOBX", "T", "", false), 0);
  EXPECT_EQ(db::append(), 0);
  EXPECT_EQ(db::reccount(), 4u);
}

}  // namespace
}  // namespace orb::test
