// Field values, deletion marks, the enciphered record form, the error table
// of the record layer, and the whole-table operations pack and zap.
#include <cstring>

#include "crypt/table_cipher.h"
#include "driver/dbf_format.h"
#include "driver/driver_state.h"
#include "driver/errors.h"
#include "driver/file_open.h"
#include "driver_fixture.h"
#include "host/io/file_io.h"
#include "host/api/database_functions.h"
#include "host/core/text.h"
#include "host/expr/expr.h"

namespace orb::test {
namespace {

using DbfRecords = DriverTest;

// Puts one value into each field, then closes and reopens the table, so that the values compared
// come from the file and not from the record buffer that the puts filled.
TEST_F(DbfRecords, ValuesRoundTripThroughEveryFieldType) {
  ASSERT_EQ(db::createTable("R", {db::field("NAME", 'C', 6), db::field("QTY", 'N', 6, 2), db::field("WHEN", 'D'),
                                  db::field("OK", 'L'), db::field("RATE", 'F', 8, 3)}),
            0);
  ASSERT_EQ(db::useArea("OBDBF", "R"), 0);
  ASSERT_EQ(db::append(), 0);
  const std::int32_t day = julianFromYmd(2024, 2, 29);
  ASSERT_EQ(db::fieldPut(1, Value::string("ab")), 0);
  // With two decimals the number becomes -12.35, which fills the six characters of QTY exactly.
  ASSERT_EQ(db::fieldPut(2, Value::number(-12.345, 10, 3)), 0);
  ASSERT_EQ(db::fieldPut(3, Value::date(day)), 0);
  ASSERT_EQ(db::fieldPut(4, Value::integer(2)), 1);  // an integer is no logical
  ASSERT_EQ(db::fieldPut(4, Value::logical(true)), 0);
  ASSERT_EQ(db::fieldPut(5, Value::integer(7)), 1);  // an F field takes real numbers only
  ASSERT_EQ(db::fieldPut(5, Value::number(7.0, 10, 3)), 0);
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("OBDBF", "R"), 0);
  EXPECT_EQ(db::fieldGet(1).asString(), "ab    ");
  EXPECT_DOUBLE_EQ(db::fieldGet(2).asDouble(), -12.35);
  EXPECT_EQ(db::fieldGet(3).asDate(), day);
  EXPECT_TRUE(db::fieldGet(4).asLogical());
  const Value rate = db::fieldGet(5);
  EXPECT_TRUE(rate.isNumeric());
  EXPECT_DOUBLE_EQ(rate.asDouble(), 7.0);
  const auto b = bytes("R.DBF");
  // The header itself says where the records begin (offset 8) and how long one is (offset 10): 1 +
  // 6 + 6 + 8 + 1 + 8 = 30 bytes.
  const std::string rec(reinterpret_cast<const char*>(&b[driver::getU16(&b[8])]), driver::getU16(&b[10]));
  // The leading blank is the mark of a live record. Text is filled on the right, numbers on the
  // left, and the date is stored as year, month and day digits.
  EXPECT_EQ(rec, " ab    -12.3520240229T   7.000");
}

TEST_F(DbfRecords, ErrorsCarryTheirSubCodeAndGenCode) {
  makeSample("S", 2);
  struct Case {
    const char* what;
    std::function<ErrCode()> run;
    std::uint16_t subCode, genCode, flags;
  };
  // The second case needs nine characters for 123456.00 in a field of eight. The third calls the
  // method table directly, with a string where a record number is expected.
  const Case cases[] = {
      {"wrong type", [] { return db::fieldPut(2, Value::string("x")); }, 1020, 33, 0},
      {"number too wide", [] { return db::fieldPut(2, Value::number(123456.0, 10, 2)); }, 1021, 34, 4},
      {"record id no number", [] {
         Value id = Value::string("1");
         WorkArea* a = db::currentWorkArea();
         return a->methods->goToId(a, &id);
       }, 1020, 33, 0},
  };
  ASSERT_EQ(db::useArea("OBDBF", "S"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    EXPECT_NE(c.run(), 0);
    // One refusal must raise exactly one error, which is why the list is cleared before each case.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subCode, c.subCode);
    EXPECT_EQ(errors[0].genCode, c.genCode);
    EXPECT_EQ(errors[0].flags, c.flags);
    EXPECT_EQ(errors[0].severity, 2);
    EXPECT_EQ(errors[0].subsystem, "OBDBF");
  }
  // The overflow filler stays in the field.
  EXPECT_EQ(db::fieldGet(2).asDouble(), 0.0);
  ASSERT_EQ(db::closeArea(), 0);
  const auto b = bytes("S.DBF");
  // Records start at 130; behind the deletion mark and the ten characters of NAME, PRICE begins at
  // +11. The refused number has filled all eight places with stars, and these read back as 0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[130 + 11]), 8), "********");

  // Shared without a lock, read-only, pack and zap on a shared table.
  ASSERT_EQ(db::useArea("OBDBF", "S", "", true), 0);
  errors.clear();
  EXPECT_NE(db::fieldPut(1, Value::string("x")), 0);
  EXPECT_NE(db::pack(), 0);
  EXPECT_NE(db::zap(), 0);
  // The put lacks a record lock and gives 1022. Pack and zap need the table exclusively and give
  // 1023.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].subCode, 1022);
  EXPECT_EQ(errors[0].genCode, 38);
  EXPECT_EQ(errors[1].subCode, 1023);
  EXPECT_EQ(errors[1].genCode, 37);
  EXPECT_EQ(errors[2].subCode, 1023);
  // The expression functions that change the record refuse the same way,
  // and the evaluation stops there.
  db::registerDatabaseFunctions();
  db::goTo(1);
  for (const char* text : {"FIELDPUT(1, 'x')", "DBDELETE()", "DBRECALL()"}) {
    SCOPED_TRACE(text);
    errors.clear();
    Value v;
    // The evaluation itself must report failure, not just raise the error, and the record must not
    // become marked as deleted.
    EXPECT_NE(expr::evaluateText(text, nullptr, v), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subCode, 1022);
    EXPECT_FALSE(db::deleted());
  }
  ASSERT_EQ(db::closeArea(), 0);
  // The last two arguments open the table exclusively but read-only, so no missing lock can hide
  // the 1025 expected below.
  ASSERT_EQ(db::useArea("OBDBF", "S", "", false, true), 0);
  errors.clear();
  EXPECT_NE(db::fieldPut(1, Value::string("x")), 0);
  EXPECT_NE(db::append(), 0);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].subCode, 1025);
  EXPECT_EQ(errors[0].genCode, 39);
  EXPECT_EQ(errors[1].subCode, 1025);
  // On the phantom record a put changes nothing and raises nothing.
  errors.clear();
  // The area is still read-only here, so the result 0 also shows that the phantom record is dealt
  // with before write access is refused.
  ASSERT_EQ(db::goTo(0), 0);
  EXPECT_EQ(db::fieldPut(1, Value::string("x")), 0);
  EXPECT_TRUE(errors.empty());
}

// Covers both answers of the error handler: 0 gives up after the first attempt, and 1 makes the
// driver try the open again.
TEST_F(DbfRecords, FailingOpenIsOfferedForRetry) {
  answer = 0;
  EXPECT_EQ(db::useArea("OBDBF", "MISSING"), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, 1001);
  EXPECT_EQ(errors[0].genCode, 21);
  EXPECT_EQ(errors[0].flags, 5);
  EXPECT_EQ(errors[0].tries, 0);
  // The operating system's code 2 stands for no such file.
  EXPECT_EQ(errors[0].osCode, 2);
  EXPECT_EQ(errors[0].fileName, "MISSING.DBF");
  // The driver's last-error code is kept apart from the sub code of the raised error: 1003 here
  // against 1001 above.
  EXPECT_EQ(driver::lastError(), 1003);
  // A handler that creates the file and answers retry gets the table.
  errors.clear();
  setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
    errors.push_back(e);
    std::vector<FieldInfo> f = {db::field("A", 'C', 1)};
    // The handler runs in the middle of the open, so it creates the table from area 9 and then
    // selects the previous area again; otherwise the retry would go on with another area selected.
    const std::uint16_t keep = db::currentArea();
    db::select(9);
    db::createTable("MISSING", f);
    db::select(keep);
    return 1;
  });
  EXPECT_EQ(db::useArea("OBDBF", "MISSING"), 0);
  // The second attempt finds the file, so the handler is called once.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_NE(driver::lastFileName().find("MISSING.DBF"), std::string::npos);
}

TEST_F(DbfRecords, AliasIsDerivedFromTheFileName) {
  std::filesystem::create_directory(path("data"));
  ASSERT_EQ(db::createTable("data/INVENTORYLIST.DBF", {db::field("A", 'C', 1)}), 0);
  ASSERT_EQ(db::useArea("OBDBF", "data/INVENTORYLIST.DBF"), 0);
  // The directory and extension are dropped and the 13 letters of the name are cut to 10.
  EXPECT_EQ(db::alias(), "INVENTORYL");
  EXPECT_NE(db::currentWorkArea()->fileName.find("INVENTORYLIST.DBF"), std::string::npos);
}

TEST_F(DbfRecords, DeletionMarksAndTheCipheredForm) {
  makeSample("C", 0);
  // A pending password serves one open. It is therefore set again before the second open below,
  // and the third open, with nothing set, sees the stored bytes.
  driver::PendingPassword& pp = driver::pendingPassword();
  const crypt::Key key = crypt::deriveKey("secret");
  std::memcpy(pp.key, key.data(), 8);
  pp.set = true;
  ASSERT_EQ(db::useArea("OBDBF", "C"), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut(1, Value::string("HIDDEN")), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut(1, Value::string("GONE")), 0);
  ASSERT_EQ(db::deleteRecord(), 0);
  ASSERT_EQ(db::closeArea(), 0);
  auto b = bytes("C.DBF");
  // The mark byte also tells the stored form: E is a live enciphered record and D a deleted one,
  // where plain records have a blank or a star.
  EXPECT_EQ(b[130], 'E');
  EXPECT_EQ(b[130 + 27], 'D');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[131]), 6).find("HIDDEN"), std::string::npos);
  // Put a plain deleted record in front of them.
  b.resize(130 + 81, ' ');
  // Offset 184 held the end mark. The star replaces it, so the plain record follows the two
  // enciphered ones as record 3, with PRICE and SOLD left blank.
  b[130 + 54] = '*';
  std::memcpy(&b[130 + 55], "PLAIN     ", 10);
  // The header count must rise with it, or the added record would lie beyond the last one.
  driver::putU32(&b[4], 3);
  b.push_back(0x1A);
  writeBytes("C.DBF", b);

  std::memcpy(pp.key, key.data(), 8);
  pp.set = true;
  ASSERT_EQ(db::useArea("OBDBF", "C"), 0);
  EXPECT_EQ(db::fieldGet(1).asString(), "HIDDEN    ");
  EXPECT_FALSE(db::deleted());
  db::goTo(2);
  EXPECT_EQ(db::fieldGet(1).asString(), "GONE      ");
  EXPECT_TRUE(db::deleted());
  ASSERT_EQ(db::recall(), 0);
  db::goTo(3);
  // With the password set, a record with a plain mark must still be read without deciphering, so
  // both forms can share one table.
  EXPECT_EQ(db::fieldGet(1).asString(), "PLAIN     ");
  EXPECT_TRUE(db::deleted());
  ASSERT_EQ(db::closeArea(), 0);
  b = bytes("C.DBF");
  // Recall turns D into E and not into a blank, since the record's data is still enciphered.
  EXPECT_EQ(b[130 + 27], 'E');
  EXPECT_EQ(b[130 + 54], '*');
  // Without the password the stored bytes come back as they are.
  ASSERT_EQ(db::useArea("OBDBF", "C"), 0);
  EXPECT_NE(db::fieldGet(1).asString(), "HIDDEN    ");
  // Deleting works without the password. E must become D and not a star, so that a later open with
  // the password still knows to decipher the record.
  ASSERT_EQ(db::deleteRecord(), 0);
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_EQ(bytes("C.DBF")[130], 'D');
}

// Records 2, 3 and 6 stay live and move up to places 1 to 3. The area then stands on record 1, and
// the file shrinks to 130 + 3 * 27 + 1 = 212 bytes.
TEST_F(DbfRecords, PackKeepsLiveRecordsInOrder) {
  makeSample("P", 6);
  ASSERT_EQ(db::useArea("OBDBF", "P"), 0);
  for (std::uint32_t r : {1u, 4u, 5u}) {
    db::goTo(r);
    ASSERT_EQ(db::deleteRecord(), 0);
  }
  ASSERT_EQ(db::pack(), 0);
  EXPECT_EQ(db::reccount(), 3u);
  EXPECT_EQ(db::recno(), 1u);
  std::string names;
  for (db::goTop(); !db::eof(); db::skip()) names += db::fieldGet(1).asString().substr(0, 2);
  EXPECT_EQ(names, "N2N3N6");
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_EQ(bytes("P.DBF").size(), 130u + 3u * 27u + 1u);
}

// Both ways of emptying a table must end in the same state, so one body checks them in turn;
// makeSample creates the table anew for each round.
TEST_F(DbfRecords, PackOfAllDeletedAndZapLeaveAnEmptyTable) {
  for (bool usePack : {true, false}) {
    SCOPED_TRACE(usePack ? "pack" : "zap");
    makeSample("Z", 4);
    ASSERT_EQ(db::useArea("OBDBF", "Z"), 0);
    if (usePack) {
      // Marking a record does not take it out of the walk, so the skip reaches all four.
      for (db::goTop(); !db::eof(); db::skip()) ASSERT_EQ(db::deleteRecord(), 0);
      ASSERT_EQ(db::pack(), 0);
    } else {
      ASSERT_EQ(db::zap(), 0);
    }
    EXPECT_EQ(db::reccount(), 0u);
    // An empty table stands on record 1, one past its count of 0, and is at both ends at once.
    EXPECT_EQ(db::recno(), 1u);
    EXPECT_TRUE(db::eof());
    EXPECT_TRUE(db::bof());
    // The new record shows that the area is still usable. It must land directly behind the header,
    // with nothing left of the old four.
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut(1, Value::string("NEW")), 0);
    ASSERT_EQ(db::closeArea(), 0);
    const auto b = bytes("Z.DBF");
    ASSERT_EQ(b.size(), 130u + 27u + 1u);
    EXPECT_EQ(driver::getU32(&b[4]), 1u);
    EXPECT_EQ(b[131], 'N');
  }
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

std::string padRight(std::string s, std::size_t n) {
  // Field values come back filled with blanks to the field width, so expected names are filled the
  // same way. A string longer than n would be cut.
  s.resize(n, ' ');
  return s;
}

// A read-only area walking forward reads ahead; what another area changed
// reaches it exactly for a record it locks or goes to out of turn.
TEST_F(DbfRecords, ReadOnlyWalkReadsAheadAndLockedRecordsExactly) {
  makeSample("W", 6000);  // 27-byte records: the walk crosses several 64 KiB pieces
  // The same table is open twice, WR for changes and RD read-only, both shared; otherwise the
  // second open would be refused.
  ASSERT_EQ(db::useArea("OBDBF", "W", "WR", true, false, true), 0);
  ASSERT_EQ(db::useArea("OBDBF", "W", "RD", true, true, true), 0);
  int seen = 0;
  for (db::goTop(); !db::eof(); db::skip()) {
    ++seen;
    ASSERT_EQ(db::fieldGet(1).asString(), padRight("N" + std::to_string(seen), 10)) << seen;
  }
  EXPECT_EQ(seen, 6000);
  // Changes one record through WR and returns to RD, whose position and read-ahead data stay as
  // they were. The lock is needed because a put on a shared table is refused without one.
  auto change = [](std::uint32_t r, const char* name) {
    db::select("WR");
    ASSERT_EQ(db::goTo(r), 0);
    ASSERT_TRUE(db::rlock());
    ASSERT_EQ(db::fieldPut(1, Value::string(name)), 0);
    ASSERT_EQ(db::dbUnlock(), 0);  // written at once
    db::select("RD");
  };
  db::select("RD");
  ASSERT_EQ(db::goTop(), 0);
  ASSERT_EQ(db::fieldGet(1).asString(), padRight("N1", 10));
  ASSERT_EQ(db::skip(), 0);
  ASSERT_EQ(db::fieldGet(1).asString(), padRight("N2", 10));  // the next records are read with it
  change(3, "LOCKED");
  change(5, "GONE TO");
  // Record 3 was read ahead before its change. The lock must make the following skip fetch it
  // again from the file and not from the older bytes.
  ASSERT_TRUE(db::dbRLock(3));
  ASSERT_EQ(db::skip(), 0);
  EXPECT_EQ(db::fieldGet(1).asString(), padRight("LOCKED", 10));
  // From record 3 this jumps over 4, so it is no forward step, and the changed record 5 must be
  // read from the file although RD holds no lock on it.
  ASSERT_EQ(db::goTo(5), 0);
  EXPECT_EQ(db::fieldGet(1).asString(), padRight("GONE TO", 10));
  ASSERT_EQ(db::skip(), 0);
  EXPECT_EQ(db::fieldGet(1).asString(), padRight("N6", 10));
}

// A table opened only to be read is closed without a sync, shared or
// exclusive; a write makes the close sync.
TEST_F(DbfRecords, ReadingATableSyncsNothing) {
  // The table is made before the hook is set, so the syncs of its creation are not counted.
  makeSample("S", 20);
  // Being static, the counter can be used in the hook without a capture.
  static int commits = 0;
  fileio::setFaultHook([](fileio::FaultPoint p, fileio::Handle) {
    if (p == fileio::FaultPoint::kCommit) ++commits;
    // Returning 0 lets the operation go on, so the hook does nothing but count.
    return 0;
  });
  for (const bool shared : {false, true}) {
    commits = 0;
    ASSERT_EQ(db::useArea("OBDBF", "S", "", shared), 0);
    for (db::goTop(); !db::eof(); db::skip()) (void)db::fieldGet(1);
    ASSERT_EQ(db::closeArea(), 0);
    EXPECT_EQ(commits, 0) << (shared ? "shared" : "exclusive");
  }
  ASSERT_EQ(db::useArea("OBDBF", "S"), 0);
  ASSERT_EQ(db::fieldPut(1, Value::string("W")), 0);
  ASSERT_EQ(db::closeArea(), 0);
  // The reading rounds above end with a count of 0, so what is counted here comes from this write
  // and its close.
  EXPECT_GT(commits, 0);
  // The hook is set for the whole process and would otherwise stay in place for the tests that
  // follow.
  fileio::setFaultHook(nullptr);
}

}  // namespace
}  // namespace orb::test
