// Writing through the module: statements that are all or nothing, another
// process that sees the writes and whose writes are seen, and bad inputs.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "sql_fixture.h"

namespace orb::test {
namespace {

// Drives the orb virtual table with SQL writes and checks what readers see afterwards, both in the
// same connection and in another process. The fixture builds one people table and opens it as p;
// each test changes it through p, then compares query results, error codes and messages. The
// helpers below fork a child that opens the same table through the engine, with one-byte messages
// over pipes fixing whose turn it is. Those turns matter, since each side asserts on what the
// other has just written or locked.
std::string bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WriteTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // The 60 records take rowids 1 to 60. The tests count on it: the first insert must become 61,
    // and appended records are picked out with rowid > 60.
    makePeople("people", 60, 5);
    ASSERT_TRUE(db_.ok());
    // shared=1 lets the second virtual table d and the child process open the same table while p
    // is open.
    ASSERT_EQ(db_.exec("CREATE VIRTUAL TABLE temp.p USING orb(" + lit(path("people.dbf")) + ", shared=1)"), SQLITE_OK);
  }
  Db db_;
};

TEST_F(WriteTest, InsertUpdateDeleteKeepTheTagsCurrent) {
  std::string err;
  ASSERT_EQ(db_.exec("INSERT INTO p(LAST, AGE, BORN, ACTIVE, NOTES) VALUES ('Newman', 33, '2000-02-29', 1, 'a memo')", &err),
            SQLITE_OK) << err;
  // The rowid is the record number, so a record appended after 60 others reports 61, and the later
  // statements can address it by that number.
  const std::string recno = db_.one("SELECT last_insert_rowid()");
  EXPECT_EQ(recno, "61");
  EXPECT_EQ(db_.one("SELECT LAST || ' ' || AGE || ' ' || BORN || ' ' || ACTIVE || ' ' || NOTES FROM p WHERE LAST = 'Newman'"),
            "Newman 33 2000-02-29 1 a memo");
  ASSERT_EQ(db_.exec("UPDATE p SET AGE = 34, LAST = 'Newer' WHERE rowid = 61", &err), SQLITE_OK) << err;
  EXPECT_EQ(db_.one("SELECT count(*) FROM p WHERE LAST = 'Newman'"), "0");
  EXPECT_EQ(db_.one("SELECT rowid FROM p WHERE LAST = 'Newer' AND AGE = 34"), "61");
  // An indexed lookup must find the new value, so the plan has to name the AGE tag; otherwise
  // correct rows could come from a scan and say nothing about the tag.
  EXPECT_NE(db_.plan("SELECT rowid FROM p WHERE AGE = 34").find("AGE eq"), std::string::npos);
  EXPECT_EQ(db_.one("SELECT NOTES FROM p WHERE rowid = 61"), "a memo");  // an unchanged memo is left alone
  ASSERT_EQ(db_.exec("DELETE FROM p WHERE LAST = 'Newer'", &err), SQLITE_OK) << err;
  EXPECT_EQ(db_.one("SELECT count(*) FROM p WHERE rowid = 61"), "0");
  // With deleted=1 the table also shows records marked deleted and has a _deleted column. Record
  // 61, which p no longer returns, must still be there with the mark set.
  ASSERT_EQ(db_.exec("CREATE VIRTUAL TABLE temp.d USING orb(" + lit(path("people.dbf")) + ", shared=1, deleted=1)"), SQLITE_OK);
  EXPECT_EQ(db_.one("SELECT _deleted FROM d WHERE rowid = 61"), "1");
  ASSERT_EQ(db_.exec("UPDATE d SET _deleted = 0 WHERE rowid = 61", &err), SQLITE_OK) << err;  // recall
  // The delete only marked the record, so after the recall p finds it again with the last name it
  // was given.
  EXPECT_EQ(db_.one("SELECT LAST FROM p WHERE rowid = 61"), "Newer");
  // The files agree with themselves afterwards.
  ASSERT_EQ(db_.exec("DROP TABLE p; DROP TABLE d"), SQLITE_OK);
  std::unique_ptr<Table> t;
  // Default options do not ask for sharing, so both virtual tables have to be dropped before this
  // open.
  ASSERT_OK(engine_->OpenTable("people", TableOptions(), &t));
  CheckReport report;
  ASSERT_OK(t->Check(&report));
  EXPECT_TRUE(report.clean()) << (report.fault_count() ? report.fault(0) : "");
}

TEST_F(WriteTest, AStatementThatFailsChangesNothing) {
  const std::string dbf = path("people.dbf"), obx = path("PEOPLE.OBX");
  // One string stands for all visible rows. A record with a NULL AGE makes its term NULL, which
  // group_concat leaves out, here and in the later comparisons alike.
  const std::string before = bytes(dbf), visible = db_.one("SELECT group_concat(rowid || LAST || AGE) FROM p");
  std::string err;
  // AGE is N3: the first record over 9 fails after others were written.
  EXPECT_EQ(db_.exec("UPDATE p SET AGE = AGE * 100", &err), SQLITE_CONSTRAINT);
  // An AGE of 9 becomes 900 and still fits three digits; 10 becomes 1000 and does not.
  EXPECT_NE(err.find("does not fit field AGE"), std::string::npos) << err;
  EXPECT_EQ(bytes(dbf), before);
  // The condition holds for every record, as three characters cannot hold less than -99. The rows
  // must come back with the same values and in the same order as without a condition.
  EXPECT_EQ(db_.one("SELECT group_concat(rowid || LAST || AGE) FROM p WHERE AGE >= -100 OR AGE IS NULL"), visible);

  // In a transaction: ROLLBACK TO undoes what followed the savepoint,
  // ROLLBACK the rest.
  ASSERT_EQ(db_.exec("BEGIN; UPDATE p SET LAST = 'Zz' WHERE rowid = 1; SAVEPOINT a; DELETE FROM p WHERE rowid < 10;"
                     "UPDATE p SET AGE = 1; ROLLBACK TO a;", &err), SQLITE_OK) << err;
  // The change to record 1 came before the savepoint and survives ROLLBACK TO; the delete of
  // records 1 to 9 came after it, so all nine are back.
  EXPECT_EQ(db_.one("SELECT LAST FROM p WHERE rowid = 1"), "Zz");
  EXPECT_EQ(db_.one("SELECT count(*) FROM p WHERE rowid < 10"), "9");
  ASSERT_EQ(db_.exec("ROLLBACK", &err), SQLITE_OK) << err;
  EXPECT_EQ(bytes(dbf), before);

  // Appended records cannot leave the file: undone, they stay deleted.
  EXPECT_EQ(db_.exec("INSERT INTO p(LAST, AGE) VALUES ('A', 1), ('B', 2), ('C', 'x')", &err), SQLITE_CONSTRAINT);
  EXPECT_EQ(db_.one("SELECT group_concat(rowid || LAST || AGE) FROM p"), visible);
  ASSERT_EQ(db_.exec("CREATE VIRTUAL TABLE temp.d USING orb(" + lit(path("people.dbf")) + ", shared=1, deleted=1)"), SQLITE_OK);
  // A and B were appended as 61 and 62 before 'x' was refused as a number; undone, both carry the
  // deleted mark 1. The third row left no record.
  EXPECT_EQ(db_.one("SELECT group_concat(LAST || _deleted) FROM d WHERE rowid > 60"), "A1,B1");
}

// Runs `child` in a forked process; its exit code is the result.
pid_t spawn(const std::function<int()>& child) {
  const pid_t pid = fork();
  // _exit ends the child without running the exit handlers or flushing the stdio buffers it
  // inherited from the test program. Objects local to `child` are already destroyed by then.
  if (pid == 0) _exit(child());
  return pid;
}

// Gives the child's exit code, or -1 when a signal ended it, a value no exit code (0 to 255) can
// equal.
int waitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A one-way channel for single letters. It must be made before the fork, so that both processes
// hold the same two descriptors; talking both ways takes two of them.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void send(char c) { EXPECT_EQ(::write(fd[1], &c, 1), 1); }
  char receive() {
    char c = 0;
    // 0 stands for "nothing read" and equals none of the letters the tests send, so the comparison
    // at the caller fails.
    return ::read(fd[0], &c, 1) == 1 ? c : 0;
  }
};

TEST_F(WriteTest, AnotherProcessSeesTheWritesAndIsSeen) {
  Pipe toChild, toParent;
  const std::string dir = dir_.path().string();
  // The child cannot report through gtest assertions to the parent, so each step that fails
  // returns its own code, 10 to 19, which waitFor hands to the final check. The letters run in
  // order: 'r' table open, 'w' parent has written, 'd' child has written and locked, 'q' child may
  // end.
  const pid_t pid = spawn([&] {
    std::unique_ptr<Engine> e;
    EngineOptions o;
    o.directory = dir;
    if (!Engine::Open(o, &e).ok()) return 10;
    std::unique_ptr<Table> t;
    TableOptions shared;
    shared.shared = true;
    if (!e->OpenTable("people", shared, &t).ok()) return 11;
    // Sent only once the table is open, so the parent's writes come after the open and the child
    // must notice them on a table it already holds.
    toParent.send('r');
    if (toChild.receive() != 'w') return 12;
    // The parent's UPDATE, INSERT and DELETE, through the record and the tag.
    Record r;
    std::int64_t age = 0;
    if (!t->Get(1, &r).ok() || !r.GetInteger("AGE", &age).ok() || age != 77) return 13;
    if (!t->Seek("AGE", Datum::Integer(77), SeekMode::kFirst, &r).ok() || r.recno() != 1) return 14;
    std::uint32_t count = 0;
    // 60 records plus the inserted one make 61; the deleted record 2 still counts, and Get still
    // returns it with its mark.
    if (!t->RecordCount(&count).ok() || count != 61) return 15;
    if (!t->Get(2, &r).ok() || !r.deleted()) return 16;
    // Its own write, and a lock it keeps.
    if (!t->Replace(3, Record().Set("AGE", Datum::Integer(55))).ok()) return 17;
    // Declared at the level of the whole lambda so that the lock outlives the message 'd' and
    // lasts until the child returns after 'q'.
    RecordLock lock;
    if (!t->LockRecord(4, 0, &lock).ok()) return 18;
    toParent.send('d');
    if (toChild.receive() != 'q') return 19;
    return 0;
  });
  ASSERT_EQ(toParent.receive(), 'r');
  std::string err;
  ASSERT_EQ(db_.exec("UPDATE p SET AGE = 77 WHERE rowid = 1; INSERT INTO p(LAST) VALUES ('Child');"
                     "DELETE FROM p WHERE rowid = 2", &err), SQLITE_OK) << err;
  toChild.send('w');
  ASSERT_EQ(toParent.receive(), 'd');
  EXPECT_EQ(db_.one("SELECT AGE FROM p WHERE rowid = 3"), "55");
  // AGE + 0 is an expression, which SQLite cannot pass to the module as a constraint on the
  // column, so that side tests every row itself. The plain AGE = 55 must give the same rowids in
  // the same order after the child's write.
  EXPECT_EQ(db_.one("SELECT group_concat(rowid) FROM p WHERE AGE = 55"),
            db_.one("SELECT group_concat(rowid) FROM (SELECT rowid FROM p WHERE AGE + 0 = 55 ORDER BY rowid)"));
  EXPECT_NE(db_.one("SELECT group_concat(rowid) FROM p WHERE AGE = 55").find("3"), std::string::npos);
  // Record 4 is the other's: the statement waits, is refused and leaves
  // record 3 (written before it) as it was.
  ASSERT_EQ(db_.exec("DROP TABLE p; CREATE VIRTUAL TABLE temp.p USING orb(" + lit(path("people.dbf")) +
                     ", shared=1, timeout=50)"), SQLITE_OK);
  EXPECT_EQ(db_.exec("UPDATE p SET AGE = 2 WHERE rowid IN (3, 4)", &err), SQLITE_BUSY);
  EXPECT_NE(err.find("record 4"), std::string::npos) << err;
  EXPECT_EQ(db_.one("SELECT AGE FROM p WHERE rowid = 3"), "55");
  // The child waits for this letter while it holds the lock, so waiting for its exit first would
  // block both processes.
  toChild.send('q');
  EXPECT_EQ(waitFor(pid), 0);
}

TEST_F(WriteTest, BadInputsAreRefusedInWords) {
  const std::string p = lit(path("people.dbf"));
  // A holder of the whole table, for the case that needs one.
  auto exclusiveHolder = [&](Pipe& ready, Pipe& done) {
    const std::string dir = dir_.path().string();
    return spawn([&, dir] {
      std::unique_ptr<Engine> e;
      EngineOptions o;
      o.directory = dir;
      std::unique_ptr<Table> t;
      if (!Engine::Open(o, &e).ok() || !e->OpenTable("people", TableOptions(), &t).ok()) {
        // A failed open is reported too, so the parent, which is blocked on this pipe, gets a
        // letter other than 'r' and stops the test.
        ready.send('f');
        return 1;
      }
      ready.send('r');
      // Keeps the engine and table open until the parent has run its statement; both are closed as
      // the lambda returns.
      done.receive();
      return 0;
    });
  };
  // Each case gives the statement, the result code it must end with and a fragment its error text
  // must contain. A CREATE that is refused ends in SQLITE_ERROR, a value or rowid that is refused
  // in SQLITE_CONSTRAINT.
  const struct {
    const char* what;
    std::string sql;
    int rc;
    const char* message;
  } cases[] = {
      {"missing table", "CREATE VIRTUAL TABLE temp.x USING orb(" + lit(path("nothere.dbf")) + ")", SQLITE_ERROR, "NOTHERE"},
      {"no path", "CREATE VIRTUAL TABLE temp.x USING orb(shared=1)", SQLITE_ERROR, "no table named"},
      {"unknown argument", "CREATE VIRTUAL TABLE temp.x USING orb(" + p + ", colour=1)", SQLITE_ERROR, "unknown argument 'colour'"},
      {"bad flag", "CREATE VIRTUAL TABLE temp.x USING orb(" + p + ", shared=maybe)", SQLITE_ERROR, "shared cannot be 'maybe'"},
      {"text for a number", "INSERT INTO p(AGE) VALUES ('abc')", SQLITE_CONSTRAINT, "field AGE takes a number; 'abc' given"},
      {"no such day", "INSERT INTO p(BORN) VALUES ('2021-02-30')", SQLITE_CONSTRAINT, "field BORN takes a date"},
      {"a date as a number", "UPDATE p SET BORN = 20210101 WHERE rowid = 1", SQLITE_CONSTRAINT, "field BORN takes a date"},
      {"too wide", "INSERT INTO p(LAST) VALUES ('Featherstonehaugh')", SQLITE_CONSTRAINT, "LAST"},
      {"number too wide", "UPDATE p SET AGE = 1000 WHERE rowid = 1", SQLITE_CONSTRAINT, "does not fit field AGE"},
      {"logical", "UPDATE p SET ACTIVE = 5 WHERE rowid = 1", SQLITE_CONSTRAINT, "field ACTIVE takes a logical"},
      {"blob for text", "UPDATE p SET LAST = x'00ff' WHERE rowid = 1", SQLITE_CONSTRAINT, "field LAST takes text"},
      {"new rowid", "UPDATE p SET rowid = 999 WHERE rowid = 1", SQLITE_CONSTRAINT, "cannot change"},
      {"chosen rowid", "INSERT INTO p(rowid, LAST) VALUES (999, 'x')", SQLITE_CONSTRAINT, "given by the table"},
      {"read-only", "CREATE VIRTUAL TABLE temp.r USING orb(" + p + ", shared=1, readonly=1); DELETE FROM r",
       SQLITE_READONLY, "read-only"},
      {"held exclusive", "CREATE VIRTUAL TABLE temp.x USING orb(" + p + ")", SQLITE_ERROR, "PEOPLE"},
      {"damaged index", "CREATE VIRTUAL TABLE temp.x USING orb(" + lit(path("damaged.dbf")) + ")", SQLITE_ERROR, "DAMAGED"},
  };
  // The damaged table: a copy whose index file has a torn header.
  {
    std::ofstream(path("DAMAGED.DBF"), std::ios::binary) << bytes(path("PEOPLE.DBF"));
    std::ofstream(path("DAMAGED.OBT"), std::ios::binary) << bytes(path("PEOPLE.OBT"));
    std::string obx = bytes(path("PEOPLE.OBX"));
    // Only the first 64 bytes, or fewer in a shorter file, are overwritten. The length and the
    // rest stay, and the table and memo copies are untouched, so the refusal has to come from the
    // index header.
    for (std::size_t i = 0; i < 64 && i < obx.size(); ++i) obx[i] = static_cast<char>(0xEE);
    std::ofstream(path("DAMAGED.OBX"), std::ios::binary) << obx;
  }
  const std::string rows = db_.one("SELECT group_concat(rowid || LAST || AGE || BORN || ACTIVE) FROM p");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe ready, done;
    pid_t holder = -1;
    if (std::string(c.what) == "held exclusive") {
      // p holds the table open as shared, which would keep the child from opening it for itself
      // alone.
      ASSERT_EQ(db_.exec("DROP TABLE p"), SQLITE_OK);
      holder = exclusiveHolder(ready, done);
      // The statement may run only after the holder has the table; started earlier, it could open
      // the table first.
      ASSERT_EQ(ready.receive(), 'r');
    }
    std::string err;
    EXPECT_EQ(db_.exec(c.sql, &err), c.rc) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Only the read-only case creates r; IF EXISTS lets the same line follow every case.
    ASSERT_EQ(db_.exec("DROP TABLE IF EXISTS temp.r"), SQLITE_OK);
    if (holder > 0) {
      done.send('q');
      // The holder must be gone before p is made again, and p is needed for the row check below
      // and for the case that follows.
      EXPECT_EQ(waitFor(holder), 0);
      ASSERT_EQ(db_.exec("CREATE VIRTUAL TABLE temp.p USING orb(" + p + ", shared=1)"), SQLITE_OK);
    }
    EXPECT_EQ(db_.one("SELECT group_concat(rowid || LAST || AGE || BORN || ACTIVE) FROM p"), rows);
  }
}

}  // namespace
}  // namespace orb::test
