// orbtool as a user meets it: each stumble as a command with its expected
// stdout, stderr and exit code, run against the built program; text in code
// pages 437, 850 and 1252 through append, dump and seek, checked against
// python-dbf and dbfread reading the same tables; eval scripts over the
// host's database and memo-text functions.
#include "cli_fixture.h"

namespace orb::test {
namespace {

TEST_F(Cli, EachStumbleGetsOneClearAnswer) {
  ASSERT_EQ(run("create p NAME:C:10 AGE:N:3 BORN:D").code, 0);
  ASSERT_EQ(run("append p NAME='\"Ann\"' AGE=30 'BORN=STOD(\"19850304\")'").code, 0);
  ASSERT_EQ(run("index p --tag AGE --on AGE").code, 0);
  ASSERT_EQ(run("index p --tag BORN --on BORN").code, 0);
  const char* ann = "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Ann\",\"AGE\":30,\"BORN\":\"1985-03-04\"}\n";
  const Case cases[] = {
      // A value that does not fit, or fails, leaves no record behind.
      {"append p AGE=12345", 3, "", "field AGE (N:3) cannot hold 12345; nothing was appended"},
      {"append p --count 3 'AGE=RECNO()*300'", 3, "", "(record 3 of 3); nothing was appended"},
      {"append p NAME='\"much too long a name\"'", 3, "", "field NAME (C:10) cannot hold 20 characters"},
      {"append p NAME=12", 3, "", "field NAME (C:10) takes no numeric value"},
      {"append p NAM=1", 1, "", "no field NAM in table p"},
      {"append p 'AGE=NOSUCH(1)'", 3, "", "value of AGE NOSUCH(1): Undefined function: NOSUCH at position 1"},
      {"dump p --csv", 0, "_recno,_deleted,NAME,AGE,BORN\n1,F,Ann,30,1985-03-04\n", ""},
      // A FOR condition that is not logical, or fails, stops at once.
      {"dump p --for 'AGE'", 3, "", "FOR condition must be logical, got numeric"},
      {"dump p --for 'NAME > 1'", 3, "", "FOR condition NAME > 1 fails on record 1"},
      {"dump p --for 'NAM = 1'", 3, "", "no field NAM in table p at position 1"},
      {"index p --tag U --on 'UPPER(NAM)'", 3, "", "key expression UPPER(NAM): no field NAM in table p"},
      {"index p --tag U --on NAME --for 'AGE'", 3, "", "FOR condition must be logical, got numeric"},
      {"index p --tag ABCDEFGHIJKLMNOPQRSTUVW --on NAME", 2, "", "longer than 10 characters"},
      // create checks names, types and lengths, and keeps existing tables.
      {"create q 'BAD NAME:C:1'", 2, "", "bad field name BAD NAME"},
      {"create q 1ABC:C:1", 2, "", "bad field name 1ABC"},
      {"create q A:C:1 a:N:2", 2, "", "field A given twice"},
      {"create q D:D:20", 2, "", "a D field has length 8"},
      {"create q N:N:5:4", 2, "", "decimals below the length minus 1"},
      {"create q C:C:1:2", 2, "", "decimals are for N and F fields only"},
      {"create p X:C:1", 3, "", "p exists; --force replaces it"},
      // seek takes dates as dump prints them, and names a type mismatch.
      {"seek p --tag BORN 1985-03-04", 0, ann, ""},
      {"seek p --tag BORN 19850304", 0, ann, ""},
      {"seek p --tag BORN --date-format GERMAN 04.03.1985", 0,
       "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Ann\",\"AGE\":30,\"BORN\":\"04.03.1985\"}\n", ""},
      {"seek p --tag AGE abc", 2, "", "tag AGE has numeric keys; abc is not a numeric value"},
      {"seek p --tag AGE 31", 1, "", "not found"},
      // The conventions of the command line.
      {"--version", 0, "orbtool 0.1.0\n", ""},
      {"dump -h", 0, nullptr, ""},
      {"dump p --order=AGE --json", 0, ann, ""},
      {"dump p --order AGE", 0, ann, ""},
      {"dump p --json --csv", 2, "", "--json and --csv cannot be used together"},
      {"dump p --nosuch", 2, "", "unknown option --nosuch"},
      {"dump p --order", 2, "", "--order needs a value"},
      {"dump p --csv=yes", 2, "", "--csv takes no value"},
      {"dump p --for 'AGE > 1' --for 'AGE > 2'", 2, "", "--for given twice"},
      {"dump p q", 2, "", "unexpected argument q"},
      {"help nosuch", 2, "", "no command nosuch"},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
  // Help pages: per command with an example; one guide to expressions.
  Result r = run("help dump");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("usage: orbtool dump TABLE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("example:\n  orbtool dump"), std::string::npos) << r.out;
  EXPECT_EQ(run("dump --help").out, r.out);
  r = run("help expressions");
  EXPECT_NE(r.out.find("NAME='\"Ann\"'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--date-format"), std::string::npos) << r.out;
  r = run("--help");
  EXPECT_NE(r.out.find("2  usage error"), std::string::npos) << r.out;
  EXPECT_EQ(run("create p --force X:C:1").code, 0);
}

TEST_F(Cli, ReplaceChangesEveryRecordOrNone) {
  ASSERT_EQ(run("create p NAME:C:5 AGE:N:3").code, 0);
  ASSERT_EQ(run("append p --count 3 'NAME=STR(RECNO(),1)' 'AGE=RECNO()*40'").code, 0);
  // Record 3 would become 160, too wide for N:3 after +900: nothing changes.
  expectCase({"replace p --for 'AGE > 0' 'AGE=AGE+900'", 3, "", "field AGE (N:3) cannot hold 1020"},
             run("replace p --for 'AGE > 0' 'AGE=AGE+900'"));
  expectCase({"replace p --recno 2 --truncate NAME='\"abcdefgh\"' AGE=AGE+1", 0, "", "1 record replaced"},
             run("replace p --recno 2 --truncate NAME='\"abcdefgh\"' AGE=AGE+1"));
  expectCase({"replace p --recno 9 AGE=1", 1, "", "no record 9 in table p"}, run("replace p --recno 9 AGE=1"));
  // A field given twice is a usage error, whatever the case of its name.
  for (const char* twice : {"append p AGE=1 AGE=2", "replace p --recno 1 AGE=1 age=2"})
    expectCase({twice, 2, "", "field AGE is given twice"}, run(twice));
  EXPECT_EQ(run("dump p --csv").out, "_recno,_deleted,NAME,AGE\n1,F,1,40\n2,F,abcde,81\n3,F,3,120\n");
}

// One name with letters outside ASCII per code page, written by orbtool
// and read back by orbtool and both peers, and written by python-dbf and
// read by orbtool.
TEST_F(Cli, NonAsciiTextRoundTripsInEachCodePage) {
  if (!hasPython("dbf") || !hasPython("dbfread")) GTEST_SKIP() << "python3-dbf and python3-dbfread are needed";
  struct CodePage {
    const char* number;
    const char* python;
    unsigned char byte;
    const char* name;
  } pages[] = {{"437", "cp437", 0x01, "Müller Ñandú"}, {"850", "cp850", 0x02, "Øre Ålesund"},
               {"1252", "cp1252", 0x03, "Zoë € café"}};
  for (const CodePage& p : pages) {
    SCOPED_TRACE(p.number);
    const std::string t = std::string("T") + p.number;
    ASSERT_EQ(run("create " + t + " --codepage " + p.number + " NAME:C:20").code, 0);
    EXPECT_EQ(static_cast<unsigned char>(slurp(dir_.file(t + ".DBF"))[29]), p.byte);
    ASSERT_EQ(run("append " + t + " NAME='\"" + p.name + "\"'").code, 0);
    ASSERT_EQ(run("index " + t + " --tag NAME --on NAME --for 'NAME = \"" + p.name + "\"'").code, 0);
    EXPECT_EQ(run("tags " + t).out, "1 NAME " + t + ".OBX NAME FOR NAME = \"" + p.name + "\" [-] 1 keys\n");
    const std::string json = std::string("{\"_recno\":1,\"_deleted\":false,\"NAME\":\"") + p.name + "\"}\n";
    EXPECT_EQ(run("dump " + t).out, json);
    EXPECT_EQ(run("dump " + t + " --csv").out, std::string("_recno,_deleted,NAME\n1,F,") + p.name + "\n");
    EXPECT_EQ(run("seek " + t + " --tag NAME '" + std::string(p.name).substr(0, 4) + "'").out, json);
    // The peers read the table with its code page.
    EXPECT_EQ(sh("/usr/bin/python3 -c \"import dbfread; t = dbfread.DBF('" + t + ".DBF'); print(t.encoding, " +
                 "[r['NAME'] for r in t])\""),
              std::string(p.python) + " ['" + p.name + "']\n");
    EXPECT_EQ(sh("/usr/bin/python3 -c \"import dbf; t = dbf.Table('" + t + ".DBF'); t.open(); print(t.codepage.name, " +
                 "[r.name.strip() for r in t])\""),
              std::string(p.python) + " ['" + p.name + "']\n");
    // A table python-dbf wrote in that code page reads as UTF-8.
    sh("/usr/bin/python3 -c \"import dbf; t = dbf.Table('py" + std::string(p.number) +
       "', 'NAME C(20)', codepage='" + p.python + "', dbf_type='db3'); t.open(dbf.READ_WRITE); t.append(('" +
       p.name + "',)); t.close()\"");
    EXPECT_EQ(run(std::string("dump py") + p.number + " --csv").out, std::string("_recno,_deleted,NAME\n1,F,") + p.name + "\n");
  }
  // A character the code page has not is refused on input, with its place.
  expectCase({"append T437 NAME='\"é€\"'", 3, "", "code page 437 has no character for '€' at position 3"},
             run("append T437 NAME='\"é€\"'"));
  // --codepage reads a table as another code page; a byte without a mapping
  // (0x81 in 1252) shows as U+FFFD.
  EXPECT_EQ(run("dump T437 --csv --codepage 1252").out, "_recno,_deleted,NAME\n1,F,M\xEF\xBF\xBDller \xC2\xA5\x61nd\xC2\xA3\n");
  expectCase({"dump T437 --codepage 9999", 2, "", "unknown code page 9999"}, run("dump T437 --codepage 9999"));
}

TEST_F(Cli, EvalRunsAScriptOfStepsOnTheOpenTable) {
  ASSERT_EQ(run("create p NAME:C:5 AGE:N:3").code, 0);
  ASSERT_EQ(run("append p --count 3 'NAME=\"n\" + STR(RECNO(),1)' 'AGE=50-RECNO()*10'").code, 0);
  ASSERT_EQ(run("index p --tag AGE --on AGE").code, 0);
  const Case cases[] = {
      {"eval --table p --recno 2 --shared 'RLOCK()' 'FIELDPUT(1, \"X\")' 'FIELDGET(1)' 'DBUNLOCK()'", 0,
       ".T.\nX\nX    \nNIL\n", ""},
      {"eval --table p 'USED()' 'DBF()' 'HEADER()' 'RECSIZE()' 'INDEXORD()' 'ORDSETFOCUS(\"AGE\")' 'INDEXORD()' "
       "'INDEXKEY()' 'DBSEEK(30)' 'RECNO()' 'DBGOTOP()' 'RECNO()' 'DBGOBOTTOM()' 'RECNO()' 'DBSKIP(-1)' 'RECNO()'",
       0, ".T.\nP\n        98\n         9\n         0\n\n         1\nAGE\n.T.\n         2\nNIL\n         3\nNIL\n"
          "         1\nNIL\n         2\n", ""},
      {"eval --table p --shared 'FLOCK()' 'DBAPPEND()' 'NETERR()' 'RECNO()' 'DBDELETE()' 'DELETED()' 'DBRECALL()' "
       "'DELETED()' 'DBCOMMIT()' 'LASTREC()'",
       0, ".T.\nNIL\n.F.\n         4\nNIL\n.T.\nNIL\n.F.\nNIL\n         4\n", ""},
      {"eval --table p --shared 'DBGOTO(3)' 'RECNO()' 'DBRLOCK(1)' 'DBRLOCK(3)' 'LUPDATE() == DATE()' 'DBGOTO(\"x\")' "
       "'RECNO()'",
       0, "NIL\n         3\n.T.\n.T.\n.T.\nNIL\n         3\n", ""},
      {"eval 'USED()' 'RLOCK()' 'FILE(\"P.DBF\")' 'FILE(\"NONE.DBF\")' 'GETENV(\"ORB_CLI_TEST\")' "
       "'DTOS(LUPDATE())'",
       0, ".F.\n.F.\n.T.\n.F.\nxyz\n        \n", ""},
      {"eval 'MLCOUNT(\"one two three four\", 9)' 'MEMOLINE(\"one two three four\", 9, 2)' "
       "'MEMOLINE(\"ab\" + CHR(13) + CHR(10) + \"cd\", 5, 2)' 'MLCOUNT(\"abcdefghij\", 4, 4, .F.)' "
       "'MEMOTRAN(\"a\" + CHR(13) + CHR(10) + \"b\" + CHR(141) + CHR(10) + \"c\")' "
       "'HARDCR(\"a\" + CHR(141) + CHR(10) + \"b\") == \"a\" + CHR(13) + CHR(10) + \"b\"'",
       0, "         3\nthree    \ncd   \n         3\na;b c\n.T.\n", ""},
      {"eval 'ASORT({3, 1, 2})[1]' 'ASORT({\"b\", \"a\"}, , , {|x, y| x > y})[1]' "
       "'LEN(AEVAL({1, 2, 3}, {|v, i| v * i}))' 'DESCEND(5)' 'DESCEND(.T.)' 'DESCEND(\"A\") > DESCEND(\"B\")'",
       0, nullptr, ""},
      {"eval '1' 'NOSUCH()' '2'", 3, "         1\n", "Undefined function: NOSUCH"},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

// A write past the process's file-size limit says so, not "disk full".
TEST_F(Cli, AFileSizeLimitIsNamed) {
  ASSERT_EQ(run("create T NAME:C:100").code, 0);
  const std::string cmd = "cd '" + dir_.path().string() + "' && ulimit -f 8 && '" + tool_ +
                          "' append T --count 200 NAME='\"x\"' 2>err.txt";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::string err = slurp(dir_.file("err.txt"));
  EXPECT_NE(err.find("File size limit exceeded (DOS error 223)"), std::string::npos) << err;
}

}  // namespace
}  // namespace orb::test
