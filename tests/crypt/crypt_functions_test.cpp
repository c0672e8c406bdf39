// The pending password, the compression functions over files and strings,
// and the neutral answers and last-error codes of every function given bad
// arguments.
#include "crypt_fixture.h"
#include "host/io/file_io.h"

namespace orb::test {
namespace {

using CryptFunctions = CryptFunctionsTest;

TEST_F(CryptFunctions, APendingPasswordAppliesToTheNextTableOpenedOnly) {
  ASSERT_EQ(tblgen("5 /fENC /eSecret"), 0);
  ASSERT_EQ(tblgen("5 /fPLAIN"), 0);
  // TBLGEN runs with the same seed for both tables, so ENC read with its password must give
  // exactly these rows.
  const Rows plain = rowsOf("PLAIN");
  EXPECT_TRUE(yes("OB_SETPASS(\"Secret\", 1)"));
  ASSERT_EQ(db::useArea("ORBOBX", "ENC", "", true), 0);
  EXPECT_EQ(rows(), plain);
  EXPECT_TRUE(yes("OB_DBFCRYPT() == 2"));
  // A second area keeps the first one open, so ENC is opened again while the first area still has
  // its password.
  db::select(2);
  ASSERT_EQ(db::useArea("ORBOBX", "ENC", "E2", true), 0);  // the pending password was used up
  // Opening without the password succeeds; the missing password shows only in the field values
  // read.
  EXPECT_NE(rows(), plain);
  db::closeAll();
  // OB_SETPASS with no string clears a pending password.
  EXPECT_TRUE(yes("OB_SETPASS(\"Secret\", 1)"));
  // Clearing answers false as well, though it is no error.
  EXPECT_FALSE(yes("OB_SETPASS()"));
  EXPECT_NE(rowsOf("ENC"), plain);
}

TEST_F(CryptFunctions, FilesCompressAndExpandThroughTheFunctions) {
  writeBytes("SPACES.TXT", std::vector<std::uint8_t>(18, ' '));
  ASSERT_TRUE(yes("OB_FCOMPRE(\"SPACES.TXT\", \"SPACES.CMP\")"));
  EXPECT_EQ(bytes("SPACES.CMP"), (std::vector<std::uint8_t>{18, 0, 0, 0, 0x00, 0xDC, 0x7F}));
  ASSERT_EQ(tblgen("3000 /fBIG /mS"), 0);
  ASSERT_TRUE(yes("OB_FCOMPRE(\"BIG.DBF\", \"big.cmp\")"));  // names as given: no extension added
  ASSERT_TRUE(yes("OB_FEXPAND(\"big.cmp\", \"COPY.DBF\")"));
  EXPECT_TRUE(bytes("COPY.DBF") == bytes("BIG.DBF"));
  EXPECT_LT(bytes("big.cmp").size(), bytes("BIG.DBF").size() / 2);
  // An empty source gives the size alone and false.
  writeBytes("EMPTY", {});
  EXPECT_FALSE(yes("OB_FCOMPRE(\"EMPTY\", \"EMPTY.CMP\")"));
  EXPECT_EQ(bytes("EMPTY.CMP"), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // A compressed file cut short, or one whose size lies, expands to false.
  auto cut = bytes("big.cmp");
  // The size in front still names the whole table, so the code runs out before that many bytes are
  // expanded.
  cut.resize(cut.size() / 2);
  writeBytes("CUT.CMP", cut);
  EXPECT_FALSE(yes("OB_FEXPAND(\"CUT.CMP\", \"OUT\")"));
  auto lying = bytes("SPACES.CMP");
  // Raises the low byte of the size from 18 to 200, while the code after it still yields 18 bytes.
  lying[0] = 200;
  writeBytes("LIE.CMP", lying);
  EXPECT_FALSE(yes("OB_FEXPAND(\"LIE.CMP\", \"OUT\")"));
  EXPECT_FALSE(yes("OB_FCOMPRE(\"NOSUCH.TXT\", \"X.CMP\")"));
  EXPECT_FALSE(yes("OB_FCOMPRE(\"SPACES.TXT\", \"SPACES.TXT\")"));  // the source is never cut
  EXPECT_EQ(bytes("SPACES.TXT").size(), 18u);
}

TEST_F(CryptFunctions, StringsCompressAndExpandIntoTheirTarget) {
  expr::setVariable("cText", Value::string("the quick brown fox jumps over the lazy dog; the quick brown fox again"));
  expr::setVariable("cCode", Value::string(std::string(100, '.')));
  const std::int64_t n = ev("OB_CMPSTR(cText, @cCode, LEN(cText))").asInteger();
  EXPECT_GT(n, 0);
  // The text is 70 characters long; its repeated opening phrase is what lets the code come out
  // shorter.
  EXPECT_LT(n, 70);
  EXPECT_EQ(ev("LEN(cCode)").asInteger(), 100);  // the target keeps its length
  expr::setVariable("nCode", Value::integer(n));
  expr::setVariable("cOut", Value::string(std::string(80, '#')));
  // LEFT drops the filler dots behind the code. The call returns NIL, so the expanded length has
  // to be known from elsewhere.
  EXPECT_TRUE(ev("OB_EXPSTR(LEFT(cCode, nCode), @cOut, nCode)").isNil());
  const std::string original = ev("cText").asString();
  // 70 characters are overwritten and the last 10 of the 80 keep their #.
  EXPECT_EQ(ev("cOut").asString(), original + std::string(80 - original.size(), '#'));

  // Never past the target: a short target gets the first bytes only; a
  // length beyond the source takes the source alone.
  expr::setVariable("cSmall", Value::string("12345"));
  // The result counts the bytes stored, not those the whole code needs, so a result equal to the
  // target's length may mean a cut code.
  EXPECT_EQ(ev("OB_CMPSTR(cText, @cSmall, LEN(cText))").asInteger(), 5);
  EXPECT_EQ(ev("LEN(cSmall)").asInteger(), 5);
  expr::setVariable("cCode2", Value::string(std::string(100, '.')));
  EXPECT_EQ(ev("OB_CMPSTR(cText, @cCode2, 1000)").asInteger(), n);
  expr::setVariable("cShort", Value::string("abc"));
  EXPECT_TRUE(ev("OB_EXPSTR(LEFT(cCode, nCode), @cShort, nCode)").isNil());
  EXPECT_EQ(ev("cShort").asString(), "the");
  EXPECT_EQ(ev("OB_CMPSTR(\"\", @cSmall, 0)").asInteger(), 0);
}

// Runs the calls with no table open first, then three of them on an area marked as another
// driver's. Bad arguments are judged before the area: OB_DBFENCR(5) reports a bad argument, while
// OB_DBFENCR("pw") gets as far as finding no table.
TEST_F(CryptFunctions, BadArgumentsGiveNeutralAnswersAndLastErrors) {
  writeBytes("A.TXT", std::vector<std::uint8_t>(10, 'a'));
  struct Case {
    const char* call;
    // Logicals appear as .T. or .F., and 0 as 0.000000; a number refused by OB_ENCSTR comes back
    // unchanged.
    std::string expected;  // the result as text()
    std::uint16_t error;
  } noTable[] = {
      {"OB_SETPASS()", ".F.", 0},
      {"OB_SETPASS(5)", ".F.", cryptfn::kErrBadArgument},
      {"OB_SETPASS(\"pw\", \"x\")", ".F.", cryptfn::kErrBadArgument},
      {"OB_SETPASS(\"pw\")", ".F.", cryptfn::kErrNoTable},
      {"OB_DBFENCR(\"pw\")", ".F.", cryptfn::kErrNoTable},
      {"OB_DBFENCR(5)", ".F.", cryptfn::kErrBadArgument},
      {"OB_DBFDECR()", ".F.", cryptfn::kErrNoTable},
      {"OB_DBFDECR(.T.)", ".F.", cryptfn::kErrBadArgument},
      {"OB_ENCSTR(\"abc\")", "", 0},
      {"OB_ENCSTR(42)", std::to_string(42.0), cryptfn::kErrBadArgument},
      {"OB_DECSTR()", "NIL", cryptfn::kErrBadArgument},
      {"OB_ENCSTR(\"abc\", 7)", "abc", cryptfn::kErrBadArgument},
      {"OB_FCOMPRE(\"A.TXT\")", ".F.", cryptfn::kErrBadArgument},
      {"OB_FCOMPRE()", ".F.", cryptfn::kErrBadArgument},
      {"OB_FCOMPRE(1, 2)", ".F.", 0},
      {"OB_FEXPAND(\"A.TXT\")", ".F.", cryptfn::kErrBadArgument},
      {"OB_FEXPAND(\"A.TXT\", 2)", ".F.", 0},
      {"OB_CMPSTR(\"abc\")", std::to_string(0.0), cryptfn::kErrBadArgument},
      {"OB_CMPSTR(\"abc\", 5, 3)", std::to_string(0.0), cryptfn::kErrBadArgument},
      {"OB_CMPSTR(\"abc\", \"xyz\", \"3\")", std::to_string(0.0), cryptfn::kErrBadArgument},
      {"OB_EXPSTR(\"abc\")", "NIL", cryptfn::kErrBadArgument},
      {"OB_EXPSTR(1, \"xyz\", 3)", "NIL", cryptfn::kErrBadArgument},
  };
  for (const Case& c : noTable) {
    SCOPED_TRACE(c.call);
    // A value none of the cases expects, so an expected 0 proves that the call itself reset the
    // error.
    driver::setLastError(999);
    EXPECT_EQ(text(ev(c.call)), c.expected);
    EXPECT_EQ(lastError(), c.error);
  }
  EXPECT_FALSE(fileio::exists("A.TXT.CMP"));
  EXPECT_EQ(bytes("A.TXT").size(), 10u);

  // An area another driver drives is left alone.
  ASSERT_EQ(db::createTable("T", {db::field("NAME", 'C', 10)}, "ORBOBX"), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  WorkArea* area = db::currentWorkArea();
  const std::string own = area->driverName;
  // Changing the name alone, on an open table, is enough for the functions to refuse the area; it
  // is put back after the loop.
  area->driverName = "DBFNTX";
  for (const char* call : {"OB_SETPASS(\"pw\")", "OB_DBFENCR(\"pw\")", "OB_DBFDECR(\"pw\")"}) {
    EXPECT_FALSE(yes(call)) << call;
    EXPECT_EQ(lastError(), cryptfn::kErrOtherDriver) << call;
  }
  area->driverName = own;
  // None of the refused calls may have turned encryption on for the area.
  EXPECT_EQ(area->encryptionOn, 0);
}

}  // namespace
}  // namespace orb::test
