// DBFNTX through the application API: building, navigation, seeks, the
// order list and its limit, maintenance on appends and edits, and identity.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "driver/errors.h"
#include "driver/family.h"
#include "host/expr/expr.h"
#include "host/rdd/registry.h"
#include "memo/memo.h"
#include "ntx/ntx_format.h"
#include "ntx_fixture.h"
#include "test_io.h"

namespace orb::test {
namespace {

// Records are numbered from 1 in this order, and the expected walks below rest on that. Smith (1
// and 4) and Jones (2 and 6) repeat, so equal keys have a record order to keep, and the ages
// include a negative number and zero.
const std::vector<std::pair<std::string, int>> kPeople = {
    {"Smith", 40}, {"Jones", 25}, {"Adams", 33}, {"Smith", -7}, {"Baker", 0}, {"Jones", 61}};

// The family lookups get this area's number while the table is open in it, so they refuse a live
// area for its driver and not for want of a table.
TEST_F(NtxTest, IsItsOwnDriverAndNotOfTheCompoundFamily) {
  makePeople({{"A", 1}});
  WorkArea* a = db::currentWorkArea();
  std::string name;
  a->methods->sysName(a, &name);
  EXPECT_EQ(name, "DBFNTX");
  // The reason is read from lastError right after this lookup, before the lookup by name runs.
  EXPECT_FALSE(driver::familyByInfo(a->areaNumber));
  EXPECT_EQ(driver::lastError(), driver::kLastOtherDriver);
  EXPECT_FALSE(driver::familyByName(a->areaNumber));
  EXPECT_EQ(rdd::driverType("DBFNTX"), dbfntx::kDriverType);
  EXPECT_EQ(db::orderInfo(8).asString(), ".NTX");
}

// A new table with memos gets a DBT file (dBase III, 0x83); a table that
// came with an FPT or OBT file keeps it and its version byte. The values
// live in the memo file through a reopen.
TEST_F(NtxTest, MemoFieldsLiveInTheTablesMemoFileAndItsVersionByteStays) {
  // Both vectors start as zeros, so only the bytes that matter are set. Next free block 8 with
  // 64-byte blocks puts the first value at 8 * 64 = 512, just behind the header.
  std::vector<std::uint8_t> fpt(512), obt(512);
  fpt[3] = 8, fpt[7] = 64;  // big-endian next free block and block size
  obt[0] = 8, obt[4] = 64;  // little-endian, then the signature
  std::memcpy(&obt[8], "OrbOBT", 6);
  // A null header keeps the DBT that createTable makes; otherwise the given header is written as a
  // new memo file in its place.
  const struct {
    std::uint8_t version;
    const char* memoFile;
    const std::vector<std::uint8_t>* header;
  } cases[] = {{0x83, "M.DBT", nullptr}, {0xF5, "M.FPT", &fpt}, {0xE5, "M.OBT", &obt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memoFile);
    ASSERT_EQ(db::createTable("M", {db::field("NAME", 'C', 5), db::field("NOTES", 'M', 10)}, "DBFNTX"), 0);
    EXPECT_EQ(bytes("M.DBF")[0], 0x83);
    ASSERT_TRUE(std::filesystem::exists(path("M.DBT")));
    // The swap comes before useArea, so the driver meets the other memo file and version byte when
    // it opens the table. Only byte 0 of the DBF changes; its fields and records stay as created.
    if (c.header) {
      std::filesystem::remove(path("M.DBT"));
      writeBytes(c.memoFile, *c.header);
      auto b = bytes("M.DBF");
      b[0] = c.version;
      writeBytes("M.DBF", b);
    }
    // With its last letter a note has 648 characters, more than a 512-byte DBT block, so reading
    // it back means following it across a block boundary. The two notes differ in that last letter
    // alone, so a lost tail or a mix-up of the records shows.
    const std::string note = "a note longer than one block of any memo file: " + std::string(600, 'x');
    ASSERT_EQ(db::useArea("DBFNTX", "M"), 0);
    for (const char* name : {"x", "y"}) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut(1, Value::string(name)), 0);
      ASSERT_EQ(db::fieldPut(2, Value::string(note + name)), 0);
    }
    // Closing first puts the values in the file, so the size and version byte are read from disk
    // and the values below come from a fresh open.
    db::closeAll();
    EXPECT_EQ(bytes("M.DBF")[0], c.version);
    EXPECT_GT(bytes(c.memoFile).size(), 1024u);
    ASSERT_EQ(db::useArea("DBFNTX", "M"), 0);
    ASSERT_EQ(db::goTo(1), 0);
    EXPECT_EQ(db::fieldGet(2).asString(), note + "x");
    ASSERT_EQ(db::goTo(2), 0);
    EXPECT_EQ(db::fieldGet(2).asString(), note + "y");
    db::closeAll();
    // A DBT left here would satisfy the next round's check that createTable made one.
    std::filesystem::remove(path(c.memoFile));
  }
}

// A TBLGEN table with a DBT memo file (as the demonstrations open through
// DBFNTX): its notes read, an index on a field, a new value written and
// read back after a reopen, the memo file sound.
TEST_F(NtxTest, ATblgenTableReadsAndWritesItsDbtMemos) {
  const std::string tblgen = std::string(ORB_BINARY_DIR) + "/tblgen/tblgen";
  // The generator runs inside the test's directory, so TEST.DBF and its memo file land where
  // bytes() and useArea look for them. Its output is dropped; only its success counts.
  ASSERT_TRUE(capture("cd '" + path("") + "' && ORB_TBLGEN_SEED=7 ORB_TBLGEN_FREE_BYTES=100000000000 " + tblgen +
                      " 40 /mD >/dev/null"));
  ASSERT_EQ(bytes("TEST.DBF")[0], 0x83);
  ASSERT_EQ(db::useArea("DBFNTX", "TEST"), 0);
  ASSERT_EQ(db::reccount(), 40u);
  const std::uint16_t notes = db::fieldPos("NOTES");
  ASSERT_NE(notes, 0);
  for (std::uint32_t r = 1; r <= 40; ++r) {
    ASSERT_EQ(db::goTo(r), 0);
    EXPECT_EQ(db::fieldGet(notes).asString(), "This is a test for record " + std::to_string(r));
  }
  ASSERT_EQ(db::ordCreate("LAST", "", "LAST"), 0);
  expectSound();
  ASSERT_EQ(db::goTo(40), 0);
  // The old note has 28 characters and fits one 512-byte block, while 3,000 need six. Record 39 is
  // read again afterwards to show that the longer value did not run over its neighbour.
  const std::string text(3000, 'n');
  ASSERT_EQ(db::fieldPut(notes, Value::string(text)), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("DBFNTX", "TEST"), 0);
  ASSERT_EQ(db::ordListAdd("LAST"), 0);
  ASSERT_EQ(db::goTo(40), 0);
  EXPECT_EQ(db::fieldGet(notes).asString(), text);
  ASSERT_EQ(db::goTo(39), 0);
  EXPECT_EQ(db::fieldGet(notes).asString(), "This is a test for record 39");
  // The checker returns a list of faults, and each becomes a failure of its own, so one run shows
  // them all.
  for (const std::string& fault : memo::check(db::currentWorkArea())) ADD_FAILURE() << fault;
  db::closeAll();
  EXPECT_EQ(bytes("TEST.DBF")[0], 0x83);
}

TEST_F(NtxTest, IndexOnOrdersWalksBothWaysAndReopens) {
  makePeople(kPeople);
  ASSERT_EQ(db::ordCreate("LAST", "", "LAST"), 0);
  EXPECT_TRUE(std::filesystem::exists(path("LAST.NTX")));
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{3, 5, 2, 6, 1, 4}));  // equal keys in record order
  EXPECT_EQ(walkBack(), (std::vector<std::uint32_t>{4, 1, 6, 2, 5, 3}));
  ASSERT_EQ(db::ordCreate("AGE", "", "AGE", false), 0);  // closes LAST: not ADDITIVE
  EXPECT_EQ(db::currentWorkArea()->orderCount, 1);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{4, 5, 2, 3, 1, 6}));  // the negative age first
  db::closeAll();

  ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
  // Unlike the plain ordCreate above, ordListAdd keeps the files already open, so both orders are
  // there to switch between.
  ASSERT_EQ(db::ordListAdd("LAST"), 0);
  ASSERT_EQ(db::ordListAdd("AGE.NTX"), 0);
  EXPECT_EQ(db::orderInfo(5).asString(), "LAST");  // the first file added controls
  EXPECT_EQ(db::orderInfo(2).asString(), "LAST");
  EXPECT_EQ(walk().front(), 3u);
  // The name matches in lower case too. The first record of the walk tells the orders apart: 3
  // (Adams) by LAST, 4 (age -7) by AGE.
  ASSERT_EQ(db::ordSetFocus(Value::string("age")), 0);
  EXPECT_EQ(walk().front(), 4u);
  // Focus 0 leaves no order in control, and the walk follows record numbers.
  ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(db::ordListClear(), 0);
  EXPECT_EQ(db::currentWorkArea()->orderCount, 0);
}

TEST_F(NtxTest, SeeksExactPartialSoftAndLast) {
  makePeople(kPeople);
  ASSERT_EQ(db::ordCreate("LAST", "", "LAST"), 0);
  // For a key that is present, last picks between its records: Jones gives 2, or 6 with last. For
  // a missing key, soft decides: Carter ends at the end of the file, but with soft stops at the
  // next higher key, Jones in record 2. Zzzzz has no higher key, so even soft ends there.
  struct Case {
    const char* key;
    bool soft, last, found;
    std::uint32_t record;  // 0 = at the end
  } cases[] = {{"Jones", false, false, true, 2}, {"Jones", false, true, true, 6}, {"Jo", false, false, true, 2},
               {"Smith       ", false, true, true, 4}, {"Carter", false, false, false, 0},
               {"Carter", true, false, false, 2}, {"Zzzzz", true, false, false, 0}, {"", false, false, true, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(db::seek(Value::string(c.key), c.soft, c.last), c.found) << c.key;
    EXPECT_EQ(db::found(), c.found) << c.key;
    if (c.record) EXPECT_EQ(db::recno(), c.record) << c.key;
    else EXPECT_TRUE(db::eof()) << c.key;
  }
  ASSERT_EQ(db::ordCreate("AGE", "", "AGE"), 0);
  // The seek value need not be built like the field: a number of width 4 and a plain integer both
  // find their keys.
  EXPECT_TRUE(db::seek(Value::number(-7, 4)));
  EXPECT_EQ(db::recno(), 4u);
  EXPECT_TRUE(db::seek(Value::integer(61)));
  EXPECT_EQ(db::recno(), 6u);
  ASSERT_EQ(db::ordCreate("HIRED", "", "HIRED"), 0);
  EXPECT_TRUE(db::seek(Value::date(2450033)));
  EXPECT_EQ(db::recno(), 3u);
  errors.clear();
  EXPECT_FALSE(db::seek(Value::logical(true)));  // no key of a date order
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, driver::kErrDataType);
}

TEST_F(NtxTest, AppendsEditsAndDeletesKeepEveryOpenOrderCurrent) {
  makePeople(kPeople);
  ASSERT_EQ(db::ordCreate("LAST", "", "UPPER(LAST)"), 0);
  // Without the additive condition the second ordCreate would close LAST, and only one order would
  // be left to maintain.
  OrderCondInfo additive;
  additive.active = additive.additive = true;
  ASSERT_EQ(db::ordCondSet(additive), 0);
  ASSERT_EQ(db::ordCreate("AGE", "", "AGE"), 0);
  // The edits run with order 1 in control, so order 2 shows whether an order without the focus is
  // kept up as well.
  ASSERT_EQ(db::ordSetFocus(Value::integer(1)), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut(1, Value::string("aaron")), 0);
  ASSERT_EQ(db::fieldPut(2, Value::number(99, 4)), 0);
  // Record 1 changes both keys and moves in opposite directions: Zed takes it to the end of the
  // names, -50 to the front of the ages.
  db::goTo(1);
  ASSERT_EQ(db::fieldPut(1, Value::string("Zed")), 0);
  ASSERT_EQ(db::fieldPut(2, Value::number(-50, 4)), 0);
  db::goTo(2);
  ASSERT_EQ(db::fieldPut(2, Value::number(25, 4)), 0);  // same key: nothing moves
  ASSERT_EQ(db::deleteRecord(), 0);                    // deletion keeps the key
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{7, 3, 5, 2, 6, 4, 1}));
  expectSound(1);
  expectSound(2);
  ASSERT_EQ(db::ordSetFocus(Value::integer(2)), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 4, 5, 2, 3, 6, 7}));
  ASSERT_EQ(db::pack(), 0);  // record 2 goes: the orders are rebuilt
  // The records behind the deleted one move up by one, so old 3 to 7 are now 2 to 6. By age the
  // old walk 1, 4, 5, 3, 6, 7 therefore reads 1, 3, 4, 2, 5, 6.
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 3, 4, 2, 5, 6}));
  expectSound(1);
  expectSound(2);
  ASSERT_EQ(db::zap(), 0);
  EXPECT_TRUE(walk().empty());
  expectSound(1);
}

TEST_F(NtxTest, ARelationSeeksTheChildThroughItsOrder) {
  makePeople(kPeople);
  ASSERT_EQ(db::ordCreate("LAST", "", "LAST"), 0);
  ASSERT_EQ(db::createTable("PARENT", {db::field("WHO", 'C', 12)}, "DBFNTX"), 0);
  // PARENT opens beside P, which must stay open with LAST in control, since the relation seeks in
  // that order.
  ASSERT_EQ(db::useArea("DBFNTX", "PARENT", "", false, false, true), 0);
  for (const char* who : {"Jones", "Nobody", "Adams"}) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut(1, Value::string(who)), 0);
  }
  ASSERT_EQ(db::setRelation("P", "WHO"), 0);
  // Jones leads to record 2, the first of its two; Nobody matches nothing and lands one past P's
  // six records.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 2}, {2, 7}, {3, 3}};  // 7: P's end
  for (const auto& [parent, child] : cases) {
    ASSERT_EQ(db::goTo(parent), 0);
    // Moving PARENT has already moved P; P is selected only to read its position. PARENT must be
    // selected again, because the next goTo acts on the current area.
    db::select("P");
    EXPECT_EQ(db::recno(), child) << parent;
    db::select("PARENT");
  }
}

TEST_F(NtxTest, UniqueOrderKeepsTheFirstRecordOfEachKey) {
  makePeople(kPeople);
  ASSERT_EQ(db::ordCreate("U", "", "LAST", true), 0);
  // Records 4 and 6 repeat Smith and Jones and get no entry.
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{3, 5, 2, 1}));
  // The new record 7 repeats Adams, for which record 3 already stands, so the walk stays as it
  // was.
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut(1, Value::string("Adams")), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{3, 5, 2, 1}));
  expectSound();
  // Smith stands for records 1 and 4: its entry goes with record 1's edit,
  // and REINDEX brings it back for record 4.
  db::goTo(1);
  ASSERT_EQ(db::fieldPut(1, Value::string("Young")), 0);
  // The same four numbers as before, but the last entry is now Young and no longer Smith. Record 4
  // still has no entry, and the order must count as sound in that state.
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{3, 5, 2, 1}));
  expectSound();
  ASSERT_EQ(db::ordListRebuild(), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{3, 5, 2, 4, 1}));
  expectSound();
}

TEST_F(NtxTest, AtMostFifteenIndexFilesPerArea) {
  makePeople(kPeople);
  OrderCondInfo additive;
  additive.active = additive.additive = true;
  for (int i = 1; i <= 15; ++i) {
    // Set before each create, so that the new file joins those already open instead of replacing
    // them.
    ASSERT_EQ(db::ordCondSet(additive), 0);
    ASSERT_EQ(db::ordCreate("I" + std::to_string(i), "", "LAST"), 0) << i;
  }
  errors.clear();
  ASSERT_EQ(db::ordCondSet(additive), 0);
  EXPECT_NE(db::ordCreate("I16", "", "LAST"), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, 1051);
  EXPECT_EQ(errors[0].genCode, gen::kLimit);
  // The refusal leaves no sixteenth file behind.
  EXPECT_FALSE(std::filesystem::exists(path("I16.NTX")));
  // The second half tries the same limit on opening files that already exist.
  db::closeAll();
  ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(db::ordListAdd("I" + std::to_string(i)), 0);
  errors.clear();
  // The copy is a readable index of this table, so the limit is the reason for the refusal and not
  // a missing or damaged file.
  std::filesystem::copy_file(path("I1.NTX"), path("I16.NTX"));
  EXPECT_NE(db::ordListAdd("I16"), 0);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(db::currentWorkArea()->orderCount, 15);
}

TEST_F(NtxTest, KeysThatCannotBeOrderedAreRefused) {
  makePeople(kPeople);
  struct Case {
    const char* key;
    std::uint16_t subCode;
  } cases[] = {{"LAST +", 1026}, {"REPLICATE('x', 300)", 1026}, {"''", 1026}};
  // LAST + does not compile, while the REPLICATE key compiles but comes out 300 characters long.
  // Both must end in one error and leave no file.
  for (const auto& c : cases) {
    errors.clear();
    EXPECT_NE(db::ordCreate("BAD", "", c.key), 0) << c.key;
    ASSERT_EQ(errors.size(), 1u) << c.key;
    EXPECT_EQ(errors[0].subCode, c.subCode) << c.key;
    EXPECT_FALSE(std::filesystem::exists(path("BAD.NTX"))) << c.key;
  }
  errors.clear();
  // The key is good here; the condition in the fifth argument draws the refusal, under a subcode
  // of its own. Reading with at() makes an empty error list a failed test instead of a read out of
  // bounds.
  EXPECT_NE(db::ordCreate("BAD", "", "LAST", false, "AGE > 1"), 0);
  EXPECT_EQ(errors.at(0).subCode, 1052);
}

TEST_F(NtxTest, EvalEveryReportsProgressAndCanStopTheBuild) {
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 95; ++i) rows.push_back({"N" + std::to_string(i), i});
  makePeople(rows);
  expr::setVariable("CALLS", Value::integer(0));
  OrderCondInfo c;
  c.active = true;
  // The block counts its calls, and its last value, .T., lets the build go on.
  ASSERT_EQ(expr::compile("CALLS := CALLS + 1, .T.", nullptr, c.evalBlock), 0);
  c.step = 10;
  ASSERT_EQ(db::ordCondSet(c), 0);
  ASSERT_EQ(db::ordCreate("LAST", "", "LAST"), 0);
  Value calls;
  ASSERT_TRUE(expr::getVariable("CALLS", calls));
  // With 95 records and a step of 10 the block runs at 10, 20 and so on up to 90; the last five
  // records do not fill a step.
  EXPECT_EQ(calls.asInteger(), 9);
  ASSERT_EQ(expr::compile("CALLS < 3", nullptr, c.evalBlock), 0);
  ASSERT_EQ(db::ordCondSet(c), 0);
  // The block reads CALLS when it runs, not when it is compiled: 5 < 3 is false, so its first call
  // stops the build. The unfinished file must be gone afterwards.
  expr::setVariable("CALLS", Value::integer(5));
  EXPECT_NE(db::ordCreate("STOP", "", "LAST"), 0);
  EXPECT_FALSE(std::filesystem::exists(path("STOP.NTX")));
}

}  // namespace
}  // namespace orb::test
