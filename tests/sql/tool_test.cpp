// orbtool's sql, export and import, run as a user runs them.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sql_fixture.h"

namespace orb::test {
namespace {

// Runs the orbtool program through the shell in a temporary folder and checks its exit code, its
// output and the files it leaves. SetUp writes a two-record staff table and closes it, then tool()
// starts a new process for each call, so a later call sees only what an earlier one put on disk.
// Outcome carries back the exit code and both output streams, which pass through files in the same
// folder. Steps within a test build on each other: updates, exports and imports are followed by
// queries that read the result back.
struct Outcome {
  int code = -1;
  std::string out, err;
};

class ToolTest : public SqlTest {
 protected:
  // The second record holds a quote and a comma to exercise CSV and JSON quoting, and leaves PAY,
  // BORN and OK unset to show how blanks print. The OLD tag has a FOR condition, which the export
  // test expects to be left out of the indexes.
  void SetUp() override {
    SqlTest::SetUp();
    Schema s;
    s.Add("LAST", 'C', 10).Add("AGE", 'N', 3).Add("PAY", 'N', 7, 2).Add("BORN", 'D').Add("OK", 'L');
    std::unique_ptr<Table> t;
    ASSERT_OK(engine_->CreateTable("staff", s, CreateOptions(), &t));
    ASSERT_OK(t->Append(Record().Set("LAST", Datum::Text("Smith")).Set("AGE", Datum::Integer(30))
                            .Set("PAY", Datum::Number(10.5, 2)).Set("BORN", Datum::Date(1990, 1, 5))
                            .Set("OK", Datum::Logical(true))));
    ASSERT_OK(t->Append(Record().Set("LAST", Datum::Text("O\"Neil, Jo")).Set("AGE", Datum::Integer(41))));
    ASSERT_OK(t->CreateTag("LAST", "LAST"));
    ASSERT_OK(t->CreateTag("ULAST", "UPPER(LAST)"));
    ASSERT_OK(t->CreateTag("OLD", "AGE", [] {
      TagOptions o;
      o.for_condition = "AGE > 40";
      return o;
    }()));
    // The table is closed before any orbtool process opens it.
    ASSERT_OK(t->Close());
  }

  // Runs orbtool in the test's folder.
  Outcome tool(const std::string& args) {
    const std::string out = path("out.txt"), err = path("err.txt");
    Outcome r;
    // The arguments reach the shell as written, so callers quote their own SQL. Changing folder
    // first lets them use bare names such as staff.dbf, while the output paths come from path().
    const int status = std::system(("cd '" + dir_.path().string() + "' && '" ORBTOOL_PATH "' " + args + " >'" + out +
                                    "' 2>'" + err + "'").c_str());
    // system() returns a wait status, not an exit code; -1 stands for a process that did not exit
    // normally.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read(out);
    r.err = read(err);
    return r;
  }
  // Binary mode keeps line ends as written, so outputs can be compared byte for byte.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next tool() call. An existing file is replaced.
  void write(const std::string& name, const std::string& text) { std::ofstream(path(name), std::ios::binary) << text; }
};

TEST_F(ToolTest, SqlPrintsAsTheShellDoes) {
  const std::string q = "\"SELECT rowid, LAST, AGE, PAY, BORN, OK FROM staff ORDER BY rowid\"";
  // The blank number prints as 0.0, the blank logical as 0, and the blank date, being NULL, as
  // nothing between its bars.
  EXPECT_EQ(tool("sql " + q).out, "1|Smith|30|10.5|1990-01-05|1\n2|O\"Neil, Jo|41|0.0||0\n");
  EXPECT_EQ(tool("sql --csv --header " + q).out,
            "rowid,LAST,AGE,PAY,BORN,OK\n1,Smith,30,10.5,1990-01-05,1\n2,\"O\"\"Neil, Jo\",41,0.0,,0\n");
  EXPECT_EQ(tool("sql --json " + q).out,
            "[{\"rowid\":1,\"LAST\":\"Smith\",\"AGE\":30,\"PAY\":10.5,\"BORN\":\"1990-01-05\",\"OK\":1},\n"
            "{\"rowid\":2,\"LAST\":\"O\\\"Neil, Jo\",\"AGE\":41,\"PAY\":0.0,\"BORN\":null,\"OK\":0}]\n");
  // The same as the sqlite3 shell over the module.
#ifndef ORB_SANITIZED
  const std::string shell = "sqlite3 -csv -header :memory: -cmd '.load " ORB_VTAB_PATH "' "
                            "-cmd \"CREATE VIRTUAL TABLE temp.staff USING orb('staff.dbf')\" " + q;
  const std::string file = path("shell.txt");
  // The virtual table is named staff there too, so the very same query text runs in both programs.
  ASSERT_EQ(std::system(("cd '" + dir_.path().string() + "' && " + shell + " > '" + file + "'").c_str()), 0);
  EXPECT_EQ(read(file), tool("sql --csv --header " + q).out);
#endif
  // --table names a table; writes go through.
  EXPECT_EQ(tool("sql --table s=staff.dbf --shared \"UPDATE s SET AGE = AGE + 1 WHERE LAST = 'Smith'\"").code, 0);
  // A new process reads 31, so the update reached the file.
  EXPECT_EQ(tool("sql \"SELECT AGE FROM staff WHERE LAST = 'Smith'\"").out, "31\n");
}

TEST_F(ToolTest, SqlErrorsSayWhereAndWhat) {
  // Positions count from 1 over the whole argument, not from the start of a statement. In the
  // first case FROMM passes as an alias for LAST, so the error falls on staff, at character 19; in
  // the second, nope is character 18 counting "SELECT 1; " before it.
  const struct {
    const char* args;
    int code;
    const char* message;
  } cases[] = {
      {"sql \"SELECT LAST FROMM staff\"", 3, "near \"staff\": syntax error at position 19"},
      {"sql \"SELECT 1; SELECT nope FROM staff\"", 1, "no such column: nope at position 18 in statement 2"},
      {"sql \"SELECT * FROM missing\"", 1, "no such table: missing"},
      {"sql --table x=nothere.dbf \"SELECT 1\"", 3, "table x:"},
      {"sql --table bad \"SELECT 1\"", 2, "--table takes NAME=FILE"},
      {"sql \"UPDATE staff SET AGE = 'old'\"", 3, "field AGE takes a number; 'old' given"},
      {"sql \"UPDATE staff SET BORN = '1990-02-30'\"", 3, "field BORN takes a date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = tool(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Both refused updates must leave the ages at 30 and 41.
  EXPECT_EQ(tool("sql \"SELECT group_concat(AGE) FROM staff\"").out, "30,41\n");  // nothing changed
}

TEST_F(ToolTest, ExportMakesATableAndTheIndexesSqlCanExpress) {
  Outcome r = tool("export staff --sqlite out.db");
  ASSERT_EQ(r.code, 0) << r.err;
  // Stays open during the later exports; rows() finalizes each statement, so no read lock is left
  // to block them.
  Db db(path("out.db"));
  // ifnull is needed because joining with NULL gives NULL, and group_concat would then drop the
  // whole record.
  EXPECT_EQ(db.one("SELECT group_concat(LAST || '/' || AGE || '/' || PAY || '/' || ifnull(BORN, 'null') || '/' || OK, ';') FROM staff"),
            "Smith/30/10.5/1990-01-05/1;O\"Neil, Jo/41/0.0/null/0");
  // UPPER(LAST) becomes a NOCASE index, and OLD has no index here.
  EXPECT_EQ(db.one("SELECT group_concat(sql, ';') FROM sqlite_master WHERE type = 'index'"),
            "CREATE INDEX \"staff_LAST\" ON \"staff\"(\"LAST\");CREATE INDEX \"staff_ULAST\" ON \"staff\"(\"LAST\" COLLATE NOCASE)");
  // Once there, the table is kept unless replaced.
  r = tool("export staff --sqlite out.db");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(tool("export staff --sqlite out.db --name people").code, 0);
  EXPECT_EQ(tool("export staff --sqlite out.db --replace").code, 0);
  EXPECT_EQ(tool("export nothere --sqlite out.db").code, 1);
}

TEST_F(ToolTest, ImportMakesOrAppendsAllOrNothing) {
  // The quoted note contains a comma, doubled quotes and a line break, so a reader that splits on
  // lines or commas would break it. Pay mixes 1.25 and 3, which makes the column REAL and prints
  // the 3 as 3.0.
  write("new.csv", "Name,Age,Pay,Born,Note\r\nKim,7,1.25,2011-01-01,\"a, \"\"b\"\"\nc\"\r\nLee,12,3,,x\r\n");
  Outcome r = tool("import kids --csv new.csv --header");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(tool("sql --csv \"SELECT name, type FROM pragma_table_info('kids')\"").out,
            "NAME,TEXT\nAGE,INTEGER\nPAY,REAL\nBORN,TEXT\nNOTE,TEXT\n");
  EXPECT_EQ(tool("sql --csv \"SELECT * FROM kids\"").out, "Kim,7,1.25,2011-01-01,\"a, \"\"b\"\"\nc\"\nLee,12,3.0,,x\n");

  // Appending: by name, every value checked first.
  write("more.csv", "LAST,AGE\nNew,5\nToo,1000\n");
  r = tool("import staff --csv more.csv --header");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("line 3, column 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
  EXPECT_EQ(tool("sql \"SELECT count(*) FROM staff\"").out, "2\n");
  write("more.csv", "LAST,AGE\nNew,5\n");
  EXPECT_EQ(tool("import staff --csv more.csv --header").code, 0);
  // The new record is number 3, directly after the first two, so the refused import used up no
  // record numbers.
  EXPECT_EQ(tool("sql \"SELECT rowid, AGE FROM staff WHERE LAST = 'New'\"").out, "3|5\n");
  // staff has no COLOUR field, and columns are matched by name.
  write("odd.csv", "LAST,COLOUR\nx,red\n");
  EXPECT_EQ(tool("import staff --csv odd.csv --header").code, 1);

  // From an SQLite query, into a new table and back out again.
  ASSERT_EQ(tool("export staff --sqlite s.db").code, 0);
  // AGE > 10 leaves out the record imported above with age 5, so two rows come back.
  r = tool("import copy --sqlite s.db --query \"SELECT LAST, AGE, BORN FROM staff WHERE AGE > 10\"");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(tool("sql \"SELECT * FROM copy\"").out, "Smith|30|1990-01-05\nO\"Neil, Jo|41|\n");
  r = tool("import copy2 --sqlite s.db --query \"SELEC 1\"");
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("syntax error at position 1"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("COPY2.DBF")));
}

}  // namespace
}  // namespace orb::test
