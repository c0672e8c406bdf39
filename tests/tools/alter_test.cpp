// orbtool alter as a user meets it: fields added, dropped, renamed and
// retyped with the records, memo values, code page and version byte kept,
// tags rebuilt; every refusal before anything changes; other programs read
// the altered table.
#include <unistd.h>

#include <filesystem>

#include "cli_fixture.h"
#include "kill_rounds.h"

namespace orb::test {
namespace {

// Builds a small table with memo values, a deleted record and two tags, then runs alter commands
// on it through the built tool and compares exit codes, output and raw file bytes. Each test
// starts from this same table in its own directory. Inside a test the commands run in order on the
// files the earlier ones left, so the order of the cases matters wherever an alter succeeds. The
// last test makes a larger table of its own and interrupts the alter instead of letting it finish.
class Alter : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    // GTEST_SKIP in Cli::SetUp returns from that function only, so without this check the setup
    // would go on and fail for want of a tool.
    if (IsSkipped()) return;
    ASSERT_EQ(run("create p --memo dbt --codepage 850 NAME:C:8 AGE:N:3 ZIP:C:5 NOTE:M").code, 0);
    // The single quotes are for the shell; the double quotes inside them reach orbtool and make
    // the value a string expression.
    ASSERT_EQ(run("append p NAME='\"Ann\"' AGE=30 ZIP='\"12345\"' NOTE='\"first memo\"'").code, 0);
    // The leading blank in ZIP is deliberate: a retype to N must read " 42" as 42.
    ASSERT_EQ(run("append p NAME='\"Bob\"' AGE=4 ZIP='\" 42\"'").code, 0);
    ASSERT_EQ(run("append p NAME='\"Cy\"' NOTE='\"third memo\"'").code, 0);  // AGE and ZIP blank
    ASSERT_EQ(run("delete p --recno 2").code, 0);
    ASSERT_EQ(run("index p --tag NM --on NAME").code, 0);
    // Only Ann (30) passes AGE > 10, as Bob has 4 and Cy a blank, so a count over OLD gives 1.
    ASSERT_EQ(run("index p --tag OLD --on 'STR(AGE,3)' --for 'AGE > 10'").code, 0);
  }
  std::string table() { return slurp(dir_.file("P.DBF")); }
};

TEST_F(Alter, ChangesFieldsAndKeepsRecordsMemosAndTags) {
  const std::string before = table();
  const std::string memo = slurp(dir_.file("P.DBT"));
  // Each case works on the table the one before it left. The first alter makes AGE N:5:1, so 30
  // becomes 30.0, which then just fills the C:4 of the second alter. The retype of POST uses the
  // name that the rename in the same command gives.
  const Case cases[] = {
      {"alter p --add EMAIL:C:12 --rename ZIP=POST --retype POST:N:6 --retype AGE:N:5:1", 0, "", ""},
      {"dump p --csv --deleted", 0,
       "_recno,_deleted,NAME,AGE,POST,NOTE,EMAIL\n1,F,Ann,30.0,12345,first memo,\n2,T,Bob,4.0,42,,\n"
       "3,F,Cy,,,third memo,\n",
       ""},
      {"seek p --tag NM Cy", 0, nullptr, ""},
      {"count p --order OLD", 0, "1\n", ""},
      {"check p", 0, nullptr, ""},
      {"alter p --drop NOTE --retype AGE:C:4 --force", 0, "",
       "tag OLD (key STR(AGE,3), for AGE > 10) names field AGE, which is retyped from N to C"},
      {"dump p --csv", 0, "_recno,_deleted,NAME,AGE,POST,EMAIL\n1,F,Ann,30.0,12345,\n3,F,Cy,,,\n", ""},
      {"tags p", 0, nullptr, ""},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
  EXPECT_NE(run("tags p").out.find("NM"), std::string::npos);
  EXPECT_EQ(run("tags p").out.find("OLD"), std::string::npos);
  EXPECT_EQ(run("check p").code, 0);
  const std::string after = table();
  // Guards the reads of bytes 0 and 29 below, which would run past the end of a missing or cut
  // file.
  ASSERT_GT(after.size(), 32u);
  EXPECT_EQ(after[0], before[0]);    // version byte
  EXPECT_EQ(after[29], before[29]);  // code page
  // The memo file is kept as it was: the dropped field's blocks wait for
  // memo-pack.
  EXPECT_EQ(slurp(dir_.file("P.DBT")), memo);
}

TEST_F(Alter, RefusesBeforeAnythingChanges) {
  const std::string before = table();
  // NAME is the key of NM, so its retypes pass --force: the refusal must come from the value, not
  // from the tag. The cases without --force on NAME and AGE at the end test the tag refusal
  // itself.
  const Case cases[] = {
      {"alter p", 2, "", "nothing to change"},
      {"alter p --drop NOSUCH", 1, "", "orbtool alter: no field NOSUCH in table p"},
      {"alter p --rename AGE", 2, "", "bad --rename AGE (expected OLD=NEW)"},
      {"alter p --rename AGE=NAME", 2, "", "field NAME exists already"},
      {"alter p --rename AGE=9X", 2, "", "bad field name 9X"},
      {"alter p --add AGE:N:2", 2, "", "field AGE exists already"},
      {"alter p --add X:Q:4", 2, "", "bad type Q"},
      {"alter p --retype NOTE:C:10", 2, "", "a M field cannot become C"},
      {"alter p --retype AGE:D", 2, "", "a N field cannot become D"},
      {"alter p --drop NAME --drop AGE --drop ZIP --drop NOTE", 2, "", "a table keeps at least one field"},
      {"alter p --retype ZIP:N:3", 3, "",
       "orbtool alter: record 1: value of ZIP: 12345 does not fit in 3.0; nothing was changed"},
      {"alter p --retype NAME:N:3 --force", 3, "", "record 1: value of NAME: \"Ann\" is not a number; nothing was changed"},
      {"alter p --retype NAME:C:2 --force", 3, "", "record 1: value of NAME: \"Ann\" is 3 characters, the field 2"},
      {"alter p --retype NAME:L --force", 3, "", "\"Ann\" is not T, F, Y or N"},
      {"alter p --drop NAME", 3, "",
       "tag NM (key NAME) names field NAME, which is dropped\n"
       "orbtool alter: alter of p refused: --force drops the tags named"},
      {"alter p --rename AGE=YEARS", 3, "", "names field AGE, which is renamed to YEARS"},
  };
  for (const Case& c : cases) {
    expectCase(c, run(c.args));
    // Compared after each case, so a change is pinned to the command that made it and the next
    // case still starts from the full table.
    EXPECT_EQ(table(), before) << c.args;
  }
  // --force drops no tag of an alter that stops.
  const std::string tags = run("tags p").out;
  EXPECT_NE(tags.find("NM"), std::string::npos);
  EXPECT_NE(tags.find("OLD"), std::string::npos);
}

TEST_F(Alter, ConvertsTextToEveryType) {
  ASSERT_EQ(run("create q S:C:10 T:C:10 U:C:3 N:N:6:2").code, 0);
  ASSERT_EQ(run("append q S='\"-12.5\"' T='\"1985-03-04\"' U='\"y\"' N=3.25").code, 0);
  ASSERT_EQ(run("append q T='\"19991231\"' U='\"F\"'").code, 0);
  // The empty args only label the trace in expectCase; the command that runs is the one given to
  // run. Record 2 has no S and no N, so the retypes must also carry blanks over as blanks.
  expectCase({"", 0, "", ""}, run("alter q --retype S:N:7:1 --retype T:D --retype U:L --retype N:C:6"));
  expectCase({"", 0, "_recno,_deleted,S,T,U,N\n1,F,-12.5,1985-03-04,T,3.25\n2,F,,1999-12-31,F,\n", ""},
             run("dump q --csv"));
  ASSERT_EQ(run("create r D:C:10").code, 0);
  // Well formed but not in the calendar, so checking the digits alone would let it through.
  ASSERT_EQ(run("append r D='\"1985-02-30\"'").code, 0);
  expectCase({"", 3, "", "record 1: value of D: \"1985-02-30\" is not a date (YYYYMMDD or YYYY-MM-DD)"},
             run("alter r --retype D:D"));
}

TEST_F(Alter, AnEncipheredTableStaysEnciphered) {
  ASSERT_EQ(run("encrypt p --password-env ORB_CLI_TEST").code, 0);
  // Taken after encrypt, so the later comparison is with the version byte of the enciphered table,
  // not the plain one.
  const std::string version = table().substr(0, 1);
  const Case cases[] = {
      {"alter p --add X:C:2", 3, "", "orbtool alter: p is enciphered: give --password-env or --password-file"},
      {"alter p --drop AGE --force --password-env ORB_CLI_TEST", 0, "", "tag OLD dropped"},
      {"dump p --csv --password-env ORB_CLI_TEST", 0,
       "_recno,_deleted,NAME,ZIP,NOTE\n1,F,Ann,12345,first memo\n3,F,Cy,,third memo\n", ""},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
  EXPECT_EQ(table().substr(0, 1), version);
  // A search of the raw file: a rewrite that stored the records in plain text would still pass the
  // dump above but leave Ann readable here.
  EXPECT_EQ(table().find("Ann"), std::string::npos);
}

TEST_F(Alter, OtherProgramsReadTheAlteredTable) {
  if (!hasPython("dbf") || !hasPython("dbfread")) GTEST_SKIP() << "python3-dbf and python3-dbfread are needed";
  // AGE stays numeric and no tag names ZIP, so this alter needs no --force although OLD uses AGE.
  ASSERT_EQ(run("alter p --add EMAIL:C:12 --rename ZIP=POST --retype AGE:N:5:1").code, 0);
  // The dbf package also yields deleted records, so Bob is in this list; dbfread leaves him out of
  // the next one.
  EXPECT_EQ(sh("/usr/bin/python3 -c \"import dbf; t = dbf.Table('P.DBF'); t.open(); "
               "print(t.field_names); print([(r.name.strip(), r.age, r.post.strip(), r.note.strip()) for r in t])\""),
            "['name', 'age', 'post', 'note', 'email']\n"
            "[('Ann', 30.0, '12345', 'first memo'), ('Bob', 4.0, '42', ''), ('Cy', None, '', 'third memo')]\n");
  EXPECT_EQ(sh("/usr/bin/python3 -c \"import dbfread; t = dbfread.DBF('P.DBF'); print(t.encoding, "
               "[(r['NAME'], r['NOTE']) for r in t])\""),
            "cp850 [('Ann', 'first memo'), ('Cy', 'third memo')]\n");
}

// A kill at any moment leaves the old table or the altered one, every
// record and memo value whole, and a table every command opens.
TEST_F(Alter, AKilledAlterLeavesTheOldTableOrTheNewOne) {
  ASSERT_EQ(run("create k --memo dbt ID:N:6 NAME:C:12 NOTE:M").code, 0);
  // The memo lengths run from 0 to 49, with every 50th record empty. STR pads to 5 places, so
  // record 3999 is named "n 3999", the key sought after each round.
  ASSERT_EQ(run("append k --count 4000 'ID=RECNO()' 'NAME=\"n\"+STR(RECNO(),5)' 'NOTE=REPLICATE(\"m\",RECNO()%50)'").code,
            0);
  ASSERT_EQ(run("index k --tag NAME --on NAME").code, 0);
  const std::string oldDump = run("dump k --csv").out;
  namespace fs = std::filesystem;
  const fs::path saved = dir_.path() / "saved";
  fs::create_directory(saved);
  for (const char* f : {"K.DBF", "K.DBT", "K.OBX"}) fs::copy_file(dir_.path() / f, saved / f);
  const std::string dir = dir_.path().string(), tool = tool_;
  std::string newDump;
  int olds = 0, news = 0, stale = 0;
  KillRounds k;
  k.run(
      "alter",
      [&] {
        // Clears whatever the last round left, temporary files included. The saved copies survive
        // because they lie in a subdirectory, which is neither a regular file nor walked into.
        for (const auto& e : fs::directory_iterator(dir_.path()))
          if (e.is_regular_file()) fs::remove(e.path());
        for (const char* f : {"K.DBF", "K.DBT", "K.OBX"}) fs::copy_file(saved / f, dir_.path() / f);
      },
      [&] {
        // The alter names its table without a path, so it must start in the test's directory.
        // execl then replaces this process instead of starting a shell as run does, so a kill hits
        // orbtool itself.
        if (::chdir(dir.c_str()) != 0) return 99;
        ::execl(tool.c_str(), "orbtool", "alter", "k", "--add", "EXTRA:C:3", "--retype", "ID:C:8", "--rename",
                "NOTE=MEMO", static_cast<char*>(nullptr));
        // Reached only if execl fails.
        return 98;
      },
      [&](int round) {
        // The next command finishes what the kill left (a rebuild of the
        // tags that did not happen is left to reindex).
        const std::string now = run("dump k --csv").out;
        // Round 0 supplies the altered dump that later rounds are held to, so its alter has to run
        // to the end. The ASSERT below leaves only this lambda, not the test.
        if (round == 0) newDump = now;
        ASSERT_FALSE(newDump.empty());
        // EXPECT_TRUE on the comparison keeps a failure to the first 200 characters; EXPECT_EQ
        // would print both dumps of 4000 records.
        EXPECT_TRUE(now == oldDump || now == newDump) << now.substr(0, 200);
        (now == oldDump ? olds : news) += 1;
        // Only an altered table may fail its check here and be mended by reindex; an old table
        // that fails is caught by the check below.
        if (now == newDump && run("check k").code != 0) {
          ++stale;
          EXPECT_EQ(run("reindex k").code, 0);
        }
        expectCase({"check k", 0, nullptr, ""}, run("check k"));
        EXPECT_EQ(run("seek k --tag NAME 'n 3999'").code, 0);
      });
  std::printf("alter kills: %d old, %d altered, %d of them before the tags were rebuilt\n", olds, news, stale);
  // With no kill at all, the rounds would say nothing about an interrupted alter.
  EXPECT_GT(k.killed, 0);
}

}  // namespace
}  // namespace orb::test
