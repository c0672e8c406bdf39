// Tables orbtool makes with its defaults, its copies and its schema, read by
// python-dbf and dbfread: a declared code page, C fields other programs
// read, copies that keep the memo format and the code page.
#include "cli_fixture.h"

namespace orb::test {
namespace {

// Prints what both peers read of TABLE's NAME and NOTES (when present).
std::string peersRead(const std::string& table, bool notes) {
  // dbfread looks fields up by their upper-case names, while python-dbf offers them as lower-case
  // attributes and hands back the padding of a C field, hence strip(): 'Örebro café' has 11
  // letters in a field of 12.
  const std::string fields = notes ? "r['NAME'], r['NOTES']" : "r['NAME']";
  const std::string dbfFields = notes ? "r.name.strip(), r.notes" : "r.name.strip()";
  // The script sits in double quotes for the shell, so it may hold only single quotes itself. Each
  // library prints its code page and its rows in the same shape, which lets one expected line
  // serve for both.
  return "/usr/bin/python3 -c \"import dbfread, dbf\nt = dbfread.DBF('" + table + ".DBF')\nprint(t.encoding, [(" +
         fields + ") for r in t])\nt = dbf.Table('" + table + ".DBF'); t.open()\nprint(t.codepage.name, [(" + dbfFields +
         ") for r in t])\"";
}

TEST_F(Cli, DefaultsMakeTablesOtherProgramsRead) {
  // The cases build on each other in one directory, so their order matters. The refused Zoë must
  // leave no record behind: the dump shows Ann as 1 and the later Zoë as 2.
  const Case cases[] = {
      {"create p NAME:C:12", 0, "", ""},
      {"append p NAME='\"Örebro café\"'", 0, "", ""},
      {"create w BIG:C:255", 2, "", "a C field needs a length from 1 to 254 (--wide allows up to 65535): BIG:C:255"},
      {"create w --wide BIG:C:255", 0, "", ""},
      {"create n --codepage none NAME:C:12", 0, "", ""},
      {"append n NAME='\"Ann\"'", 0, "", ""},
      {"append n NAME='\"Zoë\"'", 3, "",
       "orbtool append: value of NAME has 'ë' at position 4, outside ASCII, and the table declares no "
       "code page: give --codepage CP"},
      {"append n --codepage 1252 NAME='\"Zoë\"'", 0, "", ""},
      {"dump n --codepage 1252 --csv", 0, "_recno,_deleted,NAME\n1,F,Ann\n2,F,Zoë\n", ""},
      {"create q --codepage 1252x NAME:C:1", 2, "", "unknown code page 1252x"},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
  EXPECT_EQ(static_cast<unsigned char>(slurp(dir_.file("P.DBF"))[29]), 0x03);  // code page 1252
  // The --codepage given to append served that run alone; the header still declares none, which is
  // why the dump above has to name 1252 again.
  EXPECT_EQ(static_cast<unsigned char>(slurp(dir_.file("N.DBF"))[29]), 0x00);
  // Skipping only here lets the checks of orbtool itself run on machines without the Python
  // libraries.
  if (!hasPython("dbf") || !hasPython("dbfread")) GTEST_SKIP() << "python3-dbf and python3-dbfread are needed";
  EXPECT_EQ(sh(peersRead("P", false)), "cp1252 ['Örebro café']\ncp1252 ['Örebro café']\n");
}

TEST_F(Cli, CopiesKeepTheMemoFormatAndTheCodePage) {
  ASSERT_EQ(run("create d --codepage 850 --memo dbt NAME:C:10 NOTES:M").code, 0);
  // The record number in each value tells the copies apart: the filtered copy d2 must hold "Øre
  // 2", renumbered as record 1.
  ASSERT_EQ(run("append d --count 2 'NAME=\"Øre \" + STR(RECNO(), 1)' 'NOTES=\"Ålesund \" + STR(RECNO(), 1)'").code, 0);
  ASSERT_EQ(run("create f --codepage 437 --memo fpt --block-size 32 NAME:C:10 NOTES:M").code, 0);
  ASSERT_EQ(run("append f 'NAME=\"Müller\"' 'NOTES=\"Ñandú\"'").code, 0);
  // An option changes only what it names: o2 gets an OBT memo but stays in code page 850, and c2
  // moves to 1252 but keeps its DBT.
  const Case cases[] = {
      {"copy d d2 --for 'RECNO() = 2'", 0, "", ""},
      {"copy f f2", 0, "", ""},
      {"copy d o2 --memo obt", 0, "", ""},
      {"copy d c2 --codepage 1252", 0, "", ""},
      {"copy d x --memo doc", 2, "", "bad memo format doc (obt, dbt or fpt)"},
      {"dump d2 --csv", 0, "_recno,_deleted,NAME,NOTES\n1,F,Øre 2,Ålesund 2\n", ""},
      {"dump f2 --csv", 0, "_recno,_deleted,NAME,NOTES\n1,F,Müller,Ñandú\n", ""},
      {"dump o2 --csv --fields NOTES", 0, "_recno,_deleted,NOTES\n1,F,Ålesund 1\n2,F,Ålesund 2\n", ""},
  };
  for (const Case& c : cases) expectCase(c, run(c.args));
  struct Expected {
    const char* table;
    // Header bytes 0 and 29. The second is 0x01 for code page 437, 0x02 for 850 and 0x03 for 1252;
    // the first differs with the memo format.
    unsigned char version, languageDriver;
    const char* memo;
  } expected[] = {{"D2", 0x83, 0x02, "D2.DBT"}, {"F2", 0xF5, 0x01, "F2.FPT"}, {"O2", 0xE5, 0x02, "O2.OBT"},
                  {"C2", 0x83, 0x03, "C2.DBT"}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.table);
    const std::string header = slurp(dir_.file(std::string(e.table) + ".DBF"));
    EXPECT_EQ(static_cast<unsigned char>(header[0]), e.version);
    EXPECT_EQ(static_cast<unsigned char>(header[29]), e.languageDriver);
    EXPECT_TRUE(std::filesystem::exists(dir_.file(e.memo)));
  }
  // The copy was given no block size, so the 32 can only come from the source table.
  EXPECT_NE(run("info f2").out.find("FPT, 32-byte blocks"), std::string::npos);
  if (!hasPython("dbf") || !hasPython("dbfread")) GTEST_SKIP() << "python3-dbf and python3-dbfread are needed";
  EXPECT_EQ(sh(peersRead("D2", true)), "cp850 [('Øre 2', 'Ålesund 2')]\ncp850 [('Øre 2', 'Ålesund 2')]\n");
  EXPECT_EQ(sh(peersRead("F2", true)), "cp437 [('Müller', 'Ñandú')]\ncp437 [('Müller', 'Ñandú')]\n");
}

TEST_F(Cli, SchemaMakesTheTableAgain) {
  ASSERT_EQ(run("create p --codepage 850 --memo fpt --block-size 128 NAME:C:10 AGE:N:5:1 BORN:D OK:L NOTES:M").code,
            0);
  ASSERT_EQ(run("append p --count 3 'NAME=\"Øre\" + STR(RECNO(), 1)' 'AGE=RECNO()'").code, 0);
  ASSERT_EQ(run("index p --tag NAME --on 'UPPER(NAME)' --for 'NAME <> \"Ø\"' --unique").code, 0);
  // With three records in the table, --next 2 leaves one out of the tag, and that is what makes
  // schema print its note about FIRST.
  ASSERT_EQ(run("index p --tag FIRST --on AGE --next 2").code, 0);
  ASSERT_EQ(run("index p --tag HELD --on 'OBCHAR(8)'").code, 0);
  const std::string schema =
      "orbtool create p --codepage 850 --memo fpt --block-size 128 NAME:C:10 AGE:N:5:1 BORN:D OK:L NOTES:M\n"
      "orbtool index p --tag NAME --on 'UPPER(NAME)' --for 'NAME <> \"Ø\"' --unique\n"
      "# tag FIRST was built over part of the records; this builds it over all of them\n"
      "orbtool index p --tag FIRST --on AGE\n"
      "orbtool index p --tag HELD --on 'OBCHAR(8)'\n";
  expectCase({"schema p", 0, schema.c_str(), ""}, run("schema p"));
  expectCase({"schema nosuch", 1, "", "orbtool schema: cannot open nosuch"}, run("schema nosuch"));
  // Run through the shell as another table, it makes the same structure
  // (FIRST now over every record).
  sh("'" + tool_ + "' schema p | sed -e 's/ p / q /' -e 's/^orbtool/\"$ORBTOOL\"/' > make.sh && ORBTOOL='" + tool_ +
     "' sh make.sh");
  // The expected text for q is derived from that of p. The note on FIRST goes, because the script
  // builds that tag without --next and so over the whole table.
  std::string again = schema;
  again.erase(again.find("# tag FIRST"), again.find("orbtool index p --tag FIRST") - again.find("# tag FIRST"));
  // The search resumes at the spot just replaced, and the loop ends because " q " no longer
  // matches.
  for (std::size_t at = 0; (at = again.find(" p ", at)) != std::string::npos;) again.replace(at, 3, " q ");
  EXPECT_EQ(run("schema q").out, again);
}

}  // namespace
}  // namespace orb::test
