#include <utility>

#include "host/api/db_commands.h"
#include "services_fixture.h"

namespace orb::test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(ServicesTest, RecordingTriggerSeesEveryEventWithItsArguments) {
  makeTable();
  struct Step {
    const char* what;
    std::function<void()> run;
    Lines events;
  };
  const std::vector<Step> steps = {
      {"open", [&] { openRecorded(); }, {"1 1 0 'T'", "2 1 0"}},
      {"browse", [&] {
         ASSERT_EQ(db::ordSetFocus(Value::string("NAME")), 0);
         ASSERT_EQ(db::goTop(), 0);
         (void)db::fieldGet("NAME");
         ASSERT_EQ(db::skip(), 0);
         (void)db::fieldGet("AGE");
       }, {"10 1 1 'ANN       '", "10 1 2 40"}},
      {"append", [&] { ASSERT_EQ(db::append(), 0); }, {"4 1 0"}},
      {"edit", [&] {
         ASSERT_EQ(db::fieldPut("NAME", Value::string("DAN")), 0);
         ASSERT_EQ(db::goTo(1), 0);
       }, {"9 1 1 'DAN'", "3 1 0", "10 1 1 'DAN       '", "10 1 2 0"}},
      // The old keys are taken as the record gets hot, the new ones after the
      // update event: both read the fields.
      {"delete", [&] { ASSERT_EQ(db::deleteRecord(), 0); }, {"5 1 0", "10 1 1 'ANN       '", "10 1 2 30"}},
      {"recall", [&] { ASSERT_EQ(db::recall(), 0); }, {"6 1 0"}},
      {"pack", [&] { ASSERT_EQ(db::pack(), 0); },
       {"3 1 0", "10 1 1 'ANN       '", "10 1 2 30", "7 1 0", "10 1 1 'ANN       '", "10 1 1 'BOB       '",
        "10 1 1 'CID       '", "10 1 1 'DAN       '", "10 1 2 30", "10 1 2 40", "10 1 2 50", "10 1 2 0"}},
      {"zap", [&] { ASSERT_EQ(db::zap(), 0); }, {"8 1 0"}},
      {"close", [&] { ASSERT_EQ(db::closeArea(), 0); }, {"11 1 0", "12 1 0"}},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(takeLog(), s.events) << s.what;
  }
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

// The files of T, for comparing what an operation left behind.
struct Files {
  std::vector<std::uint8_t> dbf, obx, memo;
  bool operator==(const Files&) const = default;
};

class CancelTest : public ServicesTest {
 protected:
  Files files() const { return {bytes("T.DBF"), bytes("T.OBX"), bytes("T.DBT").empty() ? bytes("T.OBT") : bytes("T.DBT")}; }
};

// Each event that comes before an operation, refused by each of the answers
// that stop it: the operation reports success, changes nothing, and the
// files are as before.
TEST_F(CancelTest, RefusedEventsLeaveTableMemoAndTagsUnchanged) {
  makeTable();
  struct Case {
    int event;
    const char* what;
    std::function<void()> run;
    std::function<void()> unchanged;
  };
  const std::vector<Case> cases = {
      {4, "append", [] { EXPECT_EQ(db::append(), 0); }, [] { EXPECT_EQ(db::reccount(), 3u); EXPECT_EQ(db::recno(), 1u); }},
      {5, "delete", [] { EXPECT_EQ(db::deleteRecord(), 0); }, [] { EXPECT_FALSE(db::deleted()); }},
      {6, "recall", [] { EXPECT_EQ(db::recall(), 0); }, [] { EXPECT_TRUE(db::deleted()); }},
      {7, "pack", [] { EXPECT_EQ(db::pack(), 0); }, [] { EXPECT_EQ(db::reccount(), 3u); }},
      {8, "zap", [] { EXPECT_EQ(db::zap(), 0); }, [] { EXPECT_EQ(db::reccount(), 3u); }},
      {9, "put", [] { EXPECT_EQ(db::fieldPut("NAME", Value::string("ZED")), 0); },
       [] { EXPECT_EQ(db::fieldGet("NAME").asString(), "ANN       "); EXPECT_FALSE(db::currentWorkArea()->recordHot); }},
      {9, "memo put", [] { EXPECT_EQ(db::fieldPut("NOTES", Value::string("a note")), 0); },
       [] { EXPECT_EQ(db::fieldGet("NOTES").asString(), ""); }},
  };
  const Value refusals[] = {Value::logical(false), Value::integer(0), Value::integer(2)};
  // Record 2 is deleted so that a recall has something to undo.
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(db::goTo(2), 0);
  ASSERT_EQ(db::deleteRecord(), 0);
  ASSERT_EQ(db::closeArea(), 0);
  const Files before = files();
  for (const Case& c : cases)
    for (const Value& refusal : refusals) {
      SCOPED_TRACE(std::string(c.what) + " refused with " + logText(refusal));
      onEvent = [&](int event, HostCall&) { return event == c.event ? refusal : Value::logical(true); };
      openRecorded();
      ASSERT_EQ(db::goTo(c.event == 6 ? 2 : 1), 0);
      c.run();
      c.unchanged();
      expectClean();
      ASSERT_EQ(db::closeArea(), 0);
      EXPECT_TRUE(files() == before);
      EXPECT_TRUE(errors.empty());
    }
}

TEST_F(CancelTest, RefusedOpenLeavesTheAreaEmptyAndRefusedCloseStopsBeforeThePostCloseEvent) {
  makeTable();
  onEvent = [](int event, HostCall&) { return Value::logical(event != 1); };
  call("OB_SETTRIG", {Value::integer(5), Value::string("RECTRIG")});
  EXPECT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_FALSE(db::used());
  EXPECT_EQ(takeLog(), (Lines{"1 1 0 'T'"}));
  // The refused open consumed the pending name: the next open is a plain one.
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_TRUE(db::used());
  EXPECT_TRUE(takeLog().empty());
  ASSERT_EQ(db::closeArea(), 0);

  onEvent = [](int event, HostCall&) { return Value::logical(event != 11); };
  openRecorded();
  ASSERT_EQ(db::fieldPut("AGE", Value::integer(31)), 0);
  takeLog();
  EXPECT_EQ(db::closeArea(), 0);
  EXPECT_EQ(takeLog(), (Lines{"3 1 0", "10 1 1 'ANN       '", "10 1 2 31", "11 1 0"}));
  EXPECT_FALSE(db::used());
  // The files were written and closed before the refusal.
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_EQ(db::fieldGet("AGE").asInteger(), 31);
  expectClean();
}

// Results judged by their first 16-bit word: only true and 1 go ahead.
TEST_F(CancelTest, OnlyTrueAndOneLetAnAppendGoAhead) {
  makeTable();
  const std::pair<Value, bool> answers[] = {
      {Value::logical(true), true}, {Value::integer(1), true},   {Value::integer(65537), true},
      {Value::logical(false), false}, {Value::integer(0), false}, {Value::integer(2), false},
      {Value(), false},               {Value::string("1"), false}, {Value::integer(-1), false},
  };
  std::uint32_t expected = 3;
  for (const auto& [answer, goes] : answers) {
    SCOPED_TRACE(logText(answer));
    EXPECT_EQ(services::goesAhead(answer), goes);
    onEvent = [&](int event, HostCall&) { return event == 4 ? answer : Value::logical(true); };
    openRecorded();
    EXPECT_EQ(db::append(), 0);
    if (goes) ++expected;
    EXPECT_EQ(db::reccount(), expected);
    expectClean();
    ASSERT_EQ(db::closeArea(), 0);
  }
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

std::string setTrig(std::vector<Value> args = {}) { return call("OB_SETTRIG", std::move(args)).asString(); }

TEST_F(ServicesTest, SetTrigActionsAndThePendingTriggerForTheNextOpen) {
  makeTable();
  // A plain open: the default trigger removed itself at the pre-open event.
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_EQ(setTrig(), "");
  EXPECT_EQ(db::currentWorkArea()->triggersActive, 0);
  EXPECT_TRUE(db::currentWorkArea()->triggerFunction.empty());
  ASSERT_EQ(db::closeArea(), 0);

  openRecorded();
  EXPECT_EQ(setTrig(), "RECTRIG");
  EXPECT_EQ(setTrig({Value::integer(2)}), "RECTRIG");  // the name before the action
  EXPECT_EQ(setTrig(), "");
  takeLog();
  (void)db::fieldGet("NAME");
  EXPECT_TRUE(takeLog().empty());
  setTrig({Value::integer(1)});
  EXPECT_EQ(setTrig(), "RECTRIG");
  (void)db::fieldGet("NAME");
  EXPECT_EQ(takeLog(), (Lines{"10 1 1 'ANN       '"}));
  // Only an action number acts; a lone name (the TRIGGER keyword's form) or
  // an unknown action changes nothing.
  setTrig({Value::string("OB_DEFTRIG")});
  setTrig({Value::integer(9)});
  EXPECT_EQ(setTrig(), "RECTRIG");
  setTrig({Value::integer(4), Value::string("NO_SUCH_FN")});
  EXPECT_EQ(setTrig(), "");
  EXPECT_TRUE(db::currentWorkArea()->triggerFunction.empty());
  setTrig({Value::integer(1)});  // nothing left to activate
  EXPECT_EQ(setTrig(), "");
  setTrig({Value::integer(4), Value::string("rectrig")});
  EXPECT_EQ(setTrig(), "rectrig");
  setTrig({Value::integer(3)});
  setTrig({Value::integer(1)});
  EXPECT_EQ(setTrig(), "");
  ASSERT_EQ(db::closeArea(), 0);

  // The pending name serves one open; the table after it gets the default.
  openRecorded();
  EXPECT_EQ(setTrig(), "RECTRIG");
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_EQ(setTrig(), "");
  // Without a work area only action 5 acts.
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_EQ(setTrig({Value::integer(1)}), "");
}

TEST_F(ServicesTest, TrigRplReplacesTheValueOfPutGetAndPreUse) {
  makeTable();
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(db::copyTo("U", {}, ScopeInfo{}, "ORBOBX"), 0);
  ASSERT_EQ(db::closeArea(), 0);
  onEvent = [](int event, HostCall&) {
    if (event == 1) call("OB_TRIGRPL", {Value::string("U")});
    if (event == 9) call("OB_TRIGRPL", {Value::string("PUT")});
    if (event == 10) call("OB_TRIGRPL", {Value::string("GOT")});
    return Value::logical(true);
  };
  openRecorded();
  EXPECT_EQ(db::alias(), "U");
  ASSERT_EQ(db::fieldPut("NAME", Value::string("ZED")), 0);
  EXPECT_EQ(db::fieldGet("NAME").asString(), "GOT");
  setTrig({Value::integer(2)});
  EXPECT_EQ(db::fieldGet("NAME").asString(), "PUT       ");
  // Outside a trigger call the slot does not exist.
  call("OB_TRIGRPL", {Value::string("LOST")});
  EXPECT_EQ(db::fieldGet("NAME").asString(), "PUT       ");
}

TEST_F(ServicesTest, UpdateEventOnlyForAreasWithOrders) {
  ASSERT_EQ(db::createTable("P", {db::field("NAME", 'C', 10)}, "ORBOBX"), 0);
  call("OB_SETTRIG", {Value::integer(5), Value::string("RECTRIG")});
  ASSERT_EQ(db::useArea("ORBOBX", "P"), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("X")), 0);
  ASSERT_EQ(db::commit(), 0);
  EXPECT_EQ(takeLog(), (Lines{"1 1 0 'P'", "2 1 0", "4 1 0", "9 1 1 'X'"}));
}

// A trigger that opens and closes another table, raises an error, and
// refuses: the area is unharmed, its lock list empty, the record as stored.
TEST_F(ServicesTest, TriggerThatRaisesErrorsAndOpensOtherTablesInsideEvents) {
  makeTable();
  ASSERT_EQ(db::createTable("OTHER", {db::field("X", 'C', 4)}, "ORBOBX"), 0);
  int nestedOpens = 0;
  onEvent = [&](int event, HostCall&) {
    if (event == 9 || event == 5 || event == 4) {
      const std::uint16_t keep = db::currentArea();
      db::select(0);
      if (db::useArea("ORBOBX", "OTHER", "", true) == 0) ++nestedOpens;
      (void)db::append();
      (void)db::closeArea();
      db::select(keep);
      ErrorInfo e;
      e.severity = kSeverityError;
      e.genCode = gen::kArgument;
      e.subsystem = "TEST";
      (void)launchError(e);
      return Value::logical(false);
    }
    return Value::logical(true);
  };
  openRecorded(true);
  ASSERT_TRUE(db::rlock());
  EXPECT_EQ(db::fieldPut("NAME", Value::string("ZED")), 0);
  EXPECT_EQ(db::deleteRecord(), 0);
  EXPECT_EQ(db::append(), 0);
  EXPECT_EQ(nestedOpens, 3);
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(db::fieldGet("NAME").asString(), "ANN       ");
  EXPECT_FALSE(db::deleted());
  EXPECT_EQ(db::reccount(), 3u);
  ASSERT_EQ(db::dbUnlock(), 0);
  EXPECT_TRUE(db::dbRLockList().empty());
  ASSERT_EQ(db::closeArea(), 0);
  // Nothing stays locked or open: both tables open exclusively.
  ASSERT_EQ(db::useArea("ORBOBX", "T", "", false), 0);
  expectClean();
  EXPECT_EQ(db::reccount(), 3u);
  ASSERT_EQ(db::useArea("ORBOBX", "OTHER", "", false), 0);
  EXPECT_EQ(db::reccount(), 3u);  // each nested open appended one record
}

// An update trigger that moves the record would re-enter key maintenance:
// the area's own events do not fire while its trigger runs.
TEST_F(ServicesTest, TriggerThatMovesItsOwnAreaDoesNotRecurse) {
  makeTable();
  int updates = 0;
  onEvent = [&](int event, HostCall&) {
    if (event == 3) {
      ++updates;
      (void)db::skip();
      (void)db::fieldPut("AGE", Value::integer(99));
    }
    return Value::logical(true);
  };
  openRecorded();
  ASSERT_EQ(db::ordSetFocus(Value::string("AGE")), 0);
  ASSERT_EQ(db::goTop(), 0);
  ASSERT_EQ(db::fieldPut("AGE", Value::integer(10)), 0);
  ASSERT_EQ(db::goBottom(), 0);
  EXPECT_EQ(updates, 1);
  expectClean();
}

}  // namespace
}  // namespace orb::test
