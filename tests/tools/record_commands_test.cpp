// orbtool's record commands as a user meets them: delete and recall (shared
// ones lock each record), seek --all and --last, tags --json, dump --fields
// and --json-array, blank fields as other readers show them, one date form
// in every command, and exact sums and averages.
#include <fstream>

#include "cli_fixture.h"
#include "host/api/api.h"
#include "startup/startup.h"

namespace orb::test {
namespace {

TEST_F(Cli, DeleteAndRecallMarkTheChosenRecords) {
  ASSERT_EQ(run("create p NAME:C:5 AGE:N:3").code, 0);
  ASSERT_EQ(run("append p --count 4 'NAME=STR(RECNO(),1)' 'AGE=RECNO()*10'").code, 0);
  const Case cases[] = {
      {"delete p --recno 2", 0, "", "1 record deleted"},
      {"delete p --for 'AGE >= 20'", 0, "", "2 records deleted"},  // 2 was marked already
      {"recall p --record 3 --shared", 0, "", "1 record recalled"},
      {"recall p --for 'AGE > 100'", 0, "", "0 records recalled"},
      {"delete p --recno 9", 1, "", "orbtool delete: no record 9 in table p"},
      {"delete p", 2, "", "orbtool delete: --recno or --for is needed"},
      {"delete p --recno 1 --for '.T.'", 2, "", "--recno and --for cannot be used together"},
      {"delete p --for 'AGE'", 3, "", "FOR condition must be logical, got numeric"},
      {"delete p --for 'NAM = 1'", 3, "", "no field NAM in table p"},
      {"dump p --csv --deleted", 0, "_recno,_deleted,NAME,AGE\n1,F,1,10\n2,T,2,20\n3,F,3,30\n4,T,4,40\n", ""},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
  // A record another program holds locked stops a shared delete before any
  // record changes.
  ASSERT_TRUE(orb::startup());
  ASSERT_EQ(db::useArea("ORBOBX", dir_.file("P.DBF"), "", true, false), 0);
  ASSERT_TRUE(db::dbRLock(3));
  expectCase({"", 3, "", "orbtool delete: record 3 of p is locked by another program; nothing was changed"},
             run("delete p --shared --for '.T.'"));
  EXPECT_EQ(run("dump p --csv --deleted").out, "_recno,_deleted,NAME,AGE\n1,F,1,10\n2,T,2,20\n3,F,3,30\n4,T,4,40\n");
  ASSERT_EQ(db::dbUnlock(), 0);
  ASSERT_EQ(db::closeArea(), 0);
  expectCase({"", 0, "", "2 records deleted"}, run("delete p --shared --for '.T.'"));
}

TEST_F(Cli, SeekTagsAndDumpShowWhatIsAskedFor) {
  ASSERT_EQ(run("create p NAME:C:6 AGE:N:3 OK:L BORN:D").code, 0);
  ASSERT_EQ(run("append p NAME='\"Ann\"' AGE=30 OK=.T. 'BORN=STOD(\"19850304\")'").code, 0);
  ASSERT_EQ(run("append p NAME='\"Anna\"' AGE=0 OK=.F.").code, 0);
  ASSERT_EQ(run("append p NAME='\"Bob\"'").code, 0);  // AGE, OK and BORN blank
  ASSERT_EQ(run("append p NAME='\"Andy\"' AGE=30").code, 0);
  ASSERT_EQ(run("index p --tag NAME --on NAME").code, 0);
  ASSERT_EQ(run("index p --tag AGE --on AGE --unique --for 'AGE > 0'").code, 0);
  const std::string r1 = "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Ann\",\"AGE\":30,\"OK\":true,\"BORN\":\"1985-03-04\"}\n";
  const std::string r2 = "{\"_recno\":2,\"_deleted\":false,\"NAME\":\"Anna\",\"AGE\":0,\"OK\":false,\"BORN\":null}\n";
  const std::string r3 = "{\"_recno\":3,\"_deleted\":false,\"NAME\":\"Bob\",\"AGE\":null,\"OK\":null,\"BORN\":null}\n";
  const std::string r4 = "{\"_recno\":4,\"_deleted\":false,\"NAME\":\"Andy\",\"AGE\":30,\"OK\":null,\"BORN\":null}\n";
  const std::string all = r4 + r1 + r2, last = r2;
  const Case cases[] = {
      {"seek p --tag NAME --all An", 0, all.c_str(), ""},
      {"seek p --tag NAME --last An", 0, last.c_str(), ""},
      {"seek p --tag NAME An", 0, r4.c_str(), ""},
      {"seek p --tag NAME --all Zed", 1, "", "not found"},
      {"seek p --tag NAME --all --last An", 2, "", "--all and --last cannot be used together"},
      {"tags p --json", 0,
       "{\"number\":1,\"name\":\"NAME\",\"file\":\"P.OBX\",\"key\":\"NAME\",\"for\":null,\"flags\":[],\"keys\":4}\n"
       "{\"number\":2,\"name\":\"AGE\",\"file\":\"P.OBX\",\"key\":\"AGE\",\"for\":\"AGE > 0\",\"flags\":[\"unique\"],"
       "\"keys\":1}\n",
       ""},
      // Blank numbers and logicals read as no value, as python-dbf and
      // dbfread read them; --blank-as-zero keeps the host's reading.
      {"dump p --recno", 2, "", "unknown option --recno"},
      {"dump p --for 'RECNO() = 3'", 0, r3.c_str(), ""},
      {"dump p --csv --fields AGE,NAME,OK", 0, "_recno,_deleted,AGE,NAME,OK\n1,F,30,Ann,T\n2,F,0,Anna,F\n3,F,,Bob,\n4,F,30,Andy,\n",
       ""},
      {"dump p --csv --fields AGE,OK --blank-as-zero --for 'RECNO() = 3'", 0, "_recno,_deleted,AGE,OK\n3,F,0,F\n", ""},
      {"dump p --fields AGE,NAM", 1, "", "orbtool dump: no field NAM in table p"},
      {"dump p --json-array --fields NAME --for 'AGE = 30'", 0,
       "[{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Ann\"},\n{\"_recno\":4,\"_deleted\":false,\"NAME\":\"Andy\"}]\n", ""},
      {"dump p --json-array --for '.F.'", 0, "[]\n", ""},
      {"dump p --json-array --csv", 2, "", "--json-array and --csv cannot be used together"},
      // One date form everywhere: ISO, or the form --date-format names.
      {"list p BORN --for 'RECNO() = 1'", 0, "      1  1985-03-04\n", ""},
      {"list p BORN --for 'RECNO() = 1' --date-format GERMAN --off", 0, "04.03.1985\n", ""},
      {"eval --table p --recno 1 BORN 'BORN + 1'", 0, "1985-03-04\n1985-03-05\n", ""},
      {"eval --table p --recno 1 --date-format DD.MM.YYYY BORN", 0, "04.03.1985\n", ""},
      {"list p NAM", 1, "", "orbtool list: no field NAM in table p"},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
}

// Overwrites the bytes at `offset` of record `recno` (the deletion byte is
// byte 0) with `text`.
void putFieldText(const std::string& file, std::uint32_t recno, std::size_t offset, const std::string& text) {
  const std::string header = slurp(file).substr(0, 12);
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(header[at]) | static_cast<unsigned char>(header[at + 1]) << 8);
  };
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(u16(8) + (recno - 1) * u16(10) + offset));
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

TEST_F(Cli, SumsKeepEveryDigit) {
  ASSERT_EQ(run("create p NAME:C:4 SALARY:N:20:2 AGE:N:3").code, 0);
  ASSERT_EQ(run("append p --count 4 'NAME=STR(RECNO(),1)' 'AGE=RECNO()'").code, 0);
  // Wider than a double holds: the sums keep every digit of the stored text.
  putFieldText(dir_.file("P.DBF"), 1, 5, "12345678901234567.89");
  putFieldText(dir_.file("P.DBF"), 2, 5, "               -0.01");
  putFieldText(dir_.file("P.DBF"), 3, 5, "      37317531499.12");
  // Record 4's SALARY stays blank: it adds nothing and counts for the average.
  const Case cases[] = {
      {"sum p SALARY AGE", 0, "12345716218766067.00\n10\n", ""},
      {"sum p 'AGE * 2' --for 'AGE > 2'", 0, "14\n", ""},
      {"average p AGE", 0, "2.500\n", ""},
      {"average p SALARY", 0, "3086429054691516.75000\n", ""},
      {"average p AGE --for '.F.'", 0, "0\n", ""},
      {"sum p NAME", 2, "", "orbtool sum: NAME is a character field of p; sum takes numbers"},
      {"sum p 'NAME + \"x\"'", 3, "", "expression NAME + \"x\" gives a character value on record 1, not a number"},
      {"average p NAM", 3, "", "no field NAM in table p"},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
}

}  // namespace
}  // namespace orb::test
