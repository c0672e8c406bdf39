// ORBOBX over OBDBF: INDEX ON, navigation through the order, key upkeep on
// edits and appends, order management, and several processes editing and
// appending one shared table with three open tags under file and record
// locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/api/api.h"
#include "host/rdd/areas.h"
#include "host/core/error.h"
#include "host/core/settings.h"
#include "index/orbobx/orbobx.h"
#include "orbobx_fixture.h"

namespace orb {
namespace {

class OrbobxTest : public test::IndexDriverTest {
 protected:
  void SetUp() override {
    IndexDriverTest::SetUp();
    ASSERT_EQ(db::createTable("PEOPLE", {db::field("LAST", 'C', 12), db::field("FIRST", 'C', 8),
                                         db::field("AGE", 'N', 3), db::field("MARRIED", 'L')},
                              "ORBOBX"),
              0);
    ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  }
  void add(const std::string& last, const std::string& first, int age, bool married) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("LAST", Value::string(last)), 0);
    ASSERT_EQ(db::fieldPut("FIRST", Value::string(first)), 0);
    ASSERT_EQ(db::fieldPut("AGE", Value::number(age, 3)), 0);
    ASSERT_EQ(db::fieldPut("MARRIED", Value::logical(married)), 0);
  }
};

TEST_F(OrbobxTest, IndexOnSeekSkipAndUpkeep) {
  const char* names[] = {"SMITH", "JONES", "SMART", "ADAMS", "SMITH", "BAKER", "ZED", "JONES"};
  for (int i = 0; i < 8; ++i) add(names[i], "X", 20 + i, i % 2);
  ASSERT_EQ(db::ordCreate("", "LAST", "last"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE", false, "MARRIED"), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{4, 6, 2, 8, 3, 1, 5, 7}));
  EXPECT_EQ(walk(-1), (std::vector<std::uint32_t>{7, 5, 1, 3, 8, 2, 6, 4}));
  EXPECT_TRUE(db::seek(Value::string("SM")));  // partial: first key starting SM
  EXPECT_EQ(db::recno(), 3u);
  EXPECT_TRUE(db::seek(Value::string("SMITH")));
  EXPECT_EQ(db::recno(), 1u);
  EXPECT_FALSE(db::seek(Value::string("SMO"), true));  // soft: lands on the greater key
  EXPECT_EQ(db::recno(), 7u);
  EXPECT_FALSE(db::seek(Value::string("ZZZ"), true));
  EXPECT_TRUE(db::eof());
  EXPECT_EQ(db::skip(-1), 0);  // from end of file to the last key
  EXPECT_EQ(db::recno(), 7u);
  // Edits move keys; a FOR condition that turns false removes the key.
  ASSERT_EQ(db::goTo(7), 0);
  ASSERT_EQ(db::fieldPut("LAST", Value::string("AARON")), 0);
  ASSERT_EQ(db::goTo(2), 0);
  ASSERT_EQ(db::fieldPut("MARRIED", Value::logical(false)), 0);
  ASSERT_EQ(db::goTop(), 0);
  EXPECT_EQ(db::recno(), 7u);
  ASSERT_EQ(db::ordSetFocus(Value::string("AGE")), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{4, 6, 8}));
  expectClean();
  EXPECT_EQ(db::orderInfo(2, Value::string("LAST")).asString(), "LAST");
  EXPECT_EQ(db::orderInfo(1).asString(), "MARRIED");
  EXPECT_EQ(db::orderInfo(8).asString(), ".OBX");
  // REINDEX gives the same keys.
  ASSERT_EQ(db::ordListRebuild(), 0);
  expectClean();
}

TEST_F(OrbobxTest, StructuralIndexOpensWithTheTable) {
  for (int i = 0; i < 300; ++i) add("N" + std::to_string(i * 7919 % 300), "F", i % 90, i % 3 == 0);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  EXPECT_EQ(orbobx::normaliseExpression("obchar(  10 )  +  last + 'a  b'"), "OBCHAR( 10 ) + LAST + 'a  b'");
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::orderInfo(5, Value::integer(1)).asString(), "LAST");
  EXPECT_EQ(db::orderInfo(3).asInteger(), 0);  // natural order in force
  db::goTop();
  EXPECT_EQ(db::recno(), 1u);
  ASSERT_EQ(db::ordListClear(), 0);
  EXPECT_EQ(db::orderInfo(5, Value::integer(1)).asString(), "LAST");  // kept
  // A second file: its numbers follow the structural index's.
  ASSERT_EQ(db::ordCreate("OTHER", "", "FIRST", false), 0);
  auto* a = db::currentWorkArea();
  EXPECT_GE(a->orderCount, 2);
  EXPECT_EQ(db::orderInfo(7).asString(), "OTHER.OBX");
  expectClean();
  // Destroying the only tag of a file deletes it.
  ASSERT_EQ(db::ordDestroy(Value::string("OTHER")), 0);
  EXPECT_FALSE(fileio::exists("OTHER.OBX"));
}

// SEEK with an empty text matches the first key; SET DELETED hides a deleted
// record the seek found; a value that makes no key is a data type error;
// SET INDEX TO the structural file's own name finds it open.
TEST_F(OrbobxTest, SeekEdgesAndTheStructuralFileAddedByName) {
  for (const char* name : {"BROWN", "DAVIS", "ADAMS"}) add(name, "A", 1, false);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  EXPECT_TRUE(db::seek(Value::string("")));
  EXPECT_EQ(db::recno(), 3u);
  ASSERT_EQ(db::deleteRecord(), 0);
  settings().deleted = true;
  struct Case {
    const char* key;
    bool soft, found, eof;
    std::uint32_t record;
  };
  for (const Case& c : {Case{"ADAMS", false, false, true, 4}, Case{"ADAMS", true, false, false, 1},
                        Case{"", false, true, false, 1}, Case{"BROWN", false, true, false, 1}}) {
    SCOPED_TRACE(std::string(c.key) + (c.soft ? " soft" : ""));
    EXPECT_EQ(db::seek(Value::string(c.key), c.soft), c.found);
    EXPECT_EQ(db::eof(), c.eof);
    EXPECT_EQ(db::recno(), c.record);
  }
  settings().deleted = false;
  errors.clear();
  ErrCode status = 0;
  EXPECT_FALSE(db::seek(Value(), false, false, &status));
  EXPECT_NE(status, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, 1020);
  errors.clear();
  EXPECT_EQ(db::ordListAdd("PEOPLE"), 0);
  EXPECT_EQ(db::ordListAdd("PEOPLE.OBX"), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(db::orderInfo(5, Value::integer(2)).asString(), "");  // not opened a second time
}

// Keys and key texts a tag cannot hold are refused when the tag is made,
// with the reason, and a key no leaf entry can hold (bytes 0xFF take two
// each) refuses the record write instead of breaking the tree.
TEST_F(OrbobxTest, KeysAndTextsTheFileCannotHoldAreRefused) {
  add("BROWN", "A", 1, false);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  struct Case {
    const char* tag;
    std::string key;
    const char* reason;
  };
  const std::string longText = "LEFT(LAST + \"" + std::string(260, 'x') + "\", 10)";
  for (const Case& c : {Case{"WIDE", "REPLICATE(LAST, 21)", "Key does not fit an index page"},
                        Case{"LONGTEXT", longText, "Key expression too long"}}) {
    SCOPED_TRACE(c.tag);
    errors.clear();
    EXPECT_NE(db::ordCreate("", c.tag, c.key), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subCode, 1026);
    EXPECT_EQ(errors[0].description, c.reason);
  }
  EXPECT_EQ(db::ordCreate("", "LONGEST", "REPLICATE(LAST, 20) + LEFT(LAST, 10)"), 0);  // 250 bytes
  // The file still opens whole.
  db::closeAll();
  errors.clear();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(db::orderInfo(5, Value::integer(2)).asString(), "LONGEST");

  // A 250-byte key of alternating 0xFF bytes packs to about 380 bytes.
  std::vector<int> fatal;
  auto previous = setFatalHook([&](int n) { fatal.push_back(n); });
  std::string ff;
  for (int i = 0; i < 6; ++i) ff += "\xFF" + std::string(1, static_cast<char>('a' + i));
  errors.clear();
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("LAST", Value::string(ff)), 0);
  EXPECT_NE(db::commit(), 0);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].description, "Key does not fit an index page");
  EXPECT_EQ(errors[0].fileName, "LONGEST");
  ASSERT_EQ(db::fieldPut("LAST", Value::string("CLARK")), 0);  // a storable key: the write goes through
  EXPECT_EQ(db::commit(), 0);
  EXPECT_TRUE(fatal.empty());
  expectClean();
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
  EXPECT_TRUE(db::seek(Value::string("CLARK")));
  setFatalHook(previous);
  // Building a tag over such a key fails with the reason, not silently.
  db::closeAll();
  ASSERT_EQ(db::createTable("RAW", {db::field("NAME", 'C', 12)}), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "RAW"), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut("NAME", Value::string(ff)), 0);
  errors.clear();
  EXPECT_NE(db::ordCreate("", "NAME", "REPLICATE(NAME, 20)"), 0);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].description, "Key does not fit an index page");
  EXPECT_FALSE(fileio::exists("RAW.OBX"));
}

// Makes every write to a file handle fail until restored, keeping the open
// file (and the locks it holds) behind a second descriptor.
class WritesRefused {
 public:
  WritesRefused(int fd, const std::string& path) : fd_(fd), saved_(::dup(fd)) {
    const int ro = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(ro, 0);
    EXPECT_EQ(::dup2(ro, fd_), fd_);
    ::close(ro);
  }
  ~WritesRefused() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_, saved_;
};

// A record write that fails leaves the record hot and is tried again by the
// next write-back; the keys it already put into the tags are not put in
// again: no second key for an appended record, and an edited record's old
// key is not looked for a second time.
TEST_F(OrbobxTest, RetriedRecordWriteUpdatesTheKeysOnce) {
  for (const char* name : {"BROWN", "DAVIS"}) add(name, "A", 1, false);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE", false, "MARRIED"), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  std::vector<int> fatal;
  auto previous = setFatalHook([&](int n) { fatal.push_back(n); });
  const int fd = db::currentWorkArea()->tableHandle;
  struct Step {
    bool append;
    std::uint32_t record;
    const char* last;
  };
  for (const Step& step : {Step{true, 3, "CLARK"}, Step{false, 1, "ADAMS"}, Step{false, 3, "EVANS"}}) {
    SCOPED_TRACE(step.last);
    if (step.append) ASSERT_EQ(db::append(), 0);
    else ASSERT_TRUE(db::goTo(step.record) == 0 && db::rlock());
    ASSERT_EQ(db::fieldPut("LAST", Value::string(step.last)), 0);
    ASSERT_EQ(db::fieldPut("MARRIED", Value::logical(true)), 0);
    {
      WritesRefused refused(fd, path("PEOPLE.DBF"));
      EXPECT_NE(db::commit(), 0);
    }
    EXPECT_EQ(db::commit(), 0);
    EXPECT_TRUE(fatal.empty());
    db::dbUnlock();
    expectClean();
  }
  setFatalHook(previous);
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{1, 2, 3}));  // ADAMS, DAVIS, EVANS
  ASSERT_EQ(db::ordSetFocus(Value::string("AGE")), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{3, 1}));  // AGE 0 (left blank), then 1
}

// Several processes append to one shared table with three tags and change
// keys of their own earlier records, in turn under FLOCK() (whole rounds of
// append and edit) and under RLOCK(). Each process checks its changed keys
// at once through a tag; at the end every tag holds exactly the keys of the
// table and every process's records. A file lock does not excuse the index
// lock: without the change counter reloaded and bumped, the processes'
// cached pages disagree and keys go out of order.
TEST_F(OrbobxTest, ProcessesEditAndAppendUnderThreeTags) {
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  ASSERT_EQ(db::ordCreate("", "BOTH", "LAST+FIRST"), 0);
  db::closeAll();
  const int kProcs = 4, kEach = 120;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      int bad = 0;
      if (db::useArea("ORBOBX", "PEOPLE", "", true) != 0) _exit(3);
      std::vector<std::uint32_t> mine;
      auto tag = [](int p, int i) { return "P" + std::to_string(p) + "_" + std::to_string(1000 + i); };
      // A lock or an append refused while another process holds the file
      // lock (or a record lock, for FLOCK) is asked for again, as a user
      // would.
      auto until = [](auto take) {
        for (int tries = 0; tries < 1000000; ++tries) {
          if (take()) return true;
          usleep(50);
        }
        return false;
      };
      for (int i = 0; i < kEach; ++i) {
        const bool underFileLock = (i / 3 + p) % 2 == 0;
        if (underFileLock && !until(db::flock)) { bad++; continue; }
        if (!until([] { return db::append() == 0; })) { bad++; continue; }
        db::fieldPut("LAST", Value::string(tag(p, i)));
        db::fieldPut("FIRST", Value::string("A"));
        db::fieldPut("AGE", Value::number(i % 50, 3));
        if (db::commit() != 0) bad++;
        mine.push_back(db::recno());
        if (i % 3 == 2) {
          // Change the keys of an earlier own record.
          const std::uint32_t r = mine[(i * 7) % mine.size()];
          std::string last = tag(p, i) + "E";
          if (db::goTo(r) != 0 || !(underFileLock || until(db::rlock))) { bad++; continue; }
          db::fieldPut("LAST", Value::string(last));
          db::fieldPut("FIRST", Value::string("E"));
          db::fieldPut("AGE", Value::number(100 + i % 50, 3));
          if (db::commit() != 0) bad++;
          db::ordSetFocus(Value::string("LAST"));
          if (!db::seek(Value::string(last)) || db::recno() != r) bad++;
          db::ordSetFocus(Value::string("BOTH"));
          if (!db::seek(Value::string(last)) || db::recno() != r) bad++;
          db::ordSetFocus(Value::integer(0));
        }
        db::dbUnlock();
      }
      db::dbUnlock();
      db::closeAll();
      _exit(bad ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  }
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::reccount(), static_cast<std::uint32_t>(kProcs * kEach));
  expectClean();
  int edited = 0;
  for (const char* t : {"LAST", "AGE", "BOTH"}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(db::ordSetFocus(Value::string(t)), 0);
    std::vector<int> perProcess(kProcs);
    for (std::uint32_t r : walk()) {
      ASSERT_EQ(db::goTo(r), 0);
      std::string last = db::fieldGet("LAST").asString();
      int p = last[1] - '0';
      ASSERT_TRUE(last[0] == 'P' && p >= 0 && p < kProcs) << last;
      perProcess[p]++;
      if (std::string(t) == "LAST") edited += db::fieldGet("FIRST").asString()[0] == 'E';
    }
    EXPECT_EQ(perProcess, std::vector<int>(kProcs, kEach));
  }
  EXPECT_GT(edited, kProcs * 10);
}

// A process that holds a position in a tag sees the key another process
// added in between once the change counter has moved.
TEST_F(OrbobxTest, HeldPositionSeesAnotherProcessesNewKey) {
  add("BROWN", "A", 1, false);
  add("DAVIS", "A", 2, false);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  db::closeAll();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    close(go[1]);
    if (read(go[0], &c, 1) != 1) _exit(2);
    if (db::useArea("ORBOBX", "PEOPLE", "", true) != 0 || db::append() != 0) _exit(3);
    db::fieldPut("LAST", Value::string("CLARK"));
    db::commit();
    db::closeAll();
    _exit(0);
  }
  close(go[0]);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
  ASSERT_TRUE(db::seek(Value::string("BROWN")));
  ASSERT_EQ(db::skip(1), 0);  // DAVIS: its page is cached now
  ASSERT_EQ(db::recno(), 2u);
  ASSERT_EQ(db::skip(-1), 0);
  ASSERT_EQ(db::recno(), 1u);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_EQ(db::skip(1), 0);
  EXPECT_EQ(db::recno(), 3u);  // CLARK, between the two
  ASSERT_EQ(db::skip(1), 0);
  EXPECT_EQ(db::recno(), 2u);
  ASSERT_EQ(db::skip(-2), 0);
  EXPECT_EQ(db::recno(), 1u);
}


// A second process over the same files: `before` runs in it at once and
// the parent waits for it; `after` runs when the parent calls go(). The
// child's exit code is the first nonzero result, or 0.
class Peer {
 public:
  Peer(int (*before)(), int (*after)()) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char c;
      close(ready[0]);
      close(go[1]);
      int rc = before();
      if (write(ready[1], "r", 1) != 1) _exit(2);
      if (rc == 0 && read(go[0], &c, 1) == 1) rc = after();
      db::closeAll();
      _exit(rc);
    }
    close(ready[1]);
    close(go[0]);
    char c;
    if (read(ready[0], &c, 1) != 1) pid_ = -1;
    close(ready[0]);
    go_ = go[1];
  }
  ~Peer() { (void)exitCode(); }
  void go() {
    if (go_ >= 0 && write(go_, "g", 1) != 1) {}
  }
  int exitCode() {
    if (go_ >= 0) close(go_);
    go_ = -1;
    if (pid_ <= 0) return pid_ == 0 ? code_ : -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = 0;
    return code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 100 + st;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  int code_ = 0;
};

int openShared() { return db::useArea("ORBOBX", "PEOPLE", "", true) != 0 ? 3 : 0; }

// Appends BAKER Z 77 and finds it through every tag: 0, or what failed.
int appendAndSeekEveryTag() {
  if (db::append() != 0) return 4;
  db::fieldPut("LAST", Value::string("BAKER"));
  db::fieldPut("FIRST", Value::string("Z"));
  db::fieldPut("AGE", Value::number(77, 3));
  if (db::commit() != 0) return 5;
  const std::uint32_t r = db::recno();
  if (db::ordCount() != 2) return 6;
  if (db::ordSetFocus(Value::string("AGE")) != 0 || !db::seek(Value::number(77, 3)) || db::recno() != r) return 7;
  if (db::ordSetFocus(Value::string("LAST")) != 0 || !db::seek(Value::string("BAKER")) || db::recno() != r) return 8;
  return 0;
}

// INDEX ON in a table opened shared, while another process has it open:
// the new structural file is built (it did not exist yet) and a second tag
// joins it; the other process, which opened the table before the file
// existed, keys its next append into both tags.
TEST_F(OrbobxTest, SharedIndexOnBuildsTheStructuralFile) {
  add("SMITH", "A", 30, false);
  add("ADAMS", "B", 20, false);
  add("JONES", "C", 40, false);
  db::closeAll();
  Peer other(openShared, appendAndSeekEveryTag);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{2, 3, 1}));
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{2, 1, 3}));
  EXPECT_TRUE(fileio::exists("PEOPLE.OBX"));
  EXPECT_FALSE(fileio::exists("PEOPLE.OB~"));
  other.go();
  EXPECT_EQ(other.exitCode(), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  expectClean();
  ASSERT_EQ(db::ordSetFocus(Value::string("LAST")), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{2, 4, 3, 1}));
}

// A process that has the shared table open takes up the tags another
// process added or replaced at its next index lock: its append keys the
// new tag and the replaced one, and it seeks in both by their new keys.
TEST_F(OrbobxTest, OtherProcessTakesUpNewAndReplacedTags) {
  add("SMITH", "A", 30, false);
  add("ADAMS", "B", 20, false);
  ASSERT_EQ(db::ordCreate("", "LAST", "FIRST"), 0);
  db::closeAll();
  Peer other([] { return openShared() || db::ordSetFocus(Value::string("LAST")) || db::goTop() ? 3 : 0; },
             appendAndSeekEveryTag);
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);  // replaced: keyed by LAST now
  other.go();
  EXPECT_EQ(other.exitCode(), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  expectClean();
  ASSERT_EQ(db::ordSetFocus(Value::string("AGE")), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{2, 1, 3}));
}

// A tag destroyed in a shared file leaves the other process's order list
// at its next index lock, and its append keys only the tags that remain;
// the last tag of a shared file is not destroyed (the other process would
// go on with a deleted file).
TEST_F(OrbobxTest, SharedOrderDestroyReachesTheOtherProcess) {
  add("SMITH", "A", 30, false);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  ASSERT_EQ(db::ordCreate("", "FIRST", "FIRST"), 0);
  db::closeAll();
  Peer other([] { return openShared() || db::ordSetFocus(Value::string("AGE")) || db::goTop() ? 3 : 0; }, [] {
    if (db::append() != 0) return 4;
    db::fieldPut("LAST", Value::string("BAKER"));
    db::fieldPut("AGE", Value::number(77, 3));
    if (db::commit() != 0) return 5;
    if (db::ordCount() != 1) return 6;
    // The blank FIRST of the new record comes before "A".
    if (db::ordSetFocus(Value::string("FIRST")) != 0 || db::goTop() != 0 || db::recno() != 2) return 7;
    return 0;
  });
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  ASSERT_EQ(db::ordDestroy(Value::string("AGE")), 0);
  ASSERT_EQ(db::ordDestroy(Value::string("LAST")), 0);
  errors.clear();
  EXPECT_NE(db::ordDestroy(Value::string("FIRST")), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, 1023);
  EXPECT_TRUE(fileio::exists("PEOPLE.OBX"));
  other.go();
  EXPECT_EQ(other.exitCode(), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::ordCount(), 1u);
  expectClean();
}

// Two processes that build the first tags of a shared table at the same
// time: the structural file is made once and holds both tags.
TEST_F(OrbobxTest, TwoProcessesMakeTheStructuralFileAtOnce) {
  for (int i = 0; i < 40000; ++i) add("N" + std::to_string((i * 7919) % 40000), "F", i % 100, false);
  db::closeAll();
  Peer other(openShared, [] { return db::ordCreate("", "AGE", "AGE") != 0 ? 4 : 0; });
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  other.go();
  EXPECT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  EXPECT_EQ(other.exitCode(), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  EXPECT_EQ(db::ordCount(), 2u);
  expectClean();
}

// A tag made by another process while this process's record is hot (its
// build saw the record as it was): the write takes the old key out of the
// new tag and puts the new one in, so the record has one key there.
TEST_F(OrbobxTest, TagMadeWhileAnotherProcessesRecordIsHot) {
  add("SMITH", "A", 30, false);
  add("ADAMS", "B", 20, false);
  ASSERT_EQ(db::ordCreate("", "LAST", "LAST"), 0);
  db::closeAll();
  Peer other(
      [] {
        if (openShared() || db::goTo(1) || !db::rlock()) return 3;
        return db::fieldPut("AGE", Value::number(99, 3)) != 0 ? 4 : 0;
      },
      [] {
        if (db::commit() != 0) return 5;
        if (db::ordSetFocus(Value::string("AGE")) != 0 || !db::seek(Value::number(99, 3)) || db::recno() != 1) return 6;
        return 0;
      });
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE", "", true), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  other.go();
  EXPECT_EQ(other.exitCode(), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("ORBOBX", "PEOPLE"), 0);
  expectClean();
  ASSERT_EQ(db::ordSetFocus(Value::string("AGE")), 0);
  EXPECT_EQ(walk(), (std::vector<std::uint32_t>{2, 1}));
}

}  // namespace
}  // namespace orb
