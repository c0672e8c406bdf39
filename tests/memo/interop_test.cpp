// Memo files shared with other programs, run as programs: python-dbf's
// dBase III (DBT) and FoxPro (FPT) tables read and take new values through
// orbtool, and stay readable to python-dbf and dbfread, also after memo pack; orbtool's own DBT and
// FPT tables read by both; TBLGEN's three memo formats; COPY TO from a DBT
// table into an OBT table; missing memo files.
#include <cstdlib>
#include <fstream>

#include "driver/errors.h"
#include "host/api/db_commands.h"
#include "memo_fixture.h"

namespace orb::test {
namespace {

using MemoInterop = MemoTest;

// True when the system Python can import `module`: the shell passes on the interpreter's exit
// status, and the traceback of a failed import is dropped.
bool hasPython(const char* module) {
  return std::system((std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null").c_str()) == 0;
}

const std::string kTool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";

// Needs both Python packages, since peersRead imports them in one script. The skip in SetUp keeps
// the test bodies from running where either is absent.
class PeerTest : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    if (!hasPython("dbf") || !hasPython("dbfread"))
      GTEST_SKIP() << "python3-dbf and python3-dbfread are needed (scripts/setup.sh installs them)";
  }
  // Runs in the test's own directory, so table names in commands stay relative. Error output is
  // merged into the result, so a warning or message from the tool breaks an exact comparison
  // instead of passing unseen. A failed capture is recorded and gives an empty string.
  std::string run(const std::string& command) {
    const auto out = capture("cd '" + path("") + "' && " + command + " 2>&1");
    EXPECT_TRUE(out) << command;
    return out.value_or("");
  }
  std::string python(const std::string& script) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python reads it.
    std::ofstream(path("peer.py")) << script;
    return run("/usr/bin/python3 -W ignore peer.py");
  }
  // Both peers' view of every record's NAME and NOTES, one line each.
  std::string peersRead(const std::string& table) {
    // Prints one list per library, in the same form: names are stripped for dbf, and an empty note
    // that dbfread gives as None becomes ''. Callers can therefore expect the same row text twice.
    return python("import dbf, dbfread\n"
                  "t = dbf.Table('" + table + ".DBF'); t.open()\n"
                  "print([(r.name.strip(), r.notes) for r in t])\n"
                  "t.close()\n"
                  "print([(r['NAME'], r['NOTES'] or '') for r in dbfread.DBF('" + table + ".DBF')])\n");
  }
};

TEST_F(PeerTest, PeerMemoTablesReadAndTakeNewValues) {
  struct Case {
    const char* kind;
    std::uint8_t version;
    const char* memoFile;
  };
  for (const Case c : {Case{"db3", 0x83, "PEER.DBT"}, Case{"fp", 0xF5, "PEER.FPT"}}) {
    SCOPED_TRACE(c.kind);
    // The notes cover a short value, one of 700 bytes that needs more than one 512-byte DBT block,
    // and an empty one without a value to replace.
    python(std::string("import dbf\n") + "t = dbf.Table('PEER.DBF', 'NAME C(10); NOTES M', dbf_type='" + c.kind +
           "')\n"
           "t.open(mode=dbf.READ_WRITE)\n"
           "t.append(('one', 'first note'))\n"
           "t.append(('two', 'x' * 700))\n"
           "t.append(('three', ''))\n"
           "t.close()\n");
    EXPECT_EQ(run(kTool + " dump PEER"),
              "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"one\",\"NOTES\":\"first note\"}\n"
              "{\"_recno\":2,\"_deleted\":false,\"NAME\":\"two\",\"NOTES\":\"" + std::string(700, 'x') + "\"}\n"
              "{\"_recno\":3,\"_deleted\":false,\"NAME\":\"three\",\"NOTES\":\"\"}\n");
    // The three replacements take different paths: record 1 grows from 10 to 607 bytes, record 2
    // shrinks from 700 to 5, and record 3 gets its first value. Single quotes are for the shell;
    // the double quotes inside make string literals of the tool's expressions.
    EXPECT_EQ(run(kTool + " replace PEER --record 1 NOTES='\"longer \" + REPLICATE(\"y\", 600)'"), "1 record replaced\n");
    EXPECT_EQ(run(kTool + " replace PEER --record 2 NOTES='\"short\"'"), "1 record replaced\n");
    EXPECT_EQ(run(kTool + " replace PEER --record 3 NOTES='\"was empty\"'"), "1 record replaced\n");
    EXPECT_EQ(run(kTool + " append PEER NAME='\"four\"' NOTES='\"added\"'"), "");
    EXPECT_EQ(run(kTool + " check PEER"), "ok\n");
    // The first byte of the table header must still be the one for the peer's format after orbtool
    // has written to it.
    EXPECT_EQ(bytes("PEER.DBF")[0], c.version);
    const std::string rows = "[('one', 'longer " + std::string(600, 'y') +
                             "'), ('two', 'short'), ('three', 'was empty'), ('four', 'added')]\n";
    EXPECT_EQ(peersRead("PEER"), rows + rows);
    // Memo pack keeps the format and what the peers read.
    const std::size_t before = bytes(c.memoFile).size();
    run(kTool + " memo-pack PEER");
    // The replacements above left unused space behind, so the file must become strictly smaller.
    EXPECT_LT(bytes(c.memoFile).size(), before);
    EXPECT_EQ(peersRead("PEER"), rows + rows);
    EXPECT_EQ(run(kTool + " check PEER"), "ok\n");
    // Both cases use the name PEER, so the table and its memo file go before the next round.
    std::remove(path("PEER.DBF").c_str());
    std::remove(path(c.memoFile).c_str());
  }
}

TEST_F(PeerTest, OrbtoolDbtAndFptTablesReadByThePeers) {
  for (const char* kind : {"dbt", "fpt"}) {
    SCOPED_TRACE(kind);
    const std::string t = std::string("M") + (std::string(kind) == "dbt" ? "DBT" : "FPT");
    EXPECT_EQ(run(kTool + " create " + t + " --memo " + kind + " NAME:C:10 NOTES:M"), "");
    EXPECT_EQ(run(kTool + " append " + t + " NAME='\"a\"' NOTES='REPLICATE(\"ab\", 400)'"), "");
    EXPECT_EQ(run(kTool + " append " + t + " NAME='\"b\"' NOTES='\"\"'"), "");
    EXPECT_EQ(run(kTool + " append " + t + " NAME='\"c\"' NOTES='\"third\"'"), "");
    // Shrinks an 800-byte value to 8 bytes, so the peers also read a value that was rewritten, not
    // just appended ones.
    EXPECT_EQ(run(kTool + " replace " + t + " --record 1 NOTES='\"in place\"'"), "1 record replaced\n");
    const std::string rows = "[('a', 'in place'), ('b', ''), ('c', 'third')]\n";
    EXPECT_EQ(peersRead(t), rows + rows);
    EXPECT_EQ(bytes(t + ".DBF")[0], std::string(kind) == "dbt" ? 0x83 : 0xF5);
  }
}

TEST_F(MemoInterop, TblgenMemoFilesReadTheirNotes) {
  const std::string tblgen = std::string(ORB_BINARY_DIR) + "/tblgen/tblgen";
  for (const char* option : {"/mD", "/mF", "/mS", "/mF:16", "/mS:1024"}) {
    SCOPED_TRACE(option);
    // The fixed seed makes the generated table repeatable; 40 is the record count checked below.
    ASSERT_TRUE(capture("cd '" + path("") + "' && ORB_TBLGEN_SEED=7 ORB_TBLGEN_FREE_BYTES=100000000000 " + tblgen +
                        " 40 " + option + " >/dev/null"));
    ASSERT_EQ(db::useArea("ORBOBX", "TEST"), 0);
    ASSERT_EQ(db::reccount(), 40u);
    for (std::uint32_t r = 1; r <= 40; ++r)
      EXPECT_EQ(get(r).asString(), "This is a test for record " + std::to_string(r)) << "record " << r;
    expectClean();
    // A new value lands behind TBLGEN's runs and reads back.
    ASSERT_EQ(put(40, Value::string(text(3000))), 0);
    EXPECT_EQ(get(40).asString(), text(3000));
    // The neighbouring record must be untouched by the 3000-byte write to the last one.
    EXPECT_EQ(get(39).asString(), "This is a test for record 39");
    expectClean();
    ASSERT_EQ(db::closeArea(), 0);
    // Each option leaves just one kind of memo file; removing the names that don't exist fails
    // harmlessly.
    for (const char* f : {"TEST.DBF", "TEST.DBT", "TEST.FPT", "TEST.OBT"}) std::remove(path(f).c_str());
  }
}

TEST_F(MemoInterop, CopyToConvertsADbtTableToAnObtTable) {
  memo::settings().createFormat = memo::Format::kDbt;
  ASSERT_EQ(db::createTable("OLD", {db::field("NAME", 'C', 8), db::field("NOTES", 'M')}, "ORBOBX"), 0);
  // The format setting is global: without this reset, COPY TO would not create NEW with the
  // default OBT memo.
  memo::settings() = {};
  ASSERT_EQ(db::useArea("ORBOBX", "OLD"), 0);
  std::vector<std::string> notes;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(db::append(), 0);
    // Lengths vary from 0 to 299: i = 4 gives 148 bytes starting at 'e', while i = 3, 13, 23 and
    // so on give empty notes.
    notes.push_back(i % 10 == 3 ? "" : text(static_cast<std::size_t>(i * 37 % 300), static_cast<char>('a' + i % 20)));
    ASSERT_EQ(db::fieldPut("NOTES", Value::string(notes.back())), 0);
  }
  ASSERT_EQ(db::copyTo("NEW", {}, ScopeInfo{}, "ORBOBX"), 0);
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_EQ(bytes("NEW.DBF")[0], 0xE5);
  EXPECT_EQ(bytes("OLD.DBF")[0], 0x83);
  ASSERT_EQ(db::useArea("ORBOBX", "NEW"), 0);
  EXPECT_EQ(memo::stats(area()).format, memo::Format::kObt);
  for (std::uint32_t r = 1; r <= 60; ++r) EXPECT_EQ(get(r).asString(), notes[r - 1]) << "record " << r;
  expectClean();
  // Short notes waste most of a 512-byte DBT block and little of 64 bytes.
  EXPECT_LT(bytes("NEW.OBT").size(), bytes("OLD.DBT").size() / 2);
}

TEST_F(MemoInterop, MissingMemoFileIsAnOpenError) {
  struct Case {
    memo::Format format;
    const char* file;
  };
  for (const Case c : {Case{memo::Format::kObt, "T.OBT"}, Case{memo::Format::kDbt, "T.DBT"},
                       Case{memo::Format::kFpt, "T.FPT"}}) {
    SCOPED_TRACE(c.file);
    memo::settings().createFormat = c.format;
    ASSERT_EQ(db::createTable("T", {db::field("NAME", 'C', 8), db::field("NOTES", 'M')}, "ORBOBX"), 0);
    // A zero result also proves that createTable made the memo file under the expected name.
    ASSERT_EQ(std::remove(path(c.file).c_str()), 0);
    errors.clear();
    EXPECT_NE(db::useArea("ORBOBX", "T"), 0);
    // The failed open must not leave a half-open work area behind.
    EXPECT_FALSE(db::used());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].subCode, driver::kErrOpenMemo);
    EXPECT_NE(errors[0].fileName.find(c.file), std::string::npos);
  }
  // A table without memo fields needs none.
  memo::settings() = {};
  ASSERT_EQ(db::createTable("PLAIN", {db::field("NAME", 'C', 8)}, "ORBOBX"), 0);
  auto b = bytes("PLAIN.DBF");
  // Marks the table as having a DBT memo although it has no memo field; the open must go by the
  // fields and not look for PLAIN.DBT.
  b[0] = 0x83;
  writeBytes("PLAIN.DBF", b);
  EXPECT_EQ(db::useArea("ORBOBX", "PLAIN"), 0);
}

}  // namespace
}  // namespace orb::test
