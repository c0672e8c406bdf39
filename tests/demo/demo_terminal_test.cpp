// ORBDEMO in a real terminal: tmux runs it in a demonstration folder that
// rundemo.sh prepared, scripted keys walk the menu and the demonstrations,
// and the pane is checked against the tables and the files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "host/core/symbols.h"
#include "host/expr/expr.h"
#include "index/orbobx/orbobx.h"
#include "startup/startup.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace orb::test {
namespace {

namespace fs = std::filesystem;

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: ORBDEMO terminal tests skipped";
  }
  void prepare() {
    const std::string cmd = "ORB_DEMO_PREPARE_ONLY=1 ORB_TBLGEN_SEED=7 '" RUNDEMO "' '" + dir_.path().string() +
                            "' '" TBLGEN "' '" ORBDEMO "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string demo(const std::string& args = "") const {
    return "cd '" + dir_.path().string() + "' && '" ORBDEMO "' " + args;
  }
  bool exists(const std::string& name) const { return fs::exists(dir_.path() / name); }
  std::uintmax_t size(const std::string& name) const { return fs::file_size(dir_.path() / name); }
  // The pane's menu is up: the title and the last entry are shown.
  static bool atMenu(TmuxSession& t) { return t.waitFor("The Quick Orb Query Optimizer"); }
  // Moves the highlight from entry 1 to entry n and starts it.
  static void runEntry(TmuxSession& t, int n) {
    std::vector<std::string> keys{"Home"};
    keys.insert(keys.end(), static_cast<std::size_t>(n - 1), "Down");
    keys.push_back("Enter");
    t.keys(keys);
  }
  TempDir dir_;
};

// Binary mode keeps the CR LF pairs that the INI comparisons spell out. A file that cannot be
// opened gives an empty string and no error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first number after `label` in the pane; -1 when absent.
long long numberAfter(const std::string& pane, const std::string& label) {
  std::smatch m;
  // The label goes into the pattern as it is, so a dot in it matches any character and a
  // parenthesis would have to be escaped. Only blanks may stand between label and number, which
  // keeps the match on one line. A label that first occurs without a number is passed over in
  // favour of a later one that has it.
  if (!std::regex_search(pane, m, std::regex(label + " *(-?[0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

void expectTerminalRestored(TmuxSession& t) {
  ASSERT_TRUE(t.waitFor("EXIT=")) << t.capture();
  // The settings (stty -a) come after the exit status: wait for their flags.
  ASSERT_TRUE(t.waitFor("icanon")) << t.capture();
  const std::string pane = t.capture();
  EXPECT_NE(pane.find(" icanon"), std::string::npos) << pane;
  EXPECT_NE(pane.find(" echo "), std::string::npos) << pane;
}

// Leaves out prepare() on purpose, so the folder lacks the required tables. The message waits for
// Enter, and the exit code is 1 where a normal quit gives 0.
TEST_F(DemoTest, MissingTablesEndTheProgramWithTheRundemoMessage) {
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo()));
  ASSERT_TRUE(t.waitFor("Missing one or more required DBF files!")) << t.capture();
  EXPECT_TRUE(t.waitFor("Restart demo using RUNDEMO.BAT."));
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("EXIT=1")) << t.capture();
}

TEST_F(DemoTest, MenuShowsTitleEntriesKeysAndTagMarks) {
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo()));
  ASSERT_TRUE(atMenu(t)) << t.capture();
  const std::string pane = t.capture();
  for (const char* text : {"Orb Driver (ORBOBX) v1.5 Demo Program", " Compact Indexes", " SCOPEd Indexes",
                           " Data Dictionary (.INI) Features", "<SPACE> = Tag/Untag (F10=ALL)",
                           "<ENTER> = Begin Demo", "<ESC> = Quit"})
    EXPECT_NE(pane.find(text), std::string::npos) << text << "\n" << pane;
  t.keys({"Space"});
  ASSERT_TRUE(t.waitFor("\u221A Compact Indexes")) << t.capture();  // 0xFB as its Unicode form
  t.keys({"F10"});  // toggles every mark: entry 1 off, the others on
  ASSERT_TRUE(t.waitFor("\u221A Compound Indexes")) << t.capture();
  // The absence of a mark proves something only once the screen has been redrawn, which the wait
  // for the Compound Indexes mark has just established.
  EXPECT_EQ(t.capture().find("\u221A Compact Indexes"), std::string::npos);
  // The larger window makes the program draw its menu anew; the marks set by F10 must still be
  // there afterwards.
  t.resize(200, 60);
  ASSERT_TRUE(t.waitFor("\u221A The Quick Orb Query Optimizer")) << t.capture();
  t.keys({"Escape"});
  expectTerminalRestored(t);
  EXPECT_NE(t.capture().find("EXIT=0"), std::string::npos);
}

TEST_F(DemoTest, CtrlCRestoresTheTerminal) {
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo()));
  ASSERT_TRUE(atMenu(t));
  // The interrupt is sent from inside a browse, not from the menu, so the terminal modes have to
  // be put back from within a running demonstration. The exit code is left open here.
  runEntry(t, 9);  // a browse
  ASSERT_TRUE(t.waitFor(" SCROLL BAR EXAMPLE ")) << t.capture();
  t.keys({"C-c"});
  expectTerminalRestored(t);
}

// NOALERT: no message box stops the run; the sizes shown are those of the
// files the demonstration made, which it removes when it ends.
TEST_F(DemoTest, CompactIndexesShowTheFileSizesAndRemoveTheFiles) {
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("noalert")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 1);
  ASSERT_TRUE(t.waitFor("Size of LAST.OBX:")) << t.capture();
  const std::string pane = t.capture();
  EXPECT_NE(pane.find("Creating LAST.NTX on LAST field (20 chars):"), std::string::npos);
  EXPECT_NE(pane.find("Creating LAST.OBX on LAST field (20 chars):"), std::string::npos);
  const long long ntx = numberAfter(pane, "Size of LAST.NTX:");
  const long long obx = numberAfter(pane, "Size of LAST.OBX:");
  // The demonstration is still waiting for a key, so both index files are on disk and their real
  // sizes can be compared with the printed ones. After the Enter below they are gone.
  EXPECT_EQ(ntx, static_cast<long long>(size("LAST.NTX")));
  EXPECT_EQ(obx, static_cast<long long>(size("LAST.OBX")));
  EXPECT_LT(obx, ntx);
  t.keys({"Enter"});
  ASSERT_TRUE(atMenu(t));
  EXPECT_FALSE(exists("LAST.NTX"));
  EXPECT_FALSE(exists("LAST.OBX"));
}

// With message boxes: each waits for its key; the compound file holds the
// four tags that were four NTX files.
TEST_F(DemoTest, CompoundIndexesWithMessageBoxes) {
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo()));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 2);
  ASSERT_TRUE(t.waitFor("gets around that limit.")) << t.capture();
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("change the word TO to TAG")) << t.capture();
  std::uintmax_t ntxBytes = 0;
  for (const char* n : {"LAST.NTX", "FIRST.NTX", "CITY.NTX", "STATE.NTX"}) {
    // Checked before size() is called, which would throw for an absent file. The sum has to be
    // taken now, while the message box holds the program, because the NTX files are removed later
    // on.
    ASSERT_TRUE(exists(n)) << n;
    ntxBytes += size(n);
  }
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("TEST2.OBX: ")) << t.capture();
  const std::string pane = t.capture();
  EXPECT_EQ(numberAfter(pane, "4 index files,"), static_cast<long long>(ntxBytes)) << pane;
  // The number right behind the file name is the count of tags; the size in bytes follows on the
  // same line and is picked out by the pattern below.
  EXPECT_EQ(numberAfter(pane, "TEST2.OBX:"), 4);
  std::smatch m;
  // The match results point into the searched string, so the capture is kept in a named variable
  // for as long as m is read.
  ASSERT_TRUE(std::regex_search(pane, m, std::regex("4 tags, ([0-9]+) Bytes")));
  EXPECT_EQ(std::stoull(m[1]), size("TEST2.OBX"));
  t.keys({"Enter"});
  ASSERT_TRUE(atMenu(t));
  EXPECT_FALSE(exists("TEST2.OBX"));
  EXPECT_FALSE(exists("LAST.NTX"));
}

// The conditional tag holds exactly the records the filter shows, and the
// sub-index over it as many.
TEST_F(DemoTest, ConditionalTagAndSubIndexHoldTheFilteredRecords) {
  prepare();
  std::uint32_t expected = 0;
  {
    ASSERT_TRUE(orb::startup());
    ScopedCwd cwd(dir_.path());
    ASSERT_EQ(db::useArea("ORBOBX", "TEST10K", "", true, true), 0);
    db::ScopeClauses clauses;
    clauses.forText = "LAST = \"Jo\"";
    ScopeInfo scope;
    ASSERT_EQ(db::makeScope(clauses, scope), 0);
    ASSERT_EQ(db::count(scope, expected), 0);
    db::closeArea();
  }
  ASSERT_GT(expected, 0u);
  TmuxSession t(100, 30);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 3);
  ASSERT_TRUE(t.waitFor("Perty slow, huh?")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Serious speed difference!")) << t.capture();
  EXPECT_EQ(numberAfter(t.capture(), "Keys:"), static_cast<long long>(expected));
  // The build's row of dots ended inside the screen and is gone with it.
  const std::string pane = t.capture();
  const std::size_t line = pane.find("Serious speed difference!");
  EXPECT_EQ(pane.substr(line, pane.find('\n', line) - line).find('.'), std::string::npos) << pane;
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("SUBINDEX on FIRST:")) << t.capture();
  EXPECT_EQ(numberAfter(t.capture(), "SUBINDEX on FIRST:"), static_cast<long long>(expected));
  t.keys({"Escape"});
  ASSERT_TRUE(atMenu(t));
  EXPECT_FALSE(exists("TEMP.OBX"));
}

// Tagged entries run in menu order: key positions over SCROLL (500 records),
// then the sub-menu's Flexi-Fields with the type of each stored value.
TEST_F(DemoTest, TaggedEntriesRunInOrderWithKeyPositionsAndFlexiFields) {
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  t.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Space", "Up", "Up", "Space", "Enter"});
  // Entry 7 runs first: its sub-menu; entry 4 is Flexi-Fields.
  ASSERT_TRUE(t.waitFor(" Flexi-Field (tm) Typing ")) << t.capture();
  t.keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(t.waitFor("Record 5")) << t.capture();
  const std::string pane = t.capture();
  const char* const types[] = {"M", "N", "L", "D", "A"};  // "Hello", 12345, .T., a date, an array
  for (int r = 1; r <= 5; ++r)
    EXPECT_NE(pane.find("Record " + std::to_string(r) + "  ValType: " + types[r - 1]), std::string::npos) << pane;
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor(" Memo Packing ")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor(" SCROLL BAR EXAMPLE ")) << t.capture();
  EXPECT_FALSE(exists("VARI.DBF"));
  ASSERT_TRUE(t.waitFor("Key Position: 1 of 500")) << t.capture();
  t.keys({"PageDown", "C-End"});
  ASSERT_TRUE(t.waitFor("Key Position: 500 of 500")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(atMenu(t));
  EXPECT_FALSE(exists("TEMP.OBX"));
}

// The keyword tag after edits of NAME and F4/F5: read by a second user of
// the shared table while the demonstration still has it open.
TEST_F(DemoTest, KeywordTagFollowsEditsAndAddedAndDeletedKeywords) {
  prepare();
  TmuxSession t(120, 30);  // the keyword line in full
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 6);
  ASSERT_TRUE(t.waitFor("Keywords: ACME ANVILS COYOTE DISCERNING GIANT MAGNETS ROCKET ROCKETS SUPPLY")) << t.capture();
  t.keys({"Enter"});
  // The trailing blanks fill the text out to 30 characters, so that nothing of a longer old name
  // stays behind in the edit field.
  t.type("Acme Widget Works Company     ");
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("WIDGET WORKS")) << t.capture();
  t.keys({"F4"});
  t.type("dynamite");
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("Keyword DYNAMITE added!")) << t.capture();
  t.keys({"F4"});
  t.type("the");
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("Keyword THE NOT added!")) << t.capture();
  t.keys({"F5"});
  t.type("anvils");
  t.keys({"Enter"});
  // The final list follows from the three edits. The new name brings COMPANY, WIDGET and WORKS and
  // drops ROCKET and SUPPLY; F4 added DYNAMITE but refused THE; F5 took out ANVILS. The words were
  // typed in lower or mixed case and are listed in upper case.
  ASSERT_TRUE(t.waitFor("Keywords: ACME COMPANY COYOTE DISCERNING DYNAMITE GIANT MAGNETS ROCKETS WIDGET WORKS"))
      << t.capture();

  ASSERT_TRUE(orb::startup());
  ScopedCwd cwd(dir_.path());
  // Opened shared, because ORBDEMO is still running with the same table open. The keys read here
  // therefore come from what its edits have already written to the files.
  ASSERT_EQ(db::useArea("ORBOBX", "MULTI", "", true), 0);
  EXPECT_TRUE(orbobx::checkArea(db::currentWorkArea()).empty());
  ASSERT_EQ(db::ordSetFocus(Value::string("KEYWORD")), 0);
  std::map<std::uint32_t, std::set<std::string>> keys;
  // The walk follows the KEYWORD tag, in which a record turns up once for each of its keywords.
  // Collecting the keys in a set per record number puts the list of each record together again;
  // TRIM takes off the padding of the key.
  for (db::goTop(); !db::eof(); db::skip()) {
    Value k;
    ASSERT_EQ(expr::evaluateText("TRIM(OB_KEYDATA())", db::currentWorkArea(), k), 0);
    keys[db::recno()].insert(k.asString());
  }
  db::closeArea();
  const std::set<std::string> first = {"ACME", "COMPANY", "COYOTE", "DISCERNING", "DYNAMITE",
                                       "GIANT", "MAGNETS", "ROCKETS", "WIDGET", "WORKS"};
  EXPECT_EQ(keys[1], first);
  // Five records have keywords. The size is compared before keys[3] is used below, since
  // operator[] would add an entry for a record that has none.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_TRUE(keys[3].count("HARBOR") && !keys[3].count("THE")) << "skip words stay out";
  t.keys({"Escape"});
  ASSERT_TRUE(atMenu(t));
  EXPECT_FALSE(exists("MULTI.DBF"));
  EXPECT_FALSE(exists("MULTI.OBX"));
}

// The benchmark prints both drivers' timings for both modes, the index
// sizes of the three files of each, and removes what it made.
TEST_F(DemoTest, BenchmarksShowTimingsAndSizesAndRemoveTheirFiles) {
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 15);
  ASSERT_TRUE(t.waitFor("Press any key...", std::chrono::seconds(60))) << t.capture();
  const std::string pane = t.capture();
  for (const char* text : {"[ SHARED ]", "[ EXCLUSIVE ]", "INDEX ON LAST+FIRST TO INDEX1", "INDEX ON CITY       TO INDEX2",
                           "INDEX ON MARRIED    TO INDEX3", "SKIP From BOF() to EOF()", "1000 SEEKs (75% Found)",
                           "APPEND FROM SOURCE (500 Records)"})
    EXPECT_NE(pane.find(text), std::string::npos) << text << "\n" << pane;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(pane, m, std::regex("Total index size +([0-9]+) Bytes +([0-9]+) Bytes"))) << pane;
  EXPECT_LT(std::stoll(m[2]), std::stoll(m[1]));  // ORBOBX's three tags against three NTX files
  // Both drivers find the same records (75% when the table holds all four names).
  ASSERT_TRUE(std::regex_search(pane, m, std::regex("1000 SEEKs \\(75% Found\\) +[0-9.]+ m?s ([0-9]+) found +[0-9.]+ m?s ([0-9]+) found")))
      << pane;
  EXPECT_EQ(m[1].str(), m[2].str());
  EXPECT_GT(std::stoi(m[1]), 0);
  EXPECT_NE(pane.find("3000 recs"), std::string::npos);  // 2500 + SOURCE's 500
  EXPECT_EQ(pane.find("ERROR"), std::string::npos);
  t.keys({"Enter"});
  ASSERT_TRUE(atMenu(t));
  for (const char* f : {"DEST.DBF", "INDEX1.NTX", "INDEX1.OBX", "INDEX3.OBX"}) EXPECT_FALSE(exists(f)) << f;
}

// A table that one demonstration needs and that is missing: its text, and
// back to the menu.
TEST_F(DemoTest, MissingDemonstrationTableShowsItsText) {
  prepare();
  // Removed after prepare(), so the rest of the folder is complete and the program still reaches
  // its menu. The gap shows only when entry 15 needs the table.
  fs::remove(dir_.path() / "SOURCE.DBF");
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 15);
  ASSERT_TRUE(t.waitFor("SOURCE.DBF or TEMP.DBF Missing!")) << t.capture();
  EXPECT_NE(t.capture().find("C:\\> TBLGEN 500 /fSOURCE"), std::string::npos) << t.capture();
  t.keys({"Enter"});
  ASSERT_TRUE(atMenu(t));
}

// A demonstration whose functions this build lacks says so and returns to
// the menu.
TEST_F(DemoTest, MissingFunctionShowsAnAlertAndReturnsToTheMenu) {
  // Functions have to be registered before findFunction() can look for them. The test consults the
  // registry of its own process and expects ORBDEMO to lack the same function.
  ASSERT_TRUE(orb::startup());
  // Menu entries paired with a function each of them needs. The names are cut to ten characters,
  // the length of a Clipper symbol: OB_ROLLBAC, for one. The alert prints them in that form too.
  const std::pair<int, const char*> needs[] = {
      {8, "OB_ROLLBAC"}, {10, "OB_FCOMPRE"}, {11, "OB_SETPASS"}, {12, "OB_SETTRIG"}, {16, "Q7_COUNTFO"}};
  int entry = 0;
  std::string name;
  // The first pair whose function is not registered wins; entry stays 0 when all are found, and
  // the test is then skipped.
  for (const auto& [n, f] : needs)
    if (!entry && findFunction(f) == nullptr) entry = n, name = f;
  if (!entry) GTEST_SKIP() << "every demonstration's functions are registered in this build";
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, entry);
  ASSERT_TRUE(t.waitFor(name + " is not available in this build")) << t.capture();
  t.keys({"Enter"});
  ASSERT_TRUE(atMenu(t));
}

// The demonstrations below run once their functions are registered.
class DemoWithFunctionsTest : public DemoTest {
 protected:
  // Stops at the first name that is not registered and leaves the reason in why_. It only reports:
  // GTEST_SKIP returns from the function it stands in, so the skip itself has to be written in the
  // test body.
  bool missing(std::initializer_list<const char*> names) {
    (void)orb::startup();
    for (const char* n : names)
      if (findFunction(n) == nullptr) {
        why_ = std::string(n) + " is not registered in this build";
        return true;
      }
    return false;
  }
  std::string why_;
};

TEST_F(DemoWithFunctionsTest, CompressionShowsBothSizesAndRemovesTheFile) {
  if (missing({"OB_FCOMPRE"})) GTEST_SKIP() << why_;
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 10);
  ASSERT_TRUE(t.waitFor("Press any key...")) << t.capture();
  const std::string pane = t.capture();
  EXPECT_NE(pane.find("Compressing SCROLL.DBF to SCROLL.CMP...: "), std::string::npos);
  EXPECT_EQ(pane.find("ERROR"), std::string::npos) << pane;
  // Both files are still there while the program waits for a key, so the printed sizes can be held
  // against the disk; SCROLL.CMP goes after the Enter below.
  EXPECT_EQ(numberAfter(pane, "SCROLL.DBF Size"), static_cast<long long>(size("SCROLL.DBF")));
  EXPECT_EQ(numberAfter(pane, "SCROLL.CMP Size"), static_cast<long long>(size("SCROLL.CMP")));
  t.keys({"Enter"});
  ASSERT_TRUE(atMenu(t));
  EXPECT_FALSE(exists("SCROLL.CMP"));
}

// Encrypting and decrypting TEST.DBF gives back the table byte for byte.
TEST_F(DemoWithFunctionsTest, EncryptionLeavesTheTableAsItWas) {
  if (missing({"OB_SETPASS", "OB_DBFENCR", "OB_DBFDECR"})) GTEST_SKIP() << why_;
  prepare();
  // Taken before the program starts, as the reference for both comparisons: the file must differ
  // from it while encrypted and equal it at the end.
  const std::string before = readFile(dir_.file("TEST.DBF"));
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 11);
  ASSERT_TRUE(t.waitFor("(not encrypted)")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Enter Password To Use For Encryption:")) << t.capture();
  t.type("secret");
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("(right password)")) << t.capture();
  // Shows that the encryption reached the file on disk and not just the display. It also rules out
  // that the last comparison succeeds merely because nothing was ever changed.
  EXPECT_NE(readFile(dir_.file("TEST.DBF")), before);
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("(wrong password)")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Decrypting TEST.DBF:")) << t.capture();
  ASSERT_TRUE(atMenu(t));
  // Read only after the menu is back, when the decryption has run to its end.
  EXPECT_EQ(readFile(dir_.file("TEST.DBF")), before);
}

// The trigger log of the second open: the close of the first round, then
// the events of the open in their order, with TEST2.OBX found this time.
TEST_F(DemoWithFunctionsTest, TriggerLogShowsTheEventsInOrder) {
  if (missing({"OB_SETTRIG"})) GTEST_SKIP() << why_;
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 12);
  ASSERT_TRUE(t.waitFor("(Try doing some DELETES and EDITS...)")) << t.capture();
  // On the first open the index does not exist yet, so the log says Not Found. The demonstration
  // then creates it, which is why the second round can report Found.
  EXPECT_NE(t.capture().find("Not Found"), std::string::npos) << t.capture();
  EXPECT_TRUE(exists("TEST2.OBX"));
  t.keys({"Escape"});
  // The browse prompt alone would not do as a sign of the second round, as it was already on the
  // screen in the first. The line about the active tag is awaited before it.
  ASSERT_TRUE(t.waitFor("Opening and Setting Active Tag To LAST...")) << t.capture();
  ASSERT_TRUE(t.waitFor("(Try doing some DELETES and EDITS...)")) << t.capture();
  const std::string pane = t.capture();
  std::size_t at = 0;
  for (const char* text : {"EVENT_POSTCLOSE", "Datafile(s) Closed", "EVENT_PREUSE", "Opening ", "EVENT_POSTUSE",
                           "Looking for indexes...", "TEST2.OBX", "Found", "Opening and Setting Active Tag To LAST...",
                           "Done!", "(Try doing some DELETES and EDITS...)"}) {
    // Each search starts where the previous text was found, so the texts must appear in this
    // order, with other output allowed between them. The offset is not moved past the found text;
    // neighbouring entries must therefore not be prefixes of one another.
    const std::size_t next = pane.find(text, at);
    ASSERT_NE(next, std::string::npos) << text << " after offset " << at << "\n" << pane;
    at = next;
  }
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Press any key...")) << t.capture();
  t.keys({"Enter"});
  ASSERT_TRUE(atMenu(t));
}

// The three dictionary tables as the demonstration leaves them.
TEST_F(DemoWithFunctionsTest, DataDictionaryLeavesItsTablesAndIniFiles) {
  if (missing({"OB_SETTRIG", "_OB_INIINI", "OB_INIHEAD", "OB_TAGS"})) GTEST_SKIP() << why_;
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 13);
  // Each of the three tables comes up in a browse titled with its file name, and Escape moves on
  // to the next. Building them takes time, hence the longer wait.
  for (const char* table : {" DBF_GONE.DBF ", " OBX_GONE.DBF ", " NEW_INI.DBF "}) {
    ASSERT_TRUE(t.waitFor(table, std::chrono::seconds(20))) << t.capture();
    t.keys({"Escape"});
  }
  ASSERT_TRUE(atMenu(t));
  EXPECT_EQ(readFile(dir_.file("DBF_GONE.INI")),
            "[FIELDS]\r\nFIRST  = C, 20 , 0\r\nLAST   = C, 20 , 0\r\nZIP    = C, 10 , 0\r\nSALARY = N,  6 , 2\r\n"
            "NOTES  = M, 10 , 0\r\n");
  EXPECT_EQ(readFile(dir_.file("OBX_GONE.INI")),
            "[INDEX]\r\nName = upper(last) + upper(first)\r\nTime4Raze= salary < 10000\r\nZIP      = zip\r\n"
            "[GENERAL]\r\nFORCE_REINDEX = YES\r\n");
  const std::string newIni = readFile(dir_.file("NEW_INI.INI"));
  // rfind() with position 0 tests for a beginning: it gives 0 only when the file starts with this
  // text.
  EXPECT_EQ(newIni.rfind("[FIELDS]\r\nFIRST      = C ,         20 ,          0\r\n", 0), 0u) << newIni;
  EXPECT_NE(newIni.find("SALARY     = N ,          6 ,          0\r\n"), std::string::npos) << newIni;
  EXPECT_TRUE(exists("DBF_GONE.DBF"));
  EXPECT_TRUE(exists("DBF_GONE.OBT"));
  ASSERT_TRUE(exists("OBX_GONE.OBX"));
  ScopedCwd cwd(dir_.path());
  ASSERT_EQ(db::useArea("ORBOBX", "DBF_GONE", "", true), 0);
  // One field for each of the five lines under [FIELDS] in DBF_GONE.INI. The memo field NOTES
  // among them is the reason for the OBT file checked above.
  EXPECT_EQ(db::fieldCount(), 5u);
  db::closeArea();
  ASSERT_EQ(db::useArea("ORBOBX", "OBX_GONE", "", true), 0);
  // One tag for each of the three lines under [INDEX] in OBX_GONE.INI.
  EXPECT_EQ(db::ordCount(), 3u);
  EXPECT_TRUE(orbobx::checkArea(db::currentWorkArea()).empty());
  db::closeArea();
}

// COUNT through the optimizer gives the plain COUNT's result on every row.
TEST_F(DemoWithFunctionsTest, OptimizedAndPlainCountsAgree) {
  if (missing({"Q7_COUNTFO", "Q7_ISOPTIM", "Q7_NEWFILT", "Q7_FILTCHG", "Q7_SETAREA", "Q7_FILTCOU", "Q7_FILTINV"}))
    GTEST_SKIP() << why_;
  prepare();
  TmuxSession t(120, 30);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 16);
  ASSERT_TRUE(t.waitFor("Press any key...", std::chrono::seconds(30))) << t.capture();
  const std::string pane = t.capture();
  EXPECT_NE(pane.find("[ Pure CLIPPER ]"), std::string::npos);
  EXPECT_NE(pane.find("[ Optimized w/ Quick Orb ]"), std::string::npos);
  // A condition too long for its column has its figures on the next row.
  const std::regex row("(STATE|AGE|LAST|HIREDATE|MARRIED|\\()[^\\n]*?\\n? +([0-9]+) [0-9.]+ m?s +([0-9]+) [0-9.]+ m?s");
  int rows = 0;
  for (auto it = std::sregex_iterator(pane.begin(), pane.end(), row); it != std::sregex_iterator(); ++it, ++rows)
    EXPECT_EQ((*it)[2].str(), (*it)[3].str()) << (*it)[0].str();
  EXPECT_EQ(rows, 11) << pane;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(pane, m, std::regex("AGE = 26 \\.AND\\. MARRIED +([0-9]+) "))) << pane;
  const std::string married26 = m[1].str();
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("COPY TO DEMOCOPY")) << t.capture();
  const std::string commands = t.capture();
  ASSERT_TRUE(std::regex_search(commands, m, std::regex("SUM SALARY +([0-9]+) [0-9.]+ m?s +([0-9]+) "))) << commands;
  EXPECT_EQ(m[1].str(), m[2].str());
  ASSERT_TRUE(std::regex_search(commands, m, std::regex("COPY TO DEMOCOPY +([0-9]+) recs [0-9.]+ m?s +([0-9]+) recs")))
      << commands;
  EXPECT_EQ(m[1].str(), m[2].str());
  EXPECT_FALSE(exists("DEMOCOPY.DBF"));
  // TOTAL and LIST FOR, plain and under the command filter: the same
  // figures, LIST's records those COUNT found, and the listing in a window.
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("Press any key to see the list...")) << t.capture();
  const std::string totals = t.capture();
  ASSERT_TRUE(std::regex_search(totals, m, std::regex("TOTAL ON STATE TO DEMOTOTL FIELDS SALARY +([0-9]+) recs [0-9.]+ m?s +([0-9]+) recs")))
      << totals;
  EXPECT_EQ(m[1].str(), m[2].str());
  EXPECT_GT(std::stoi(m[1]), 0);
  EXPECT_FALSE(exists("DEMOTOTL.DBF"));
  ASSERT_TRUE(std::regex_search(totals, m, std::regex("LIST LAST, FIRST, STATE, AGE +([0-9]+) recs [0-9.]+ m?s +([0-9]+) recs")))
      << totals;
  EXPECT_EQ(m[1].str(), married26);
  EXPECT_EQ(m[2].str(), married26);
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("LIST FOR AGE = 26 .AND. MARRIED (" + married26 + " recs)")) << t.capture();
  const std::string listing = t.capture();
  EXPECT_TRUE(std::regex_search(listing, std::regex("[0-9]+ +[A-Z][a-z]+ +[A-Za-z]+ +[A-Z]{2} +26"))) << listing;
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("QuickOrb:  Optimization level = Full")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("[Space] - Tag Record")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(atMenu(t));
  EXPECT_FALSE(exists("TESTX.OBX"));
}


// ---- how screens are drawn and read ----

// The pane's rows.
std::vector<std::string> paneRows(TmuxSession& t) {
  std::vector<std::string> rows;
  std::istringstream in(t.capture());
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  return rows;
}

// The row's text from display column `from` on (the pane is UTF-8: box
// characters take several bytes but one column).
std::string fromColumn(const std::string& row, std::size_t from) {
  std::size_t col = 0, i = 0;
  while (i < row.size() && col < from) {
    const unsigned char c = static_cast<unsigned char>(row[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++col;
  }
  return row.substr(std::min(i, row.size()));
}

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// After a resize the menu's title is centred again and its key line back.
TEST_F(DemoTest, MenuRedrawsTitleAndKeysAfterAResize) {
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  t.resize(100, 30);
  ASSERT_TRUE(t.waitFor("<ESC> = Quit")) << t.capture();
  const std::vector<std::string> rows = paneRows(t);
  ASSERT_GT(rows.size(), 2u);
  const std::string title = "Orb Driver (ORBOBX) v1.5 Demo Program";
  EXPECT_EQ(rows[1].find(title), (100 - title.size()) / 2) << rows[1];
  EXPECT_NE(rows[28].find("<SPACE> = Tag/Untag (F10=ALL)"), std::string::npos) << t.capture();
  // An escape sequence the terminal description does not know is no Esc.
  t.keys({"Escape", "O", "H"});
  t.keys({"Down"});
  ASSERT_TRUE(atMenu(t));
  EXPECT_EQ(t.capture().find("EXIT="), std::string::npos);
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.capture();
}

// At 80 columns the optimizer's screens keep nothing of the screen before
// beside their frames, show every condition and label whole, times in
// milliseconds, and the RYO filter's key line to its end; Space marks a
// tagged record.
TEST_F(DemoWithFunctionsTest, OptimizerScreensAt80ColumnsAreWholeAndClean) {
  if (missing({"Q7_COUNTFO", "Q7_ISFILTR", "Q7_ISFILTE", "Q7_FILTCHG", "Q7_SETAREA"})) GTEST_SKIP() << why_;
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 16);
  ASSERT_TRUE(t.waitFor("Press any key...", std::chrono::seconds(30))) << t.capture();
  std::string pane = t.capture();
  EXPECT_NE(pane.find(".OR. LAST = \"Jones\""), std::string::npos) << pane;
  EXPECT_TRUE(std::regex_search(pane, std::regex("[0-9]\\.[0-9]+ ms"))) << pane;
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("COPY TO DEMOCOPY")) << t.capture();
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("Press any key to see the list...")) << t.capture();
  EXPECT_NE(t.capture().find("TOTAL ON STATE TO DEMOTOTL FIELDS SALARY"), std::string::npos) << t.capture();
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("<press key>")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("QuickOrb:  Optimization level = Full")) << t.capture();
  const std::vector<std::string> rows = paneRows(t);
  ASSERT_GE(rows.size(), 23u);
  for (int r = 3; r <= 21; ++r) EXPECT_TRUE(blank(fromColumn(rows[r], 78))) << "row " << r << ": " << rows[r];
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor(" RYO FILTER ")) << t.capture();
  pane = t.capture();
  EXPECT_NE(pane.find("[Enter] - Edit  [Esc]"), std::string::npos) << pane;
  t.keys({"Space"});
  ASSERT_TRUE(t.waitFor("Tagged: 1")) << t.capture();
  EXPECT_NE(t.capture().find("\u2551\u221A"), std::string::npos) << t.capture();  // the check mark after the frame
  t.keys({"Escape"});
  ASSERT_TRUE(atMenu(t));
}

// Browses move a column at a time and pan to it, show their keys, mark
// tagged and deleted records, and keep the scroll bar's thumb level with
// the first and the last key.
TEST_F(DemoWithFunctionsTest, BrowsesMoveByColumnAndShowMarksKeysAndPosition) {
  if (missing({"OB_KEYADD", "OB_KEYDROP", "OB_KEYNO", "OB_KEYCOUN"})) GTEST_SKIP() << why_;
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 5);
  ASSERT_TRUE(t.waitFor("<Space> - Tag Record")) << t.capture();
  t.keys({"Right", "Tab", "Right"});
  ASSERT_TRUE(t.waitFor("CITY")) << t.capture();  // STATE comes into view when the current column reaches it
  t.keys({"Right", "Tab"});
  ASSERT_TRUE(t.waitFor("ZIP")) << t.capture();
  t.keys({"Home"});
  ASSERT_TRUE(t.waitFor("FIRST")) << t.capture();
  t.keys({"Space"});
  ASSERT_TRUE(t.waitFor("Tagged records: 1")) << t.capture();
  EXPECT_NE(t.capture().find("\u2551\u221A"), std::string::npos) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 9);
  ASSERT_TRUE(t.waitFor("Key Position: 1 of 500")) << t.capture();
  auto thumbRow = [&] {
    const std::vector<std::string> rows = paneRows(t);
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (rows[r].find("\u2588") != std::string::npos) return static_cast<int>(r);
    return -1;
  };
  EXPECT_NE(t.capture().find("<Esc> - Exit"), std::string::npos) << t.capture();
  EXPECT_EQ(thumbRow(), 7) << t.capture();  // the first data row
  t.keys({"C-End"});
  ASSERT_TRUE(t.waitFor("Key Position: 500 of 500")) << t.capture();
  EXPECT_EQ(thumbRow(), 18) << t.capture();  // the last data row
  t.keys({"Escape"});
  ASSERT_TRUE(atMenu(t));
}

// The rollback edit moves between fields with Up and Down; Esc gives the
// record back as it was.
TEST_F(DemoWithFunctionsTest, RollbackEditMovesBetweenFields) {
  if (missing({"OB_ROLLBAC"})) GTEST_SKIP() << why_;
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 8);
  ASSERT_TRUE(t.waitFor("Record 1 of")) << t.capture();
  std::smatch m;
  std::string pane = t.capture();
  ASSERT_TRUE(std::regex_search(pane, m, std::regex("First: (\\w+)"))) << pane;
  const std::string first = m[1];
  ASSERT_TRUE(std::regex_search(pane, m, std::regex("Last: (\\w+)"))) << pane;
  const std::string last = m[1];
  t.keys({"Enter"});
  t.type("Zed");
  t.keys({"Down"});
  t.type("Q");
  ASSERT_TRUE(t.waitFor("Last: Q" + last.substr(1))) << t.capture();
  EXPECT_NE(t.capture().find("First: Zed" + (first.size() > 3 ? first.substr(3) : "")), std::string::npos)
      << t.capture();
  t.keys({"Up"});
  t.type("Y");
  ASSERT_TRUE(t.waitFor("First: Yed")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("First: " + first)) << t.capture();
  EXPECT_NE(t.capture().find("Last: " + last), std::string::npos) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(atMenu(t));
}

// The encryption password is masked as it is typed; the trigger browse
// marks a record deleted after its box said Yes; both browses show keys.
TEST_F(DemoWithFunctionsTest, PasswordIsMaskedAndADeletedRecordIsMarked) {
  if (missing({"OB_SETPASS", "OB_DBFENCR", "OB_DBFDECR", "OB_SETTRIG"})) GTEST_SKIP() << why_;
  prepare();
  TmuxSession t(80, 24);
  ASSERT_TRUE(t.start(demo("NOALERT")));
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 11);
  ASSERT_TRUE(t.waitFor("(not encrypted)")) << t.capture();
  EXPECT_NE(t.capture().find("<Esc> - Exit"), std::string::npos) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Enter Password To Use For Encryption:")) << t.capture();
  t.type("secret");
  ASSERT_TRUE(t.waitFor("******")) << t.capture();
  EXPECT_EQ(t.capture().find("secret"), std::string::npos) << t.capture();
  t.keys({"Enter"});
  for (const char* title : {"(right password)", "(wrong password)"}) {
    ASSERT_TRUE(t.waitFor(title)) << t.capture();
    t.keys({"Escape"});
  }
  ASSERT_TRUE(atMenu(t));
  runEntry(t, 12);
  ASSERT_TRUE(t.waitFor("(Try doing some DELETES and EDITS...)")) << t.capture();
  EXPECT_NE(t.capture().find("<Del> - Delete/Recall"), std::string::npos) << t.capture();
  t.keys({"DC"});
  ASSERT_TRUE(t.waitFor("Are you sure?")) << t.capture();
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("\u2551*")) << t.capture();
  t.keys({"DC"});
  ASSERT_TRUE(t.waitFor("Are you sure?")) << t.capture();
  t.keys({"Enter"});
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Opening and Setting Active Tag To LAST...")) << t.capture();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Press any key...")) << t.capture();
  t.keys({"Enter"});
  ASSERT_TRUE(atMenu(t));
}

}  // namespace
}  // namespace orb::test
