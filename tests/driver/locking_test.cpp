// Locks: the record-lock list of one area, and real processes sharing one
// table (fork): appends, record and file locks, exclusive opens, retries.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "driver/dbf_format.h"
#include "driver_fixture.h"

namespace orb::test {
namespace {

using DbfLocking = DriverTest;

// Runs body in a child process; its result is the exit code.
pid_t spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
    }
    ::_exit(rc);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// A one-byte signal between processes.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void send() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
  void wait() {
    char c;
    EXPECT_EQ(::read(fd[0], &c, 1), 1);
  }
  int fd[2];
};

TEST_F(DbfLocking, RecordLockListOfOneArea) {
  makeSample("L", 8);
  ASSERT_EQ(db::useArea("OBDBF", "L", "", true), 0);
  EXPECT_TRUE(db::dbRLock(5));
  EXPECT_TRUE(db::dbRLock(5));
  EXPECT_EQ(db::dbRLockList(), (std::vector<std::uint32_t>{5}));
  ASSERT_EQ(db::dbUnlock(), 0);
  EXPECT_TRUE(db::dbRLock(3));
  EXPECT_TRUE(db::dbRLock(4));
  db::goTo(3);
  EXPECT_TRUE(db::rlock());  // already held: nothing released
  EXPECT_EQ(db::dbRLockList(), (std::vector<std::uint32_t>{3, 4}));
  db::goTo(7);
  EXPECT_TRUE(db::rlock());
  EXPECT_EQ(db::dbRLockList(), (std::vector<std::uint32_t>{7}));
  ASSERT_EQ(db::dbUnlock(6), 0);  // not held: nothing changes
  EXPECT_EQ(db::dbRLockList(), (std::vector<std::uint32_t>{7}));
  EXPECT_TRUE(db::flock());
  EXPECT_TRUE(db::dbRLockList().empty());
  ASSERT_EQ(db::fieldPut(1, Value::string("ANY")), 0);  // the file lock covers every record
  ASSERT_EQ(db::dbUnlock(2), 0);  // an empty list: the file lock goes
  db::goTo(1);
  EXPECT_NE(db::fieldPut(1, Value::string("NO")), 0);
  // The record the last append locked moves into the list without a second lock.
  ASSERT_EQ(db::append(), 0);
  EXPECT_TRUE(db::rlock());
  EXPECT_EQ(db::dbRLockList(), (std::vector<std::uint32_t>{9}));
  ASSERT_EQ(db::dbUnlock(), 0);
  EXPECT_TRUE(db::dbRLockList().empty());
  db::closeArea();
  // Exclusive: every lock is granted and nothing is listed.
  ASSERT_EQ(db::useArea("OBDBF", "L"), 0);
  EXPECT_TRUE(db::dbRLock(2));
  EXPECT_TRUE(db::flock());
  EXPECT_TRUE(db::dbRLockList().empty());
}

// RLOCK() in a related child area locks the record the relation moves the
// child to, not the one it stood on before the parent moved.
TEST_F(DbfLocking, RecordLockInARelatedChildFollowsTheRelation) {
  makeSample("PARENT", 3);
  makeSample("CHILD", 10);
  db::select(1);
  ASSERT_EQ(db::useArea("OBDBF", "PARENT", "", true), 0);
  db::select(2);
  ASSERT_EQ(db::useArea("OBDBF", "CHILD", "", true), 0);
  db::select(1);
  ASSERT_EQ(db::setRelation("CHILD", "RECNO()*2"), 0);
  for (std::uint32_t parentRecord : {1u, 3u}) {
    db::select(1);
    ASSERT_EQ(db::goTo(parentRecord), 0);
    db::select(2);
    EXPECT_TRUE(db::rlock());
    EXPECT_EQ(db::dbRLockList(), (std::vector<std::uint32_t>{parentRecord * 2}));
    EXPECT_EQ(db::recno(), parentRecord * 2);
    ASSERT_EQ(db::fieldPut(1, Value::string("LOCKED")), 0);  // its own lock covers it
  }
  db::closeAll();
}

TEST_F(DbfLocking, FourProcessesAppendTwoThousandRecordsEach) {
  makeSample("SHARE", 0);
  std::vector<pid_t> kids;
  for (int k = 1; k <= 4; ++k) {
    kids.push_back(spawn([k] {
      if (db::useArea("OBDBF", "SHARE", "", true) != 0) return 1;
      for (int i = 1; i <= 2000; ++i) {
        if (db::append() != 0) return 2;
        if (db::fieldPut(1, Value::string("P" + std::to_string(k))) != 0) return 3;
        if (db::fieldPut(2, Value::number(i, 8, 2)) != 0) return 4;
      }
      return db::closeArea() == 0 ? 0 : 5;
    }));
  }
  for (pid_t p : kids) EXPECT_EQ(waitFor(p), 0);
  const auto b = bytes("SHARE.DBF");
  EXPECT_EQ(driver::getU32(&b[4]), 8000u);
  EXPECT_EQ(b.size(), 130u + 8000u * 27u + 1u);
  ASSERT_EQ(db::useArea("OBDBF", "SHARE"), 0);
  EXPECT_EQ(db::reccount(), 8000u);
  std::set<std::pair<std::string, int>> seen;
  for (db::goTop(); !db::eof(); db::skip())
    seen.insert({db::fieldGet(1).asString(), static_cast<int>(db::fieldGet(2).asDouble())});
  EXPECT_EQ(seen.size(), 8000u);
  for (int k = 1; k <= 4; ++k)
    for (int i : {1, 1000, 2000}) EXPECT_TRUE(seen.count({"P" + std::to_string(k) + "        ", i})) << k << " " << i;
}

TEST_F(DbfLocking, LocksExcludeOtherProcesses) {
  makeSample("X", 5);
  ASSERT_EQ(db::useArea("OBDBF", "X", "", true), 0);
  Pipe toChild, toParent;
  db::goTo(2);
  ASSERT_TRUE(db::rlock());
  const pid_t kid = spawn([&] {
    db::select(2);
    if (db::useArea("OBDBF", "X", "Y", true) != 0) return 1;
    db::goTo(2);
    if (db::rlock()) return 2;              // held by the parent
    if (db::flock()) return 3;              // a record lock blocks the file lock
    db::goTo(3);
    if (!db::rlock()) return 4;             // another record is free
    db::dbUnlock();
    db::select(3);
    if (db::useArea("OBDBF", "X", "Z") == 0) return 5;  // no exclusive open while shared
    db::select(2);
    toParent.send();
    toChild.wait();                         // the parent now holds the file lock
    db::goTo(4);
    if (db::rlock()) return 6;
    toParent.send();
    toChild.wait();                         // the parent closed: the table is free
    db::goTo(4);
    if (!db::rlock()) return 7;
    return 0;
  });
  toParent.wait();
  EXPECT_TRUE(db::flock());
  toChild.send();
  toParent.wait();
  db::closeArea();
  toChild.send();
  EXPECT_EQ(waitFor(kid), 0);
}

TEST_F(DbfLocking, GoToReachesARecordAnotherProcessAppended) {
  makeSample("G", 3);
  ASSERT_EQ(db::useArea("OBDBF", "G", "", true), 0);
  EXPECT_EQ(db::reccount(), 3u);
  const pid_t kid = spawn([] {
    db::select(2);
    if (db::useArea("OBDBF", "G", "H", true) != 0) return 1;
    if (db::append() != 0 || db::fieldPut(1, Value::string("FOREIGN")) != 0) return 2;
    return static_cast<int>(db::closeArea());
  });
  ASSERT_EQ(waitFor(kid), 0);
  ASSERT_EQ(db::goTo(4), 0);
  EXPECT_EQ(db::recno(), 4u);
  EXPECT_FALSE(db::eof());
  EXPECT_EQ(db::fieldGet(1).asString(), "FOREIGN   ");
}

TEST_F(DbfLocking, RetriedAppendSucceedsOnceTheLockFrees) {
  makeSample("RT", 2);
  Pipe ready;
  const pid_t kid = spawn([&] {
    if (db::useArea("OBDBF", "RT", "", true) != 0) return 1;
    if (!db::flock()) return 2;
    ready.send();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return static_cast<int>(db::closeArea());
  });
  ready.wait();
  ASSERT_EQ(db::useArea("OBDBF", "RT", "", true), 0);
  setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
    errors.push_back(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 1;
  });
  ASSERT_EQ(db::append(), 0);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().subCode, 1024);
  EXPECT_EQ(errors.front().genCode, 40);
  EXPECT_EQ(errors.front().flags, 5);
  EXPECT_EQ(errors.front().tries, 1);
  EXPECT_EQ(errors.back().tries, errors.size());
  EXPECT_EQ(db::recno(), 3u);
  EXPECT_EQ(waitFor(kid), 0);
  ASSERT_EQ(db::closeArea(), 0);
}

}  // namespace
}  // namespace orb::test
