// Reading through the module: column types, plans chosen from the tags,
// and every answer compared with a plain scan and with a native copy.
#include <algorithm>
#include <cstdio>
#include <random>

#include "sql_fixture.h"

namespace orb::test {
namespace {

// Builds one file of 600 records and looks at it three ways: p lets the module pick its plan, s is
// held to a scan, and n is an ordinary SQLite table filled through s. The comparing tests run one
// condition over two or three of these and match the rows as text, so a difference from s points
// at the tag walk and a difference from n at how the module answers compared with SQLite itself. s
// has to exist before n is copied from it. The tests only read people.dbf, so the copy stays in
// step with the file.
class QueryTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // The fixed seed 11 gives the same records on each run; only the random query test varies its
    // conditions.
    makePeople("people", 600, 11);
    ASSERT_TRUE(db_.ok());
    const std::string p = lit(path("people.dbf"));
    // rid is stored as a column because n numbers its own rows from 1 without gaps, while p and s
    // skip the numbers of deleted records.
    ASSERT_EQ(db_.exec("CREATE VIRTUAL TABLE temp.p USING orb(" + p + ", shared=1);"
                       "CREATE VIRTUAL TABLE temp.s USING orb(path=" + p + ", shared=1, plan=scan);"
                       "CREATE TABLE n AS SELECT rowid AS rid, * FROM s;"),
              SQLITE_OK);
  }
  // A member of the derived class, so it is destroyed before the engine and the folder in SqlTest:
  // the connection closes while the files still exist.
  Db db_;
};

// Ends each value with a bar and each row with a newline, so {1, NULL} becomes "1|NULL|" and row
// order counts in a comparison. A failed query arrives as a row holding its error text and is
// printed by the failing check.
std::string joined(const Rows& rows) {
  std::string s;
  for (const auto& r : rows) {
    for (const auto& v : r) s += v + "|";
    s += "\n";
  }
  return s;
}

TEST_F(QueryTest, ColumnsAreTypedFromTheFields) {
  // table_xinfo also lists hidden columns, which table_info leaves out.
  EXPECT_EQ(joined(db_.rows("SELECT name, type FROM pragma_table_xinfo('p')")),
            "LAST|TEXT|\nFIRST|TEXT|\nAGE|INTEGER|\nSALARY|REAL|\nBORN|TEXT|\nACTIVE|INTEGER|\nNOTES|TEXT|\n_DELETED|INTEGER|\n");
  // Blank dates are NULL; character fields lose their trailing blanks and
  // are never NULL; logicals are 0/1; rowid is the record number.
  EXPECT_EQ(db_.one("SELECT count(*) FROM p WHERE LAST IS NULL OR FIRST IS NULL OR ACTIVE NOT IN (0, 1)"), "0");
  // Makes sure the data has blank dates at all; makePeople leaves BORN unset in about one record
  // in five.
  EXPECT_EQ(db_.one("SELECT count(*) FROM p WHERE BORN IS NULL") != "0", true);
  // A NULL BORN makes NOT GLOB yield NULL, which WHERE does not count, so only dates that are
  // present are held to the pattern.
  EXPECT_EQ(db_.one("SELECT count(*) FROM p WHERE LAST LIKE '% ' OR BORN NOT GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]'"), "0");
  // A single row means that no record gives another type. AGE and SALARY are left unset in some
  // records, so this also shows that blank numbers read as numbers and not as NULL.
  EXPECT_EQ(joined(db_.rows("SELECT DISTINCT typeof(AGE), typeof(SALARY) FROM p")), "integer|real|\n");
  EXPECT_EQ(db_.one("SELECT min(rowid) >= 1 AND max(rowid) <= 600 FROM p"), "1");
  // Deleted records stay hidden unless asked for.
  ASSERT_EQ(db_.exec("CREATE VIRTUAL TABLE temp.d USING orb(" + lit(path("people.dbf")) + ", shared=1, deleted=1)"), SQLITE_OK);
  EXPECT_EQ(db_.one("SELECT count(*) FROM d"), "600");
  // The records d shows as not deleted must be exactly as many as p shows without being asked.
  EXPECT_EQ(db_.one("SELECT count(*) FROM d WHERE _deleted = 0"), db_.one("SELECT count(*) FROM p"));
  EXPECT_EQ(db_.one("SELECT count(*) FROM p WHERE _deleted = 1"), "0");
}

// Each query shape, the plan it gets and the same answer as a scan.
TEST_F(QueryTest, PlansComeFromTheTagsThatAnswerThem) {
  // The plan text is matched as a substring, so a case may leave out what it does not care about:
  // with ACTIVE = 1 AND AGE = 7 either tag will do. LIKE ignores ASCII case and therefore needs
  // the tag on UPPER(LAST), while GLOB 'Sm*' respects case and becomes a range on LAST from 'Sm'
  // up to, but not including, the next prefix. AGE = '42' still finds the tag because the INTEGER
  // column turns the text into a number.
  const struct {
    const char* where;
    const char* plan;  // in EXPLAIN QUERY PLAN's line
  } cases[] = {
      {"LAST = 'Smith'", "INDEX 1:LAST eq"},
      {"LAST = 'Müller'", "INDEX 1:LAST eq"},
      {"LAST IN ('Jones', 'Zed')", "LAST eq"},
      {"LAST > 'M' AND LAST <= 'Sm'", "LAST gt le"},
      {"LAST LIKE 'sm%'", "ULAST like"},
      {"LAST GLOB 'Sm*'", "LAST ge lt"},
      {"AGE = 42", "AGE eq"},
      {"AGE = '42'", "AGE eq"},
      {"AGE BETWEEN 10 AND 20", "AGE ge le"},
      {"AGE < 0", "AGE lt"},
      {"SALARY >= 500.5 AND SALARY < 600", "SALARY ge lt"},
      {"BORN BETWEEN '1960-01-01' AND '1960-12-31'", "BORN ge le"},
      {"BORN < '1951-06-01'", "BORN lt"},
      {"ACTIVE = 1 AND AGE = 7", "eq"},
      {"rowid = 17", "rowid eq"},
      {"FIRST = 'Ann'", "INDEX 0:scan"},         // its tags have a FOR condition, or are unique
      {"upper(LAST) = 'SMITH'", "INDEX 0:scan"},  // an expression, not a column
      {"AGE + 0 = 42", "INDEX 0:scan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string w = c.where;
    EXPECT_NE(db_.plan("SELECT * FROM p WHERE " + w).find(c.plan), std::string::npos)
        << db_.plan("SELECT * FROM p WHERE " + w);
    // Tag order and record order differ, so both sides are sorted by record number before they are
    // compared as text.
    const std::string q = " WHERE " + w + " ORDER BY rowid";
    EXPECT_EQ(joined(db_.rows("SELECT rowid, * FROM p" + q)), joined(db_.rows("SELECT rowid, * FROM s" + q)));
    // rfind at position 0 tests for a prefix: "rowid = 17" becomes "rid = 17", and other
    // conditions pass unchanged.
    const std::string native = w.rfind("rowid", 0) == 0 ? "rid" + w.substr(5) : w;  // the copy keeps it as rid
    EXPECT_EQ(joined(db_.rows("SELECT rowid FROM p" + q)),
              joined(db_.rows("SELECT rid FROM n WHERE " + native + " ORDER BY rid")));
  }
  // Constraints answered from the tags: the counters say the tags were
  // walked and no full scan was needed for them.
  const std::string before = db_.one("SELECT orb_stats('p')");
  EXPECT_EQ(db_.one("SELECT count(*) FROM p WHERE LAST = 'Jones'"), db_.one("SELECT count(*) FROM s WHERE LAST = 'Jones'"));
  const std::string after = db_.one("SELECT orb_stats('p')");
  EXPECT_NE(before, after);
  // The text up to the first space holds the scan count. It must stay the same while the rest
  // changes, which the check above has already shown.
  EXPECT_EQ(before.substr(0, before.find(' ')), after.substr(0, after.find(' '))) << after;  // scans unchanged
}

TEST_F(QueryTest, OrderByIsTakenFromANumberOrDateTag) {
  // Only the ordering columns are read back, because records with equal keys may come in a
  // different order from p and from n.
  const struct {
    const char* tail;
    const char* column;      // the ordering column, read back in order
    const char* native;      // the same tail over the native copy
    // A tag on LAST sorts by code-page bytes: the euro sign is 0x80 in 1252, before ü at 0xFC, but
    // in UTF-8 it starts with 0xE2, after the 0xC3 of ü. For AGE, LAST one tag supplies only the
    // first key.
    bool sorts;              // SQLite still sorts (USE TEMP B-TREE)
  } cases[] = {
      {"ORDER BY AGE", "AGE", "ORDER BY AGE", false},
      {"ORDER BY BORN DESC", "BORN", "ORDER BY BORN DESC", false},
      {"WHERE AGE > 50 ORDER BY AGE DESC", "AGE", "WHERE AGE > 50 ORDER BY AGE DESC", false},
      {"ORDER BY rowid DESC", "rowid", "ORDER BY rid DESC", false},
      {"ORDER BY LAST", "LAST", "ORDER BY LAST", true},  // code-page order is not UTF-8 order
      {"ORDER BY AGE, LAST", "AGE, LAST", "ORDER BY AGE, LAST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::string tail = c.tail, column = c.column;
    EXPECT_EQ(db_.plan("SELECT * FROM p " + tail).find("TEMP B-TREE") != std::string::npos, c.sorts);
    EXPECT_EQ(joined(db_.rows("SELECT " + column + " FROM p " + tail)),
              joined(db_.rows("SELECT " + (column == "rowid" ? std::string("rid") : column) + " FROM n " + c.native)));
  }
}

// Random conditions over every tag and none, with blanks, NULLs, mixed
// case and letters beyond ASCII: the module, a scan and native SQLite agree.
TEST_F(QueryTest, RandomQueriesAgreeWithAScanAndNativeSqlite) {
  unsigned seed = std::random_device{}();
  // Setting the variable to the seed shown in a failure repeats its queries. Adding, removing or
  // reordering draws below changes what an old seed produces.
  if (const char* s = std::getenv("ORB_TEST_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  SCOPED_TRACE("ORB_TEST_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  // Keep the first five plain ASCII: the LIKE and GLOB terms cut them to two bytes, which would
  // split a letter such as Ö.
  const char* texts[] = {"Smith", "smith", "Sm", "S", "M", "Jones", "Müller", "Ö", "O'Hara", "", "Z", "a", "Smith  x",
                         "Éclair", "de la Cruz", "Smithers", "~"};
  auto text = [&] { return lit(texts[rng() % (sizeof texts / sizeof *texts)]); };
  // Gives -10 to 99 where the table holds -5 to 94, so some bounds fall outside the data at both
  // ends. The cast comes before the subtraction so that it can go below zero instead of wrapping.
  auto age = [&] { return std::to_string(static_cast<int>(rng() % 110) - 10); };
  auto date = [&] {
    char b[16];
    // Years run from 1945 to 2014, past the table's 1950 to 2009 on both sides; days stop at 28 so
    // that each month accepts them. The casts match %u, as rng() may return a wider type.
    std::snprintf(b, sizeof b, "%04u-%02u-%02u", static_cast<unsigned>(1945 + rng() % 70), static_cast<unsigned>(1 + rng() % 12),
                  static_cast<unsigned>(1 + rng() % 28));
    return lit(b);
  };
  const char* ops[] = {"=", "<", "<=", ">", ">=", "<>"};
  auto term = [&]() -> std::string {
    const std::string op = ops[rng() % 6];
    switch (rng() % 12) {
      case 0: return "LAST " + op + " " + text();
      case 1: return "LAST LIKE " + lit(std::string(texts[rng() % 5]).substr(0, 2) + "%");
      case 2: return "LAST GLOB " + lit(std::string(texts[rng() % 5]).substr(0, 2) + "*");
      case 3: return "LAST IN (" + text() + ", " + text() + ")";
      case 4: return "AGE " + op + " " + age();
      // The bounds are drawn independently, so the lower may exceed the upper, as in BETWEEN 50
      // AND 20, which must match nothing.
      case 5: return "AGE BETWEEN " + age() + " AND " + age();
      // With NULL in the list a value that is not found gives NULL instead of false; WHERE must
      // drop the record either way.
      case 6: return "AGE IN (" + age() + ", " + age() + ", NULL)";
      case 7: return "SALARY " + op + " " + std::to_string(rng() % 1000) + ".25";
      case 8: return "BORN " + op + " " + date();
      case 9: return "BORN BETWEEN " + date() + " AND " + date();
      // Takes zero to two letters from any place in the string, so the text may be "An", "nB" or
      // empty.
      case 10: return rng() % 2 ? "ACTIVE = " + std::to_string(rng() % 2)
                                : "FIRST " + op + " " + lit(std::string("AnBoCyDeEv").substr(rng() % 9, rng() % 3));
      default: return "AGE " + op + " '" + age() + "'";
    }
  };
  const char* orders[] = {"", " ORDER BY AGE", " ORDER BY BORN DESC", " ORDER BY rowid DESC"};
  for (int i = 0; i < 300; ++i) {
    std::string where = term();
    // About one condition in three gets a second term. With OR, a tag that answers one side alone
    // would miss records.
    if (rng() % 3 == 0) where += (rng() % 2 ? " AND " : " OR ") + term();
    const std::string order = orders[rng() % 4];
    SCOPED_TRACE(where + order);
    // First compares which records match, in record order; the drawn ORDER BY is checked
    // separately below.
    const std::string ours = joined(db_.rows("SELECT rowid FROM p WHERE " + where + " ORDER BY rowid"));
    ASSERT_EQ(ours, joined(db_.rows("SELECT rowid FROM s WHERE " + where + " ORDER BY rowid")));
    ASSERT_EQ(ours, joined(db_.rows("SELECT rid FROM n WHERE " + where + " ORDER BY rid")));
    if (!order.empty()) {
      const std::string col = order.find("AGE") != std::string::npos ? "AGE" : order.find("BORN") != std::string::npos ? "BORN" : "rowid";
      std::string native = order;
      if (col == "rowid") native = " ORDER BY rid DESC";
      // Reads only the ordering column, since ties may fall either way.
      ASSERT_EQ(joined(db_.rows("SELECT " + col + " FROM p WHERE " + where + order)),
                joined(db_.rows("SELECT " + (col == "rowid" ? std::string("rid") : col) + " FROM n WHERE " + where + native)));
    }
  }
}

// Two DBF tables and a table of SQLite's own in one query.
TEST_F(QueryTest, JoinsTwoTablesWithANativeOne) {
  Schema s;
  s.Add("LAST", 'C', 12).Add("CITY", 'C', 10);
  std::unique_ptr<Table> t;
  ASSERT_OK(engine_->CreateTable("homes", s, CreateOptions(), &t));
  ASSERT_OK(t->Append(Record().Set("LAST", Datum::Text("Smith")).Set("CITY", Datum::Text("Leeds"))));
  ASSERT_OK(t->Append(Record().Set("LAST", Datum::Text("Jones")).Set("CITY", Datum::Text("Bath"))));
  ASSERT_OK(t->CreateTag("LAST", "LAST"));
  // Closed before the module opens the same file under the name h.
  ASSERT_OK(t->Close());
  ASSERT_EQ(db_.exec("CREATE VIRTUAL TABLE temp.h USING orb(" + lit(path("homes.dbf")) + ");"
                     "CREATE TABLE region(city TEXT PRIMARY KEY, region TEXT);"
                     "INSERT INTO region VALUES ('Leeds', 'North'), ('Bath', 'South');"),
            SQLITE_OK);
  // Used as a printf format, so it must hold exactly one %s and no other percent sign.
  const std::string q = "SELECT r.region, count(*) FROM %s x JOIN h ON h.LAST = x.LAST JOIN region r ON r.city = h.CITY "
                        "GROUP BY r.region ORDER BY r.region";
  auto with = [&](const char* table) {
    char b[512];
    std::snprintf(b, sizeof b, q.c_str(), table);
    return std::string(b);
  };
  const Rows ours = db_.rows(with("p"));
  // Stops here on a wrong row count, because the checks below index into the rows.
  ASSERT_EQ(ours.size(), 2u) << joined(ours);
  EXPECT_EQ(joined(ours), joined(db_.rows(with("n"))));
  EXPECT_EQ(ours[0][0], "North");
  // Smith has one home, in Leeds, so the count for North equals the number of Smith records.
  EXPECT_EQ(ours[0][1], db_.one("SELECT count(*) FROM n WHERE LAST = 'Smith'"));
}

// The extension as the sqlite3 shell loads it.
TEST_F(QueryTest, TheShellLoadsTheExtension) {
#ifdef ORB_SANITIZED
  GTEST_SKIP() << "a sanitized extension does not load into the plain sqlite3 shell";
#endif
  const std::string script = path("script.sql");
  FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_TRUE(f);
  std::fprintf(f, ".load %s\nCREATE VIRTUAL TABLE temp.p USING orb(%s, shared=1);\n"
               "SELECT count(*) FROM p WHERE LAST = 'Jones';\n"
               "EXPLAIN QUERY PLAN SELECT * FROM p WHERE AGE = 3;\n",
               ORB_VTAB_PATH, lit(path("people.dbf")).c_str());
  // Closing flushes the script; the shell started next reads it from disk.
  std::fclose(f);
  // Error output is folded into the same stream, so a failed load shows up in the text compared
  // below.
  FILE* p = popen(("sqlite3 :memory: < " + script + " 2>&1").c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, db_.one("SELECT count(*) FROM p WHERE LAST = 'Jones'") +
                     "\nQUERY PLAN\n`--SCAN p VIRTUAL TABLE INDEX 1:AGE eq\n");
}

}  // namespace
}  // namespace orb::test
