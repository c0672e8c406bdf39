// The demonstrations of the table services and the cipher: triggers
// (CUSTOMTRIG logging every event it answers), record rollback and table
// encryption.
#include <deque>

#include "demo/demo.h"
#include "demo/demonstrations.h"
#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/screen/widgets.h"

namespace orb::demo {

namespace {

using screen::Browse;
namespace key = screen::key;

// ---- 12. triggers ----

// The trigger log: the bottom 6 rows of the screen, scrolled up by one line
// per entry.
struct TriggerLog {
  // Set while demoTriggers runs and null otherwise. customTrig tests it before logging, because
  // draw() uses the pointer unchecked.
  Context* c = nullptr;
  std::deque<std::string> lines;

  // padRight also cuts, so a longer name can't push the text off its column: 2 blanks, 16
  // characters and the colon make 19, padded to 21. Only the newest six entries are kept, one for
  // each row that draw() paints.
  void add(std::string_view name, std::string_view text) {
    // The name from column 2, padded to 16, then ":"; the text at column 21.
    lines.push_back(padRight("  " + padRight(name, 16) + ":", 21) + std::string(text));
    while (lines.size() > 6) lines.pop_front();
    draw();
  }
  void draw() {
    screen::Screen& s = c->s;
    // maxRow() is the last row's index, not a count: with 24, the log takes rows 19 to 24.
    const int top = s.maxRow() - 5;
    for (int i = 0; i < 6; ++i) {
      const std::size_t n = static_cast<std::size_t>(i);
      // Rows without an entry yet are painted blank over the full width, so whatever stood there
      // before is cleared.
      s.grid().putPadded(top + i, 0, n < lines.size() ? lines[n] : "", s.maxCol() + 1, 0x1F);
    }
    s.refresh();
  }
};
// File-wide because customTrig is handed only the event's arguments and has no other way to reach
// the screen.
TriggerLog triggerLog;

// The empty first name lets the event number index the table directly. Numbers outside 1 to 12 are
// shown as figures, so 13 gives "EVENT_13".
std::string eventName(std::int64_t event) {
  static const char* const names[] = {"",          "EVENT_PREUSE", "EVENT_POSTUSE",  "EVENT_UPDATE", "EVENT_APPEND",
                                      "EVENT_DELETE", "EVENT_RECALL", "EVENT_PACK",  "EVENT_ZAP",    "EVENT_PUT",
                                      "EVENT_GET",    "EVENT_PRECLOSE", "EVENT_POSTCLOSE"};
  return event >= 1 && event <= 12 ? names[event] : "EVENT_" + num(event);
}

// POSTUSE: opens TEST2.OBX, or builds its tags when it is not there.
void findIndexes(Context& c) {
  const std::string bullet = std::string("  ") + static_cast<char>(0xFE);
  triggerLog.add(eventName(2), "Looking for indexes...");
  triggerLog.add(bullet + "TEST2.OBX", "");
  // demoTriggers erases the file before its first round, so that round builds the tags and the
  // second finds them here.
  if (fileExists("TEST2.OBX")) {
    triggerLog.add(bullet + "Found", "Opening and Setting Active Tag To LAST...");
    db::ordListClear();
    db::ordListAdd("test2");
    db::ordSetFocus(Value::string("last"));
  } else {
    triggerLog.add(bullet + "Not Found", "Creating TAGs...");
    // Both tags go into the one file TEST2, and each tag's name serves as its key expression too.
    for (const char* tag : {"last", "age"}) {
      IndexJob job = indexJob("TEST2", tag, tag);
      job.progress = Progress::kCounter;
      job.every = 50;
      indexOn(c, job);
    }
    // The loop builds "age" last, so the focus is set explicitly; both branches then end with
    // "last" as the controlling order.
    db::ordSetFocus(Value::string("last"));
  }
  triggerLog.add(bullet + "Done!", "(Try doing some DELETES and EDITS...)");
}

// CUSTOMTRIG(event, area number, field number, value).
bool customTrig(std::span<Value> args, Value& out) {
  // The default answer, kept for each event that doesn't put a question to the user, including
  // numbers the switch doesn't list.
  out = Value::logical(true);
  Context* c = triggerLog.c;
  if (!c || args.empty()) return true;
  const std::int64_t event = args[0].asInteger();
  // The value is optional: with three arguments or fewer an empty Value stands in, and args[3]
  // isn't touched.
  const Value value = args.size() > 3 ? args[3] : Value();
  switch (event) {
    case 1: triggerLog.add(eventName(event), "Opening " + value.asString()); break;
    case 2: findIndexes(*c); break;
    // Append, delete, recall and put share one question. The answer goes back as the number that
    // ask() returns for the button, not as a logical.
    case 4:
    case 5:
    case 6:
    case 9:
      triggerLog.add(eventName(event), "Verifying...");
      out = Value::integer(ask(*c, "Are you sure?", {"Yes", "No"}));
      break;
    // A string value names the file being closed; a value of another type is logged as closing
    // them all.
    case 11: triggerLog.add(eventName(event), value.isString() ? "Closing " + value.asString() : "Closing All"); break;
    case 12: triggerLog.add(eventName(event), "Datafile(s) Closed"); break;
    default: break;
  }
  return true;
}

// ---- 8. rollback ----

const char* const kLabels[] = {"   First:", "    Last:", "  Street:", "    City:", "   State:", "     Zip:",
                               "Hiredate:", " Married:", "     Age:", "  Salary:", "   Notes:"};

// The limit of 11 matches the entries of kLabels, so a table with more fields can't read past the
// labels, and one with fewer draws fewer rows. The index i counts from 0 for rows and labels,
// while field numbers count from 1, hence the i + 1.
void drawRecord(Context& c) {
  const std::uint16_t n = std::min<std::uint16_t>(db::fieldCount(), 11);
  // Padding to 40 wipes the tail of a longer line, as when "Record 100" gives way to "Record 99".
  c.s.say(3, 5, padRight("Record " + num(db::recno()) + " of " + num(db::reccount()), 40));
  for (std::uint16_t i = 0; i < n; ++i) {
    c.s.say(5 + i, 5, kLabels[i]);
    c.s.grid().putPadded(5 + i, 15, screen::cellText(static_cast<std::uint16_t>(i + 1)), 40, screen::kEnhancedAttr);
  }
}

// Edits the record's character fields as a form: Up and Down move to the
// field above or below, Enter to the next one (past the last it ends the
// edit, which is written); Esc rolls the record back.
void editRecord(Context& c) {
  // The limit is the same as in drawRecord, so that row 5 + i is the row where the field was
  // drawn.
  const std::uint16_t n = std::min<std::uint16_t>(db::fieldCount(), 11);
  std::vector<std::uint16_t> editable;
  for (std::uint16_t i = 0; i < n; ++i) {
    const Value v = db::fieldGet(static_cast<std::uint16_t>(i + 1));
    // Holds row indexes, not field numbers. Numbers, dates, logicals and memos are passed over; if
    // nothing is left, the loop below is skipped.
    if (v.isString() && !v.isMemo()) editable.push_back(i);
  }
  std::size_t at = 0;
  while (at < editable.size()) {
    const std::uint16_t i = editable[at];
    std::string text = db::fieldGet(static_cast<std::uint16_t>(i + 1)).asString();
    int endKey = 0;
    screen::EditOptions form;
    form.upDownEnd = true;
    form.endKey = &endKey;
    // Leaving the edit this way skips the commit, so fields already put during this call are given
    // up along with the current one.
    if (!screen::editLine(c.s, 5 + i, 15, static_cast<int>(text.size()), text, screen::kEnhancedAttr, form)) {
      const bool ok = hostCall("OB_ROLLBAC", {}).asLogical();
      if (!ok) ask(c, "Unable to rollback record!  Error code: " + num(eval("OB_ERROR()").asInteger()), {"Ok"});
      return;
    }
    db::fieldPut(static_cast<std::uint16_t>(i + 1), Value::string(text));
    // Redrawn from the stored field rather than from the typed text, so the row shows what the
    // record now holds.
    c.s.grid().putPadded(5 + i, 15, screen::cellText(static_cast<std::uint16_t>(i + 1)), 40, screen::kEnhancedAttr);
    // Up on the first field stays there and edits it again. Any other ending key moves on, which
    // is how the loop finishes.
    if (endKey == key::kUp) {
      if (at > 0) --at;
    } else {
      ++at;
    }
  }
  db::commit();
}

// ---- 11. encryption ----

void browseTest(Context& c, const std::string& title) {
  db::goTop();
  newPage(c);
  Browse b(3, 2, -3, -3);
  b.setTitle(title);
  b.setKeyLine("<Enter> - Edit   <Esc> - Exit", -2);
  b.run(c.s);
}

// The password has to be handed over before useArea opens the table. An empty one skips that call
// and opens the table plainly. True means that the table is open.
bool openTest(const std::string& password) {
  if (!password.empty()) hostCall("OB_SETPASS", {Value::string(password), Value::integer(1)});
  return db::useArea("ORBOBX", "TEST", "", false) == 0;
}

}  // namespace

void demoTriggers(Context& c) {
  if (!need(c, "TEST.DBF", kTestMissing) || !available(c, "OB_SETTRIG")) return;
  msg(c, "A trigger function is called at every table event.;CUSTOMTRIG logs each event at the bottom of;the screen, builds TEST2.OBX when it is missing;and asks before any change.");
  // Where file names are case-sensitive these are two different files, and either could be left
  // from an earlier run.
  eraseFile("test2.obx");
  eraseFile("TEST2.OBX");
  registerDirectFunction("CUSTOMTRIG", customTrig, false, kUseTrigger);
  // Starts with an empty log, and must come before the table is opened, since the trigger writes
  // to it from then on.
  triggerLog = TriggerLog{&c, {}};
  triggerLog.draw();
  for (int round = 0; round < 2; ++round) {
    if (round == 1)
      msg(c, "The index has been built.;;The file is reopened now to show;how the triggers respond.");
    // Named ahead of useArea so that the events of the open itself reach CUSTOMTRIG, among them
    // the one that calls findIndexes.
    hostCall("OB_SETTRIG", {Value::integer(5), Value::string("CUSTOMTRIG")});
    if (db::useArea("ORBOBX", "TEST", "", false) == 0) {
      db::goTop();
      Browse b(2, 2, -8, -3);
      b.setTitle(" TEST.DBF ");
      b.setKeyLine("<Del> - Delete/Recall   <Enter> - Edit   <Esc> - Exit", -6);
      b.setKeyHook([](Browse&, int k) {
        if (k == key::kDel) {
          if (db::deleted()) db::recall(); else db::deleteRecord();
          return Browse::Hook::kHandled;
        }
        return Browse::Hook::kDefault;
      });
      b.run(c.s);
    }
    // Runs while the log still has its context, so the closing events are shown too.
    db::closeAll();
  }
  c.s.say(c.s.maxRow() - 7, 2, "Press any key...");
  c.s.inkey();
  // The log must not keep a pointer to the context after the demonstration; a later call of
  // customTrig then just answers true.
  triggerLog.c = nullptr;
}

void demoRollback(Context& c) {
  if (!need(c, "TEST.DBF", kTestMissing) || !available(c, "OB_ROLLBAC")) return;
  msg(c, "Changes to a record can be thrown away;before they are written: press ESC while;editing and the record is rolled back.");
  if (db::useArea("ORBOBX", "TEST", "", false) != 0) return;
  db::goTop();
  keyLine(c, c.s.maxRow() - 2, "[ENTER] = Edit record   [ESC] = Quit");
  for (;;) {
    drawRecord(c);
    const int k = c.s.inkey();
    if (k == key::kEsc) break;
    if (k == key::kEnter) editRecord(c);
    // Skipping past the last record lands on end of file, where there is nothing to draw, so the
    // last record is made current again.
    if (k == key::kPgDn || k == key::kDown) { db::skip(1); if (db::eof()) db::goBottom(); }
    if (k == key::kPgUp || k == key::kUp) db::skip(-1);
  }
  db::closeArea();
}

void demoEncryption(Context& c) {
  if (!need(c, "TEST.DBF", kTestMissing)) return;
  // All three are checked before the table is touched: encrypting without OB_DBFDECR at hand would
  // leave TEST.DBF encrypted.
  for (const char* f : {"OB_SETPASS", "OB_DBFENCR", "OB_DBFDECR"})
    if (!available(c, f)) return;
  if (!openTest("")) return;
  browseTest(c, " TEST.DBF (not encrypted) ");
  const std::string label = "Enter Password To Use For Encryption: ";
  c.s.say(c.s.maxRow() - 1, 2, label);
  // The edit works on a field of eight blanks; the blanks left at the end are stripped afterwards
  // and don't count as part of the password.
  std::string password(8, ' ');
  screen::EditOptions masked;
  masked.mask = '*';
  const bool entered = screen::editLine(c.s, c.s.maxRow() - 1, 2 + static_cast<int>(label.size()), 8, password,
                                        screen::kEnhancedAttr, masked);
  while (!password.empty() && password.back() == ' ') password.pop_back();
  if (!entered || password.empty()) {
    db::closeArea();
    return;
  }
  const std::string enc = "Encrypting TEST.DBF: ";
  // The padding clears the password prompt and its mask from the row.
  c.s.say(c.s.maxRow() - 1, 2, padRight(enc, static_cast<std::size_t>(c.s.maxCol() - 3)));
  startTimer();
  const bool encrypted = hostCall("OB_DBFENCR", {Value::string(password)}).asLogical();
  c.s.say(c.s.maxRow() - 1, 2 + static_cast<int>(enc.size()), encrypted ? seconds(elapsed()) : std::string("ERROR"));
  db::closeArea();
  // The steps below assume an encrypted table, so a failure ends here with ERROR on the screen.
  if (!encrypted) return;
  msg(c, "TEST.DBF is encrypted now.;First we open it with the right password...");
  if (openTest(password)) browseTest(c, " TEST.DBF (right password) ");
  db::closeArea();
  msg(c, "...and now with a wrong one, as an;unauthorized user would see it.");
  // The wrong password must differ from the one entered: a user who typed WRONG gets NOTRIGHT
  // instead.
  if (openTest(password == "WRONG" ? "NOTRIGHT" : "WRONG")) browseTest(c, " TEST.DBF (wrong password) ");
  db::closeArea();
  const std::string dec = "Decrypting TEST.DBF: ";
  c.s.say(c.s.maxRow() - 1, 2, padRight(dec, static_cast<std::size_t>(c.s.maxCol() - 3)));
  bool decrypted = false;
  // The last password handed over was the wrong one, so the right one is set again by reopening.
  // The timer starts after the open and measures the decryption alone; a failed open also shows as
  // ERROR.
  if (openTest(password)) {
    startTimer();
    decrypted = hostCall("OB_DBFDECR", {}).asLogical();
  }
  c.s.say(c.s.maxRow() - 1, 2 + static_cast<int>(dec.size()), decrypted ? seconds(elapsed()) : std::string("ERROR"));
  db::closeArea();
  c.s.inkey(2000);
}

}  // namespace orb::demo
