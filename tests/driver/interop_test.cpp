// Tables shared with independent DBF programs (Debian's python3-dbfread and
// python3-dbf as black-box peers), and the orbtool table commands.
#include <cstdio>
#include <cstdlib>

#include "driver_fixture.h"
#include "host/core/text.h"

namespace orb::test {
namespace {

using Interop = DriverTest;


// The shell's exit status is 0 when the import works; a missing interpreter or a missing module
// both give false, and the calling test is skipped.
bool hasPython(const char* module) {
  return std::system((std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null").c_str()) == 0;
}

void writeScript(const std::string& path, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python is started on it.
  std::ofstream(path) << text;
}

TEST_F(Interop, IndependentReaderSeesWhatTheDriverWrote) {
  if (!hasPython("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed (apt-get install python3-dbfread)";
  ASSERT_EQ(db::createTable("OUT", {db::field("NAME", 'C', 12), db::field("QTY", 'N', 7, 2), db::field("DAY", 'D'),
                                    db::field("OK", 'L'), db::field("RATE", 'F', 6, 1)}),
            0);
  ASSERT_EQ(db::useArea("OBDBF", "OUT"), 0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(db::append(), 0);
    db::fieldPut(1, Value::string("row " + std::to_string(i)));
    db::fieldPut(2, Value::number(i * -1.25, 7, 2));
    // Record 2 keeps its date blank, which the reader must show as None.
    if (i != 2) db::fieldPut(3, Value::date(julianFromYmd(2000 + i, i, 10 + i)));
    db::fieldPut(4, Value::logical(i % 2 == 1));
    db::fieldPut(5, Value::number(i / 2.0, 6, 1));
  }
  db::goTo(3);
  // Deletion just marks record 3. It stays in the file, and the reader lists it apart from the two
  // live ones.
  ASSERT_EQ(db::deleteRecord(), 0);
  // The table is closed first, so that the records and the final header are in the file when the
  // other process reads it.
  ASSERT_EQ(db::closeArea(), 0);
  writeScript(path("read.py"),
              "import dbfread\n"
              "t = dbfread.DBF('OUT.DBF', load=True)\n"
              "print(len(t.records), len(t.deleted), [f.name + f.type + str(f.length) for f in t.fields])\n"
              "for r in t.records: print(r['NAME'], r['QTY'], r['DAY'], r['OK'], r['RATE'])\n"
              "for r in t.deleted: print('deleted', r['NAME'])\n");
  // The script names OUT.DBF without a path, hence the change of directory.
  const auto out = capture("cd '" + path("") + "' && /usr/bin/python3 read.py");
  ASSERT_TRUE(out);
  // Each field prints as name, type letter and width, so QTY N 7 becomes QTYN7. The rates are 1 /
  // 2.0 = 0.5 and 2 / 2.0 = 1.0.
  EXPECT_EQ(*out,
            "2 1 ['NAMEC12', 'QTYN7', 'DAYD8', 'OKL1', 'RATEF6']\n"
            "row 1 -1.25 2001-01-11 True 0.5\n"
            "row 2 -2.5 None False 1.0\n"
            "deleted row 3\n");
}

// Works in both directions: the peer creates the table, the driver reads it and appends a record,
// and the peer then reads the result.
TEST_F(Interop, DbaseThreeTablesFromAnotherToolOpen) {
  if (!hasPython("dbf")) GTEST_SKIP() << "python3-dbf is not installed (apt-get install python3-dbf)";
  writeScript(path("make.py"),
              "import dbf, datetime\n"
              "t = dbf.Table('PEER.DBF', 'NAME C(15); PRICE N(8,2); SOLD D; PAID L', dbf_type='db3')\n"
              "t.open(mode=dbf.READ_WRITE)\n"
              "t.append(('widget', 12.5, datetime.date(2021, 7, 4), True))\n"
              "t.append(('gadget', -3.25, None, False))\n"
              "t.append(('gone', 1, datetime.date(1999, 12, 31), False))\n"
              "dbf.delete(t[2])\n"
              "t.close()\n");
  ASSERT_TRUE(capture("cd '" + path("") + "' && /usr/bin/python3 make.py"));
  ASSERT_EQ(db::useArea("OBDBF", "PEER"), 0);
  EXPECT_EQ(db::reccount(), 3u);
  EXPECT_EQ(db::fieldCount(), 4u);
  // The open leaves the area on record 1. Character values come back blank-filled to the field
  // width, here 15.
  EXPECT_EQ(db::fieldGet("NAME").asString(), "widget         ");
  EXPECT_DOUBLE_EQ(db::fieldGet("PRICE").asDouble(), 12.5);
  EXPECT_EQ(db::fieldGet("SOLD").asDate(), julianFromYmd(2021, 7, 4));
  EXPECT_TRUE(db::fieldGet("PAID").asLogical());
  db::skip();
  EXPECT_DOUBLE_EQ(db::fieldGet("PRICE").asDouble(), -3.25);
  // The date that the peer stored as None reads as day number 0.
  EXPECT_EQ(db::fieldGet("SOLD").asDate(), 0);
  db::skip();
  EXPECT_TRUE(db::deleted());
  // And the peer reads the driver's changes back.
  ASSERT_EQ(db::append(), 0);
  db::fieldPut(1, Value::string("added"));
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_TRUE(errors.empty());
  writeScript(path("check.py"),
              "import dbf\nt = dbf.Table('PEER.DBF')\nt.open()\nprint(len(t), t[3].name.strip())\n");
  const auto out = capture("cd '" + path("") + "' && /usr/bin/python3 check.py");
  ASSERT_TRUE(out);
  // Python counts from 0, so t[3] is the fourth record. The length is 4 because the record marked
  // deleted still counts.
  EXPECT_EQ(*out, "4 added\n");
}

TEST_F(Interop, OrbtoolTableCommands) {
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orbtool is not built";
  const std::string cd = "cd '" + path("") + "' && '" + tool + "' ";
  ASSERT_TRUE(capture(cd + "create stock NAME:C:8 QTY:N:5:1 DAY:D OK:L"));
  // The expressions are evaluated once for each new record, so QTY becomes 0.5, 1.0 and 1.5, and
  // OK is false for the first alone.
  ASSERT_TRUE(capture(cd + "append stock --count 3 'NAME=\"n\"+STR(RECNO(),1)' 'QTY=RECNO()/2' 'OK=RECNO()>1'"));
  // QTY and OK are not set here and stay blank, which the dump shows as null.
  ASSERT_TRUE(capture(cd + "append stock --shared 'NAME=\"last\"' 'DAY=STOD(\"20240131\")'"));
  auto out = capture(cd + "dump stock --for 'QTY < 1.5'");
  ASSERT_TRUE(out);
  // Record 3 drops out because 1.5 is not below 1.5; record 4 passes because its blank QTY
  // compares as a number below it.
  EXPECT_EQ(*out,
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"n1\",\"QTY\":0.5,\"DAY\":null,\"OK\":false}\n"
            "{\"_recno\":2,\"_deleted\":false,\"NAME\":\"n2\",\"QTY\":1.0,\"DAY\":null,\"OK\":true}\n"
            "{\"_recno\":4,\"_deleted\":false,\"NAME\":\"last\",\"QTY\":null,\"DAY\":\"2024-01-31\",\"OK\":null}\n");
  out = capture(cd + "info STOCK --json");
  ASSERT_TRUE(out);
  // Four fields give a header of 32 + 4 * 32 + 2 = 162 bytes and a record of 1 + 8 + 5 + 8 + 1 =
  // 23.
  EXPECT_NE(out->find("\"records\":4,\"headerLength\":162,\"recordLength\":23"), std::string::npos) << *out;
  ASSERT_EQ(db::useArea("OBDBF", "STOCK"), 0);
  db::goTo(2);
  db::deleteRecord();
  // The area was opened exclusively and must be closed before the tool can pack the table.
  db::closeArea();
  ASSERT_TRUE(capture(cd + "pack stock"));
  out = capture(cd + "dump stock --csv --deleted");
  ASSERT_TRUE(out);
  // Pack has removed record 2, so even with deleted records asked for there are three rows, and
  // the later records move up by one number.
  EXPECT_EQ(*out,
            "_recno,_deleted,NAME,QTY,DAY,OK\n"
            "1,F,n1,0.5,,F\n"
            "2,F,n3,1.5,,T\n"
            "3,F,last,,2024-01-31,\n");
  ASSERT_TRUE(capture(cd + "zap stock"));
  // The header of 162 bytes and the end mark are left.
  EXPECT_EQ(bytes("STOCK.DBF").size(), 163u);
  // X is no field type, so the command must fail, which capture reports as an empty result.
  EXPECT_FALSE(capture(cd + "create bad NAME:X:3 2>/dev/null"));
}

}  // namespace
}  // namespace orb::test
