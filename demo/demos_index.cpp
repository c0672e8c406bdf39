// The index demonstrations: compact and compound indexes, conditional and
// sub-indexes, scopes, roll-your-own keys and the scroll bar of the key
// position functions.
#include <set>

#include "demo/demo.h"
#include "demo/demonstrations.h"
#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/screen/widgets.h"

namespace orb::demo {

namespace {

using screen::Browse;
namespace key = screen::key;

// A browse of the current area over the middle of the screen; a browse
// without keys of its own shows the common ones on the bottom row.
int browse(Context& c, const std::string& title, Browse::KeyHook hook = {}, int top = 3, int bottom = -4,
           Browse::Mark mark = {}) {
  // Rows given as negative numbers are paired with the key line: the default bottom of -4 puts the
  // common keys on row -2, two rows below the browse's last row.
  Browse b(top, 2, bottom, -3);
  b.setTitle(title);
  // The test for an empty hook has to come before the move below, because a moved-from function
  // object no longer tells whether a hook was given. Callers with a hook draw their own key line.
  if (!hook) b.setKeyLine("<Enter> - Edit   <Esc> - Exit", bottom + 2);
  if (hook) b.setKeyHook(std::move(hook));
  if (mark) b.setMark(std::move(mark));
  return b.run(c.s);
}

std::string sizeLine(std::string_view label, std::string_view file) {
  return std::string(label) + num(fileSize(file)) + " Bytes";
}

}  // namespace

// 1. The same 20-character key as an NTX file and as an OBX tag.
void demoCompactIndexes(Context& c) {
  if (!need(c, "TEST.DBF", kTestMissing)) return;
  msg(c, "Orb's compact indexes are much smaller;than the NTX files of DBFNTX.;;Let's build both on the LAST field.");
  if (db::useArea("DBFNTX", "TEST", "", false) != 0) return;
  const std::string ntxText = "Creating LAST.NTX on LAST field (20 chars):";
  c.s.say(5, 5, ntxText);
  startTimer();
  // The text starts at column 5 and is 43 characters long, so it ends at column 47; 6 + 43 = 49
  // leaves one blank column before the progress display.
  const IndexJob ntx = indexJob("LAST", "LAST", "LAST", 5, 6 + static_cast<int>(ntxText.size()));
  const std::uint16_t rc1 = indexOn(c, ntx);
  // The time is taken before the area is closed, so closing is not part of the figure. The OBX run
  // below is timed the same way, which keeps the two comparable.
  const double t1 = elapsed();
  db::closeArea();
  const std::string obxText = "Creating LAST.OBX on LAST field (20 chars):";
  c.s.say(7, 5, obxText);
  if (db::useArea("ORBOBX", "TEST", "", false) != 0) return;
  startTimer();
  const IndexJob obx = indexJob("LAST", "LAST", "LAST", 7, 6 + static_cast<int>(obxText.size()));
  const std::uint16_t rc2 = indexOn(c, obx);
  const double t2 = elapsed();
  db::closeArea();
  // Both sizes are read after the areas are closed and before the files are erased. A non-zero
  // result from indexOn marks its line with ERROR but does not stop the comparison.
  c.s.say(10, 5, sizeLine("Size of LAST.NTX: ", "LAST.NTX") + (rc1 ? "  ERROR" : "") + "   (" + seconds(t1) + ")");
  c.s.say(11, 5, sizeLine("Size of LAST.OBX: ", "LAST.OBX") + (rc2 ? "  ERROR" : "") + "   (" + seconds(t2) + ")");
  c.s.say(13, 5, "Press any key...");
  c.s.inkey();
  eraseFile("LAST.NTX");
  eraseFile("LAST.OBX");
}

// 2. Four NTX files against four tags in one OBX file.
void demoCompoundIndexes(Context& c) {
  if (!need(c, "TEST.DBF", kTestMissing)) return;
  msg(c, "A compound index file holds many tags.;DBFNTX can keep at most 15 index files;open in one work area: one OBX file;gets around that limit.");
  const char* const keys[] = {"LAST", "FIRST", "CITY", "STATE"};
  if (db::useArea("DBFNTX", "TEST", "", false) != 0) return;
  c.s.say(4, 5, "USE TEST VIA \"DBFNTX\"");
  int row = 5;
  std::int64_t ntxTotal = 0;
  for (const char* k : keys) {
    const std::string text = std::string("INDEX ON ") + k + " TO " + k + " ";
    c.s.say(row, 5, text);
    // This text already ends in a blank, so the progress starts at 5 + size instead of the 6 +
    // size used in demoCompactIndexes.
    IndexJob job = indexJob(k, k, k, row, 5 + static_cast<int>(text.size()));
    job.every = 50;
    indexOn(c, job);
    ++row;
  }
  db::closeArea();
  // Summed in a second pass because the four files are measured after their area has been closed.
  for (const char* k : keys) ntxTotal += fileSize(std::string(k) + ".NTX");
  c.s.say(row++, 5, "4 index files, " + num(ntxTotal) + " Bytes");
  msg(c, "To create compound indexes instead, all you;have to do is change the word TO to TAG  in;the INDEX command...");
  if (db::useArea("ORBOBX", "TEST", "", false) != 0) return;
  // Row arithmetic, traced: the NTX lines take rows 5 to 8 and their total row 9, which leaves row
  // at 10. This increment skips to 11 for the heading, the tags take 12 to 15, the summary 16 and
  // the prompt 18.
  c.s.say(++row, 5, "USE TEST VIA \"ORBOBX\"");
  ++row;
  for (const char* k : keys) {
    const std::string text = std::string("INDEX ON ") + k + " TAG " + k + " TO TEST2 ";
    c.s.say(row, 5, text);
    // The file name stays TEST2 for all four jobs while the tag name changes, which is what
    // gathers the orders into one file.
    IndexJob job = indexJob("TEST2", k, k, row, 5 + static_cast<int>(text.size()));
    job.every = 50;
    indexOn(c, job);
    ++row;
  }
  // The count belongs to the open area, so it is taken before the close; the file size is read
  // after it.
  const std::uint16_t tags = db::ordCount();
  db::closeArea();
  c.s.say(row++, 5, "TEST2.OBX: " + num(tags) + " tags, " + num(fileSize("TEST2.OBX")) + " Bytes");
  c.s.say(row + 1, 5, "Press any key...");
  c.s.inkey();
  for (const char* k : keys) eraseFile(std::string(k) + ".NTX");
  eraseFile("TEST2.OBX");
}

// 3. A filter browse, the same set as a conditional tag, then a sub-index.
void demoConditional(Context& c) {
  if (!need(c, "TEST10K.DBF",
            "TEST10K.DBF not found!    Use the TBLGEN.EXE;utility to create one before running this;program.  "
            "For example: TBLGEN 10000 /fTEST10K"))
    return;
  msg(c, "First we'll open a 10,000 record table;and browse it with SET FILTER TO LAST = \"Jo\"");
  if (db::useArea("ORBOBX", "TEST10K", "", false) != 0) return;
  db::setFilter("LAST = \"Jo\"");
  db::goTop();
  sayLine(c, 2, "SET FILTER TO LAST = \"Jo\"   Perty slow, huh?");
  browse(c, " TEST10K.DBF ");
  // The filter goes before the index is built, so that the next browse is limited by the tag's FOR
  // condition alone and the two speeds can be compared.
  db::clearFilter();
  msg(c, "Now we'll build a conditional index;with FOR last = \"Jo\" ...");
  sayLine(c, 2, "INDEX ON last TAG filtdemo TO TEMP FOR last = \"Jo\" ");
  IndexJob filt = indexJob("TEMP", "FILTDEMO", "LAST", 2, 54);
  filt.forText = "last = \"Jo\"";
  const std::uint16_t rc = indexOn(c, filt);
  if (rc == 0) {
    // FILTDEMO must be the order in focus here: it limits the browse and the key count, and it is
    // also the source of the sub-index built below.
    db::ordSetFocus(Value::string("FILTDEMO"));
    db::goTop();
    sayLine(c, 2, "Serious speed difference!  Keys: " + num(eval("OB_KEYCOUN()").asInteger()));
    browse(c, " TEST10K.DBF ");
    msg(c, "SUBINDEX Demo;;A sub-index is built from the keys;of the current order only.");
    const std::string text = "Creating SUBINDEX: ";
    sayLine(c, 2, text);
    IndexJob sub = indexJob("TEMP", "SUBFIRST", "FIRST", 2, 2 + static_cast<int>(text.size()));
    // Takes the keys from the order in focus, FILTDEMO, so SUBFIRST holds the same "Jo" records
    // arranged by FIRST. With another order in focus it would cover a different set.
    sub.useCurrent = true;
    if (indexOn(c, sub) == 0) {
      db::ordSetFocus(Value::string("SUBFIRST"));
      db::goTop();
      sayLine(c, 2, "SUBINDEX on FIRST: " + num(eval("OB_KEYCOUN()").asInteger()) + " keys");
      browse(c, " TEST10K.DBF ");
    }
  }
  // Reached whether or not the builds succeeded, so the area is closed and the temporary file
  // erased on those paths too.
  db::closeArea();
  eraseFile("TEMP.OBX");
}

// 4. A browse limited by a scope that F10 changes.
void demoScopes(Context& c) {
  if (!need(c, "TEST.DBF", kTestMissing)) return;
  if (!available(c, "OB_SETSCOP")) return;
  if (db::useArea("ORBOBX", "TEST", "", false) != 0) return;
  IndexJob job = indexJob("TEMP", "LAST", "UPPER(LAST)");
  job.progress = Progress::kNone;
  indexOn(c, job);
  db::ordSetFocus(Value::string("LAST"));
  std::string top = "C", bottom = "D";
  Value out;
  // The first argument picks the end of the scope: 0 is the top value and 1 the bottom. goTop
  // follows because the current record may lie outside the new limits.
  call(c, "OB_SETSCOP", {Value::integer(0), Value::string(top)}, out);
  call(c, "OB_SETSCOP", {Value::integer(1), Value::string(bottom)}, out);
  db::goTop();
  // Captures top and bottom by reference, so a later call shows the values as they are then. They
  // must therefore hold the scope really in force.
  auto header = [&] {
    sayLine(c, 2, "Index Expression..: UPPER(LAST)");
    sayLine(c, 3, "Scope Top Value...:" + top);
    sayLine(c, 4, "Scope Bottom Value:" + bottom);
    sayLine(c, 5, " Records In Scope: " + num(eval("OB_KEYCOUN()").asInteger()));
    keyLine(c, c.s.maxRow() - 2, "<F10> - Change Scope   <Enter> - Edit   <Esc> - Exit");
  };
  header();
  // The browse starts at row 6 because the header fills rows 2 to 5. Keys other than F10 go back
  // to the browse, which keeps Enter and Esc working.
  browse(c, " TEST.DBF ", [&](Browse&, int k) {
    if (k != key::kF10) return Browse::Hook::kDefault;
    std::string newTop = padRight(top, 10), newBottom = padRight(bottom, 10);
    // Both labels are 19 characters long, so with the line starting at column 2 the value stands
    // at column 21. Leaving the first field with false skips the second, and the scope then stays
    // as it was.
    if (screen::editLine(c.s, 3, 21, 10, newTop) && screen::editLine(c.s, 4, 21, 10, newBottom)) {
      const std::string oldTop = top, oldBottom = bottom;
      // The edit fields are padded to 10 characters. Without trimming, "C" would be set as a "C"
      // followed by nine blanks, which is a different scope value.
      auto trim = [](std::string t) { while (!t.empty() && t.back() == ' ') t.pop_back(); return t; };
      hostCall("OB_SETSCOP", {Value::integer(0), Value::string(trim(newTop))});
      hostCall("OB_SETSCOP", {Value::integer(1), Value::string(trim(newBottom))});
      // The new scope has to be set before its keys can be counted. When the count is 0 the old
      // pair is set again, and top and bottom change only in the other branch, so the header and
      // the scope stay in step.
      if (eval("OB_KEYCOUN()").asInteger() == 0) {
        ask(c, "No Records Are In SCOPE!;;Restoring previous SCOPE...", {"Ok"});
        hostCall("OB_SETSCOP", {Value::integer(0), Value::string(oldTop)});
        hostCall("OB_SETSCOP", {Value::integer(1), Value::string(oldBottom)});
      } else {
        top = trim(newTop);
        bottom = trim(newBottom);
      }
      db::goTop();
    }
    header();
    return Browse::Hook::kHandled;
  }, 6);
  db::closeArea();
  eraseFile("TEMP.OBX");
}

// 5. Tagging records puts their keys into an empty roll-your-own tag.
void demoRyo(Context& c) {
  if (!need(c, "TEST.DBF", kTestMissing)) return;
  if (!available(c, "OB_KEYADD") || !available(c, "OB_KEYDROP")) return;
  if (db::useArea("ORBOBX", "TEST", "", false) != 0) return;
  IndexJob job = indexJob("TEMP", "TAGGED", "LAST");
  job.progress = Progress::kNone;
  job.custom = true;
  if (indexOn(c, job) != 0) {
    db::closeArea();
    return;
  }
  // Order 0 is the natural record order. The browse needs it because the new tag has no keys yet
  // and would show no records.
  db::ordSetFocus(Value::integer(0));
  db::goTop();
  // Mirrors the record numbers whose keys are in TAGGED, so that the mark column and the counter
  // need no index lookup. It must change together with the tag.
  std::set<std::uint32_t> tagged;
  auto header = [&] {
    c.s.say(2, 2, padRight(" Tagged records: " + num(static_cast<std::int64_t>(tagged.size())), 40));
    keyLine(c, c.s.maxRow() - 2, "<Space> - Tag Record   <F2> - Show Tagged   <Enter> - Edit   <Esc> - Exit");
  };
  header();
  browse(c, " TEST.DBF ", [&](Browse&, int k) {
    if (k == key::kSpace) {
      const std::uint32_t r = db::recno();
      // erase returns the number of elements removed, so one call both tests for the tag and takes
      // it away: 1 means the record was tagged and its key is dropped, 0 means it is to be added.
      if (tagged.erase(r)) {
        hostCall("OB_KEYDROP", {Value::string("TAGGED")});
      } else {
        // The record enters the set only when OB_KEYADD reports success, so a refused key is not
        // shown as tagged.
        if (hostCall("OB_KEYADD", {Value::string("TAGGED")}).asLogical()) tagged.insert(r);
      }
      header();
      return Browse::Hook::kHandled;
    }
    if (k == key::kF2) {
      // The inner browse moves the record pointer, so the record number is kept and restored once
      // the natural order is back.
      const std::uint32_t r = db::recno();
      db::ordSetFocus(Value::string("TAGGED"));
      db::goTop();
      c.s.say(2, 45, padRight("Keys in TAGGED: " + num(eval("OB_KEYCOUN()").asInteger()), 30));
      browse(c, " TAGGED RECORDS ", {}, 6);
      db::ordSetFocus(Value::integer(0));
      db::goTo(r);
      c.s.say(2, 45, padRight("", 30));
      // The inner browse has no hook and wrote the common keys over this demonstration's key line,
      // so the header is drawn again.
      header();
      return Browse::Hook::kHandled;
    }
    return Browse::Hook::kDefault;
  }, 4, -4, [&] { return tagged.count(db::recno()) ? '\xFB' : db::deleted() ? '*' : ' '; });
  db::closeArea();
  eraseFile("TEMP.OBX");
}

// 9. A scroll bar that follows the key position in the order.
void demoKeyPositions(Context& c) {
  if (!need(c, "SCROLL.DBF",
            "SCROLL.DBF not found!    Use the TBLGEN.EXE;utility to create one before running this;program.  "
            "For example: TBLGEN 500 /fSCROLL"))
    return;
  if (!available(c, "OB_KEYNO") || !available(c, "OB_KEYCOUN")) return;
  if (db::useArea("ORBOBX", "SCROLL", "", false) != 0) return;
  const std::string text = "Building Index: ";
  c.s.say(2, 2, text);
  indexOn(c, indexJob("TEMP", "LAST", "LAST", 2, 2 + static_cast<int>(text.size())));
  db::ordSetFocus(Value::string("LAST"));
  db::goTop();
  // Built directly instead of through the browse helper, which has no parameter for the position
  // callback.
  Browse b(4, 2, -4, -3);
  b.setTitle(" SCROLL BAR EXAMPLE ");
  // Supplies the place in the current order, not the record number, so the bar moves evenly
  // through the keys however the records are stored.
  b.setPosition([](std::uint32_t& pos, std::uint32_t& count) {
    pos = static_cast<std::uint32_t>(eval("OB_KEYNO()").asInteger());
    count = static_cast<std::uint32_t>(eval("OB_KEYCOUN()").asInteger());
  });
  auto show = [&] {
    sayLine(c, 2, "Key Position: " + num(eval("OB_KEYNO()").asInteger()) + " of " + num(eval("OB_KEYCOUN()").asInteger()));
  };
  show();
  b.setKeyLine("<PgUp>/<PgDn> - Scroll   <Ctrl-PgUp>/<Ctrl-PgDn> - First/Last   <Esc> - Exit", -2);
  // This hook takes over the whole key handling: Esc ends the browse, and other keys are passed to
  // handleKey here so that the position line can be refreshed afterwards. Returning kHandled keeps
  // the key from being processed a second time.
  b.setKeyHook([&](Browse& br, int k) {
    if (k == key::kEsc) return Browse::Hook::kExit;
    if (br.handleKey(c.s, k)) show();
    return Browse::Hook::kHandled;
  });
  b.run(c.s);
  db::closeArea();
  eraseFile("TEMP.OBX");
}

}  // namespace orb::demo
