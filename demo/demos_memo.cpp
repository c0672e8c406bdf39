// The memo and file demonstrations: the OBT memo sub-menu (DBT conversion,
// block sizes, reuse of freed blocks, typed values, arrays, memo pack) and
// file compression.
#include "demo/demo.h"
#include "demo/demonstrations.h"
#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "host/core/symbols.h"
#include "host/expr/expr.h"
#include "host/screen/widgets.h"
#include "memo/memo.h"

namespace orb::demo {

namespace {

void waitAnyKey(Context& c, int row) {
  c.s.say(row, 5, "Press any key...");
  c.s.inkey();
}

// A step's line: its text, then "ERROR" beside it when it failed.
void step(Context& c, int row, std::string_view text, bool ok) {
  c.s.say(row, 5, std::string(text) + (ok ? "" : "  ERROR"));
}

void smallerThanDbt(Context& c) {
  if (!need(c, "TESTOLD.DBF",
            "TESTOLD.DBF not found!    Use the TBLGEN.EXE;utility to create one before running this;program.  "
            "For example: TBLGEN 1000 /fTESTOLD /mD"))
    return;
  msg(c, "We'll convert TESTOLD, a table with a DBT memo file,;into TESTNEW with an OBT memo file by USE/COPY.");
  // The chain stops at the first failure. The source is opened with ORBOBX even though its memos
  // are in a DBT file; the copy is what produces the OBT.
  bool ok = db::useArea("ORBOBX", "TESTOLD", "", false) == 0 && db::copyTo("TESTNEW", {}, ScopeInfo{}) == 0;
  // Closed before the sizes are read, so that TESTNEW is finished on disk.
  db::closeArea();
  step(c, 4, "USE TESTOLD VIA \"ORBOBX\"  /  COPY TO TESTNEW", ok);
  c.s.say(6, 5, padRight("TESTOLD.DBT Size", 20) + padLeft(num(fileSize("TESTOLD.DBT")), 10));
  c.s.say(7, 5, padRight("TESTNEW.OBT Size", 20) + padLeft(num(fileSize("TESTNEW.OBT")), 10));
  if (ok) c.s.say(9, 5, "Wow!  That's a serious space savings!");
  waitAnyKey(c, 11);
  eraseFile("TESTNEW.DBF");
  eraseFile("TESTNEW.OBT");
}

void adjustableBlockSize(Context& c) {
  msg(c, "OBT memo blocks can be anything from 16 to 1024;bytes (64 by default), where every DBT memo;takes blocks of 512 bytes.");
  c.s.say(4, 5, "Block size of an OBT memo file: 16 to 1024 bytes (default 64)");
  c.s.say(5, 5, "Block size of a DBT memo file : 512 bytes");
  c.s.say(7, 5, "A 10-byte note takes one 64-byte block, not 512 bytes.");
  waitAnyKey(c, 9);
}

// VARI.DBF with the memo field TEST and five blank records.
bool makeVari() {
  // An earlier VARI may still be open in this area and has to be closed before the table is
  // created anew.
  db::closeArea();
  if (db::createTable("VARI", {db::field("TEST", 'M', 10)}, "ORBOBX") != 0) return false;
  if (db::useArea("ORBOBX", "VARI", "", false) != 0) return false;
  for (int i = 0; i < 5; ++i)
    if (db::append() != 0) return false;
  // On success VARI stays open as the current area, with the pointer on the fifth record, so
  // callers use goTo() before they write. The caller also closes it.
  return db::commit() == 0;
}

void reuseFreedBlocks(Context& c) {
  msg(c, "When a memo is rewritten, its freed blocks;are used again, so the memo file does;not keep growing.");
  bool ok = makeVari();
  const std::string text(2000, 'x');
  ok = ok && db::goTo(1) == 0 && db::fieldPut("TEST", Value::string(text)) == 0;
  // The size is taken from the closed file, here and after the rewrites, so the two figures are
  // comparable.
  db::closeArea();
  const std::int64_t first = fileSize("VARI.OBT");
  step(c, 4, "Stored 2000 bytes:    VARI.OBT = " + num(first) + " Bytes", ok);
  // Each pass opens the table, stores 2000 bytes of another letter, 'a' to 'j', and closes it
  // again. The length never changes, so an equal file size afterwards shows that the old blocks
  // were reused.
  for (int i = 0; i < 10 && ok; ++i) {
    ok = db::useArea("ORBOBX", "VARI", "", false) == 0 && db::goTo(1) == 0 &&
         db::fieldPut("TEST", Value::string(std::string(2000, static_cast<char>('a' + i)))) == 0;
    db::closeArea();
  }
  const std::int64_t after = fileSize("VARI.OBT");
  step(c, 5, "Rewritten 10 times:   VARI.OBT = " + num(after) + " Bytes", ok);
  c.s.say(7, 5, after == first ? "The freed blocks were used again: the file did not grow." : "The file grew.");
  waitAnyKey(c, 9);
}

void flexiFields(Context& c) {
  msg(c, "Flexi-Fields: a memo field of an OBT file;keeps the type of the value stored in it.");
  bool ok = makeVari();
  // Expression texts, not values: eval() turns them into a string, a number, a logical, a date and
  // a nested array, one for each record in turn.
  const char* const values[] = {"\"Hello\"", "12345", ".T.", "CTOD(\"01/31/93\")", "{1,2,3,{1,2,3}}"};
  for (int i = 0; i < 5 && ok; ++i)
    ok = db::goTo(static_cast<std::uint32_t>(i + 1)) == 0 &&
         db::fieldPut("TEST", eval(values[i])) == 0;
  ok = ok && db::commit() == 0;
  step(c, 3, "REPLACE TEST WITH ... in 5 records of VARI.DBF", ok);
  int row = 5;
  for (db::goTop(); !db::eof(); db::skip()) {
    const Value v = db::fieldGet("TEST");
    // The type is asked for through an expression on the field, so it shows what a program using
    // TEST would see, not just what fieldGet() returned.
    std::string type = eval("VALTYPE(TEST)").asString();
    c.s.say(row++, 5, "Record " + num(db::recno()) + "  ValType: " + type + "   " +
                          (v.isArray() ? "{ array }" : expr::displayString(v)));
  }
  db::closeArea();
  waitAnyKey(c, row + 1);
}

void arrayStorage(Context& c) {
  msg(c, "Whole arrays, nested ones too, are stored;in a memo field and read back as arrays.");
  // Array, goTo(1) and commit are one chain, so the line below reports ERROR if any part of it
  // failed.
  bool ok = makeVari() && db::goTo(1) == 0 && db::fieldPut("TEST", eval("{1,2,3,{1,2,3}}")) == 0 && db::commit() == 0;
  step(c, 4, "REPLACE TEST WITH {1,2,3,{1,2,3}}", ok);
  db::goTo(1);
  // Subscripts count from 1, so TEST[4] is the inner array {1,2,3}. The three lines should read 4,
  // 3 and 3.
  c.s.say(5, 5, "LEN(TEST)    = " + num(eval("LEN(TEST)").asInteger()));
  c.s.say(6, 5, "LEN(TEST[4]) = " + num(eval("LEN(TEST[4])").asInteger()));
  c.s.say(7, 5, "TEST[4][3]   = " + num(eval("TEST[4][3]").asInteger()));
  db::closeArea();
  waitAnyKey(c, 9);
}

void memoPacking(Context& c) {
  msg(c, "Memo packing rebuilds the memo file;with only its live values.");
  bool ok = makeVari();
  // Five memos of 1000 bytes are stored, then those of records 1 to 4 are replaced. Record 5 keeps
  // its text, so the pack has both dropped and live values to deal with.
  for (std::uint32_t r = 1; r <= 5 && ok; ++r)
    ok = db::goTo(r) == 0 && db::fieldPut("TEST", Value::string(std::string(1000, 'm'))) == 0;
  for (std::uint32_t r = 1; r <= 4 && ok; ++r)
    ok = db::goTo(r) == 0 && db::fieldPut("TEST", Value::string("")) == 0;
  db::closeArea();
  step(c, 4, "Before memo pack: VARI.OBT = " + num(fileSize("VARI.OBT")) + " Bytes", ok);
  // pack() works on the open work area, so VARI is opened again after the size reading above.
  // After an earlier failure nothing is packed and this step shows ERROR as well.
  const bool packed = ok && db::useArea("ORBOBX", "VARI", "", false) == 0 && memo::pack(db::currentWorkArea()) == 0;
  db::closeArea();
  step(c, 5, "After memo pack : VARI.OBT = " + num(fileSize("VARI.OBT")) + " Bytes", packed);
  waitAnyKey(c, 7);
}

}  // namespace

// 7. The OBT memo sub-menu.
void demoMemos(Context& c) {
  // The entries and the steps table below must stay in the same order, because a chosen entry's
  // index selects its function.
  screen::Menu menu({" Smaller Than DBT Memos ", " Adjustable Block Size ", " Reuse Of Freed Blocks ",
                     " Flexi-Field (tm) Typing ", " Array Storage / Retrieval ", " Memo Packing "});
  void (*const steps[])(Context&) = {smallerThanDbt, adjustableBlockSize, reuseFreedBlocks,
                                     flexiFields, arrayStorage, memoPacking};
  // Saved once, before anything is drawn, and put back before the menu and before each step, so no
  // step's lines remain under the next.
  const screen::SavedRegion under = c.s.grid().saveAll();
  for (;;) {
    c.s.grid().restore(under);
    if (menu.run(c.s, 5, -1) == screen::key::kEsc) break;
    for (std::size_t i : menu.chosen()) {
      c.s.grid().restore(under);
      steps[i](c);
      // Closes areas that a step left open when it returned early, so the next one starts without
      // any.
      db::closeAll();
    }
  }
  // Several steps use VARI and each rebuilds it through makeVari(), so its files are erased once,
  // when the menu is left.
  eraseFile("VARI.DBF");
  eraseFile("VARI.OBT");
}

// 10. SCROLL.DBF compressed into SCROLL.CMP.
void demoCompression(Context& c) {
  if (!need(c, "SCROLL.DBF",
            "SCROLL.DBF not found!    Use the TBLGEN.EXE;utility to create one before running this;program.  "
            "For example: TBLGEN 500 /fSCROLL"))
    return;
  if (!available(c, "OB_FCOMPRE")) return;
  msg(c, "Whole files can be compressed and expanded;with OB_FCOMPRE() and OB_FEXPAND().");
  const std::string text = "Compressing SCROLL.DBF to SCROLL.CMP...: ";
  c.s.say(4, 5, text);
  // Started right before the call; elapsed() is read straight after it, and only on success, since
  // the line shows either a time or ERROR.
  startTimer();
  const bool ok = hostCall("OB_FCOMPRE", {Value::string("SCROLL.DBF"), Value::string("SCROLL.CMP")}).asLogical();
  c.s.say(4, 5 + static_cast<int>(text.size()), ok ? seconds(elapsed()) : std::string("ERROR"));
  c.s.say(6, 5, padRight("SCROLL.DBF Size", 20) + padLeft(num(fileSize("SCROLL.DBF")), 10));
  c.s.say(7, 5, padRight("SCROLL.CMP Size", 20) + padLeft(num(fileSize("SCROLL.CMP")), 10));
  waitAnyKey(c, 9);
  eraseFile("SCROLL.CMP");
}

}  // namespace orb::demo
