// Nothing acknowledged is lost and nothing fails silently: structures that
// would not fit, appenders that die, records past the header's count, and a
// full file system, through the drivers and through orbtool.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "driver/dbf_format.h"
#include "driver/errors.h"
#include "driver/obdbf.h"
#include "fault_hook.h"
#include "host/io/file_io.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

using Durability = IndexDriverTest;

struct ToolResult {
  int code = -1;
  std::string output;  // standard output and error
};

std::string toolPath() { return std::string(ORB_BINARY_DIR) + "/tools/orbtool"; }

// Runs orbtool with `args` in `dir`; `prefix` runs before it in the same shell.
ToolResult tool(const std::string& dir, const std::string& args, const std::string& prefix = "") {
  const std::string command = "cd '" + dir + "' && " + prefix + "'" + toolPath() + "' " + args + " 2>&1";
  ToolResult r;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::uint32_t headerCount(const std::vector<std::uint8_t>& file) { return driver::getU32(file.data() + 4); }
std::uint32_t fileRecords(const std::vector<std::uint8_t>& file) {
  const std::uint32_t headerLength = driver::getU16(file.data() + 8);
  const std::uint32_t recordLength = driver::getU16(file.data() + 10);
  return file.size() < headerLength ? 0 : static_cast<std::uint32_t>((file.size() - headerLength) / recordLength);
}

TEST_F(Durability, CreateRefusesAHeaderOrRecordThatWouldNotFit) {
  struct Case {
    std::vector<FieldInfo> fields;
    bool fits;
    const char* reason;
  };
  std::vector<FieldInfo> fields2047;
  for (int i = 0; i < 2047; ++i) fields2047.push_back(db::field("F" + std::to_string(i), 'C', 1));
  const std::vector<FieldInfo> fields2046(fields2047.begin(), fields2047.end() - 1);
  const std::vector<Case> cases = {
      {fields2046, true, ""},
      {fields2047, false, "Header longer than 65,535 bytes: 2047 fields"},
      {{db::field("A", 'C', 40000), db::field("B", 'C', 25534)}, true, ""},
      {{db::field("A", 'C', 40000), db::field("B", 'C', 25535)}, false, "Record longer than 65,535 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields.size()) + " fields");
    errors.clear();
    std::filesystem::remove(path("WIDE.DBF"));
    const ErrCode rc = db::createTable("WIDE", c.fields, "ORBOBX");
    if (c.fits) {
      EXPECT_EQ(rc, 0);
      ASSERT_EQ(db::useArea("ORBOBX", "WIDE"), 0);
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut(1, Value::string("x")), 0);
      ASSERT_EQ(db::closeArea(), 0);
      // The first record lands behind the descriptors, which stay whole.
      ASSERT_EQ(db::useArea("ORBOBX", "WIDE"), 0);
      EXPECT_EQ(db::fieldCount(), c.fields.size());
      EXPECT_EQ(db::fieldGet(1).asString().substr(0, 1), "x");
      db::closeArea();
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_FALSE(std::filesystem::exists(path("WIDE.DBF")));
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0].subCode, 1026);
      EXPECT_NE(errors[0].description.find(c.reason), std::string::npos) << errors[0].description;
    }
  }
}

// A shared appender that dies leaves a header that counts every record it
// appended, so an exclusive user sees them all.
TEST_F(Durability, DeadSharedAppenderLeavesItsRecordsCounted) {
  ASSERT_EQ(db::createTable("LOG", {db::field("ID", 'N', 8)}, "ORBOBX"), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (db::useArea("ORBOBX", "LOG", "", true) != 0) ::_exit(3);
    for (int i = 1; i <= 30; ++i) {
      if (db::append() != 0 || db::fieldPut(1, Value::integer(i)) != 0) ::_exit(4);
    }
    if (db::goTo(1) != 0) ::_exit(5);  // the last record goes cold
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const auto file = bytes("LOG.DBF");
  EXPECT_EQ(fileRecords(file), 30u);
  EXPECT_EQ(headerCount(file), 30u);
  ASSERT_EQ(db::useArea("ORBOBX", "LOG"), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(db::reccount(), 30u);
}

// A shared appender that dies between its append and the record's first
// write leaves a deleted blank record (counted, without keys): no live
// record that looks like data; the checker names its missing key and pack
// removes it.
TEST_F(Durability, SharedAppenderDeadBeforeItsValuesLeavesADeletedBlankRecord) {
  ASSERT_EQ(db::createTable("LOG", {db::field("ID", 'N', 8)}, "ORBOBX"), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "LOG"), 0);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut(1, Value::integer(1)), 0);
  ASSERT_EQ(db::ordCreate("", "ID", "ID"), 0);
  ASSERT_EQ(db::closeArea(), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (db::useArea("ORBOBX", "LOG", "", true) != 0 || db::append() != 0 ||
        db::fieldPut(1, Value::integer(2)) != 0)
      ::_exit(4);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(db::useArea("ORBOBX", "LOG"), 0);
  ASSERT_EQ(db::reccount(), 2u);
  ASSERT_EQ(db::goTo(2), 0);
  EXPECT_TRUE(db::deleted());
  EXPECT_EQ(db::fieldGet(1).asDouble(), 0.0);
  // Its missing key is named; pack removes the record and rebuilds the tag.
  const auto faults = orbobx::checkArea(db::currentWorkArea());
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("record 2 missing"), std::string::npos) << faults[0];
  ASSERT_EQ(db::pack(), 0);
  EXPECT_EQ(db::reccount(), 1u);
  expectClean();
}

// Records past the header's count (an appender died between its record and
// its header write) are reported and kept by every exclusive command until
// check --repair-count counts them.
TEST_F(Durability, RecordsPastTheHeaderCountAreReportedAndKept) {
  if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "orbtool is not built";
  const std::string dir = path("");
  ASSERT_EQ(tool(dir, "create t ID:N:6").code, 0);
  ASSERT_EQ(tool(dir, "append t --count 80 ID='RECNO()'").code, 0);
  ASSERT_EQ(tool(dir, "index t --tag ID --on ID").code, 0);
  auto file = bytes("T.DBF");
  driver::putU32(file.data() + 4, 50);
  writeBytes("T.DBF", file);

  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].severity, kSeverityWarning);
  EXPECT_EQ(errors[0].subCode, 1027);
  EXPECT_NE(errors[0].description.find("holds 80 records, its header counts 50"), std::string::npos);
  EXPECT_NE(db::pack(), 0);
  EXPECT_NE(db::append(), 0);
  db::closeArea();
  EXPECT_EQ(bytes("T.DBF"), file);

  for (const char* command : {"check t", "reindex t", "pack t", "append t ID=0"}) {
    SCOPED_TRACE(command);
    const ToolResult r = tool(dir, command);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.output.find("30 records"), std::string::npos) << r.output;
    EXPECT_EQ(bytes("T.DBF"), file);
  }
  ToolResult r = tool(dir, "check t --repair-count");
  EXPECT_EQ(r.code, 0) << r.output;
  file = bytes("T.DBF");
  EXPECT_EQ(headerCount(file), 80u);
  EXPECT_EQ(fileRecords(file), 80u);
  EXPECT_EQ(tool(dir, "reindex t").code, 0);
  r = tool(dir, "check t");
  EXPECT_EQ(r.code, 0) << r.output;
  r = tool(dir, "dump t --csv");
  EXPECT_NE(r.output.find("\n80,F,80\n"), std::string::npos) << r.output;
}

// A small file system of its own: a tmpfs when this process may mount one,
// else a file-size limit on the commands run in it.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& dir, std::size_t bytes) : dir_(dir) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) prefix_ = "ulimit -f " + std::to_string(bytes / 1024) + " && trap '' XFSZ && ";
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::string& prefix() const { return prefix_; }
  // A file-size limit holds back each file alone, not all of them together,
  // so only a file system of its own is truly full.
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  std::string prefix_;
  bool mounted_ = false;
};

// On a full file system every command fails with the system's words, and
// every record counted before the failure reads back.
TEST_F(Durability, FullFileSystemFailsEveryCommandAndKeepsWhatWasCounted) {
  if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "orbtool is not built";
  const std::string dir = path("small");
  SmallFileSystem fs(dir, 1 << 20);
  const std::string& pre = fs.prefix();
  ASSERT_EQ(tool(dir, "create t ID:N:8 NAME:C:100", pre).code, 0);
  ASSERT_EQ(tool(dir, "append t --count 500 ID='RECNO()' NAME='\"a\"'", pre).code, 0);
  ASSERT_EQ(tool(dir, "index t --tag ID --on ID", pre).code, 0);
  for (const char* command : {"append t --count 100000 ID='RECNO()' NAME='\"b\"'",
                              "append t --shared --count 100000 ID='RECNO()' NAME='\"c\"'",
                              "append t --shared ID='RECNO()'", "append t ID='RECNO()'"}) {
    SCOPED_TRACE(command);
    const std::uint32_t before = headerCount(readFileBytes(dir + "/T.DBF"));
    const ToolResult r = tool(dir, command, pre);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
    const auto file = readFileBytes(dir + "/T.DBF");
    EXPECT_EQ(headerCount(file), fileRecords(file));
    // A bulk append says how many of its records it kept.
    if (std::string(command).find("--count") != std::string::npos) {
      std::string kept = std::to_string(headerCount(file) - before);
      for (int at = static_cast<int>(kept.size()) - 3; at > 0; at -= 3) kept.insert(static_cast<std::size_t>(at), ",");
      EXPECT_NE(r.output.find("(" + kept + " of 100,000 records appended before the failure)"), std::string::npos)
          << r.output;
    }
    // Every counted record reads back whole, numbered by its place.
    const ToolResult dump = tool(dir, "dump t --csv", pre);
    ASSERT_EQ(dump.code, 0) << dump.output;
    std::size_t lines = 0, at = dump.output.find('\n') + 1;
    while (at < dump.output.size()) {
      const std::size_t end = dump.output.find('\n', at);
      const std::string line = dump.output.substr(at, end - at);
      ++lines;
      const std::string n = std::to_string(lines);
      ASSERT_EQ(line.rfind(n + ",F," + n + ",", 0), 0u) << line;
      at = end + 1;
    }
    EXPECT_EQ(lines, headerCount(file));
    EXPECT_GE(lines, 500u);
  }
}

// An append whose memo value finds no room is taken back whole, exclusive
// or shared (shared: deleted, as it is in the file already), and says so.
TEST_F(Durability, AnAppendWhoseMemoFindsNoRoomIsNotKept) {
  if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "orbtool is not built";
  const std::string dir = path("memo");
  std::filesystem::create_directories(dir);
  const std::string pre = "ulimit -f 512 && trap '' XFSZ && ";
  ASSERT_EQ(tool(dir, "create t ID:N:8 NOTES:M", pre).code, 0);
  ASSERT_EQ(tool(dir, "append t --count 3 ID='RECNO()' NOTES='\"short\"'", pre).code, 0);
  for (const char* mode : {"", "--shared "}) {
    SCOPED_TRACE(mode);
    const ToolResult r = tool(dir, std::string("append t ") + mode + "ID=9 NOTES='REPLICATE(\"x\", 600000)'", pre);
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_NE(r.output.find("nothing was appended"), std::string::npos) << r.output;
    const ToolResult dump = tool(dir, "dump t --csv", pre);
    EXPECT_EQ(dump.output.find(",9,"), std::string::npos) << dump.output;
    const ToolResult check = tool(dir, "check t", pre);
    EXPECT_EQ(check.code, 0) << check.output;
  }
  EXPECT_EQ(headerCount(readFileBytes(dir + "/T.DBF")), 4u);  // the shared one stays, deleted
}

// The records of the table file `file` (through the table driver alone, so
// a damaged index does not hide them): ID of each, and NAME trimmed.
std::vector<std::pair<std::uint32_t, std::string>> tableRows(const std::string& file) {
  std::vector<std::pair<std::uint32_t, std::string>> rows;
  if (db::useArea("OBDBF", file) != 0) return rows;
  for (db::goTop(); !db::eof(); db::skip()) {
    std::string name = db::fieldGet(2).asString();
    name.erase(name.find_last_not_of(' ') + 1);
    rows.push_back({static_cast<std::uint32_t>(db::fieldGet(1).asDouble()), name});
  }
  db::closeArea();
  return rows;
}

// The records whose change a child process acknowledged, and how it ended.
struct Edits {
  std::set<std::uint32_t> acknowledged;
  int status = -1;  // the child's exit status
};
// Runs `body` on table T of `dir` in a child process under the file-size
// limit `pre` names (none on a tmpfs of its own); the body reports each
// acknowledged record through `ack`. The child exits 1 when an operation or
// the close failed with the full disk's error, 0 when none failed, 7 on a
// fatal internal error and 6 on any other failure.
template <typename Body>
Edits inChild(const std::string& dir, const std::string& pre, bool shared, Body body) {
  int acks[2];
  if (::pipe(acks) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(acks[0]);
    if (const std::size_t at = pre.find("ulimit -f "); at != std::string::npos) {
      const rlim_t blocks = std::stoull(pre.substr(at + 10));
      const rlimit limit{blocks * 1024, blocks * 1024};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    }
    // A fatal internal error ends the child with its own code.
    setFatalHook([](int) { ::_exit(7); });
    static bool diskFull = false;
    setErrorHandler([](ErrorInfo& e) -> std::uint16_t {
      diskFull = diskFull || e.osCode == fileio::kErrDiskFull || e.osCode == fileio::kErrFileTooLarge;
      return 0;
    });
    if (::chdir(dir.c_str()) != 0 || db::useArea("ORBOBX", "T", "", shared) != 0) ::_exit(3);
    body([&](std::uint32_t r) {
      if (::write(acks[1], &r, sizeof r) != sizeof r) ::_exit(5);
    });
    const bool closed = db::closeArea() == 0;
    ::_exit(closed && !diskFull ? 0 : diskFull ? 1 : 6);
  }
  ::close(acks[1]);
  Edits edits;
  std::uint32_t r;
  while (::read(acks[0], &r, sizeof r) == sizeof r) edits.acknowledged.insert(r);
  ::close(acks[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  edits.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return edits;
}

// Edits NAME of every record, committing each.
Edits editAll(const std::string& dir, const std::string& pre) {
  return inChild(dir, pre, false, [](auto ack) {
    for (db::goTop(); !db::eof(); db::skip()) {
      const std::uint32_t r = db::recno();
      if (db::fieldPut(2, Value::string("e" + std::string(90, 'x') + std::to_string(r))) != 0 || db::commit() != 0)
        break;
      ack(r);
    }
  });
}

// Appends records in shared mode until one fails, each committed, with the
// table under FLOCK() or each new record under its own lock.
Edits appendShared(const std::string& dir, const std::string& pre, bool fileLock) {
  return inChild(dir, pre, true, [fileLock](auto ack) {
    if (fileLock && !db::flock()) ::_exit(6);
    for (;;) {
      if (db::append() != 0) break;
      const std::uint32_t r = db::recno();
      if (db::fieldPut(1, Value::integer(r)) != 0 ||
          db::fieldPut(2, Value::string(std::to_string(r * 7919 % 1009))) != 0 || db::commit() != 0)
        break;
      ack(r);
      if (!fileLock && db::dbUnlock() != 0) break;
    }
  });
}

// Table T of 500 records in `dir` with tags ID and NAME, and a file PAD
// beside it: room to give back once the disk is full.
void makeTaggedTable(const std::string& dir, const std::string& pre) {
  ASSERT_EQ(tool(dir, "create t ID:N:8 NAME:C:100", pre).code, 0);
  ASSERT_EQ(tool(dir, "append t --count 500 ID='RECNO()' NAME='STR(RECNO()*7919%1009)'", pre).code, 0);
  ASSERT_EQ(tool(dir, "index t --tag ID --on ID", pre).code, 0);
  ASSERT_EQ(tool(dir, "index t --tag NAME --on 'UPPER(NAME)'", pre).code, 0);
  writeFileBytes(dir + "/PAD", std::vector<std::uint8_t>(128 * 1024, 0));
}

// The same with tags open: every command that needs room fails with the
// system's words (edits included), every acknowledged record and edit reads
// back, key maintenance and tag builds that find no room leave the index
// clean, and with room again reindex leaves it clean.
TEST_F(Durability, FullFileSystemWithTagsOpenKeepsTheIndexRepairable) {
  if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "orbtool is not built";
  const std::string dir = path("small");
  SmallFileSystem fs(dir, 1 << 20);
  const std::string& pre = fs.prefix();
  ASSERT_NO_FATAL_FAILURE(makeTaggedTable(dir, pre));
  std::set<std::uint32_t> edited;
  std::vector<std::pair<std::uint32_t, std::string>> rows;
  const std::vector<std::string> commands = {
      "append t --count 100000 ID='RECNO()' NAME='STR(RECNO()*7919%1009)'",
      "append t --shared --count 100000 ID='RECNO()' NAME='\"c\"'",
      "edit",
      "index t --tag BOTH --on 'NAME+STR(ID,8)'",
      "reindex t",
      "pack t",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    if (command == "edit") {
      const Edits edits = editAll(dir, pre);
      // Under a file-size limit the edits, which add only index pages, may
      // all find room.
      EXPECT_TRUE(edits.status == 1 || (!fs.mounted() && edits.status == 0))
          << edits.status << ": the edits fail with the full disk's error";
      if (edits.status == 1) {
        EXPECT_LT(edits.acknowledged.size(), headerCount(readFileBytes(dir + "/T.DBF")));
      }
      edited = edits.acknowledged;
    } else {
      const ToolResult r = tool(dir, command, pre);
      if (r.code != 0 || command.rfind("append", 0) == 0) {
        EXPECT_EQ(r.code, 3) << r.output;
        EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
      }
    }
    // Every counted record is whole and numbered by its place.
    const auto file = readFileBytes(dir + "/T.DBF");
    EXPECT_EQ(headerCount(file), fileRecords(file));
    rows = tableRows(dir + "/T");
    ASSERT_EQ(rows.size(), headerCount(file));
    ASSERT_GE(rows.size(), 500u);
    for (std::uint32_t r = 1; r <= rows.size(); ++r) ASSERT_EQ(rows[r - 1].first, r);
    const ToolResult check = tool(dir, "check t", pre);
    // Key changes and builds that found no room left the index untouched.
    if (fs.mounted()) {
      EXPECT_EQ(check.code, 0) << check.output;
    } else {
      EXPECT_TRUE(check.code == 0 || (check.code == 1 && check.output.find("T.OBX") != std::string::npos))
          << check.output;
    }
  }
  for (const std::uint32_t r : edited)
    EXPECT_EQ(rows[r - 1].second, "e" + std::string(90, 'x') + std::to_string(r)) << "the edit was acknowledged";
  std::filesystem::remove(dir + "/PAD");
  ToolResult r = tool(dir, "reindex t", pre);
  EXPECT_EQ(r.code, 0) << r.output;
  r = tool(dir, "check t", pre);
  EXPECT_EQ(r.code, 0) << r.output;
  r = tool(dir, "tags t", pre);
  EXPECT_NE(r.output.find("NAME"), std::string::npos) << r.output;
}

// Shared appends on a full disk, with each record locked and under FLOCK():
// the append that finds no room fails with the system's error through the
// handler and leaves neither a record nor a key behind; every acknowledged
// record reads back and the index stays clean.
TEST_F(Durability, SharedAppendOnAFullDiskFailsWhole) {
  if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "orbtool is not built";
  for (const bool fileLock : {false, true}) {
    SCOPED_TRACE(fileLock ? "FLOCK" : "RLOCK");
    const std::string dir = path(fileLock ? "flock" : "rlock");
    SmallFileSystem fs(dir, 1 << 20);
    const std::string& pre = fs.prefix();
    ASSERT_NO_FATAL_FAILURE(makeTaggedTable(dir, pre));
    const Edits appends = appendShared(dir, pre, fileLock);
    EXPECT_EQ(appends.status, 1) << "the append fails with the full disk's error";
    ASSERT_FALSE(appends.acknowledged.empty());
    const auto file = readFileBytes(dir + "/T.DBF");
    EXPECT_EQ(headerCount(file), fileRecords(file));
    const auto rows = tableRows(dir + "/T");
    for (std::uint32_t r = 1; r <= rows.size(); ++r) ASSERT_EQ(rows[r - 1].first, r);
    EXPECT_EQ(rows.size(), 500 + appends.acknowledged.size()) << "the failed append left no record";
    ToolResult r = tool(dir, "check t", pre);
    if (fs.mounted()) {
      EXPECT_EQ(r.code, 0) << r.output;
    } else {
      EXPECT_TRUE(r.code == 0 || (r.code == 1 && r.output.find("T.OBX") != std::string::npos)) << r.output;
    }
    std::filesystem::remove(dir + "/PAD");
    r = tool(dir, "reindex t", pre);
    EXPECT_EQ(r.code, 0) << r.output;
    r = tool(dir, "check t", pre);
    EXPECT_EQ(r.code, 0) << r.output;
  }
}

// The file door fails the n-th write (or commit) it is asked for.
using DoorFault = NthFault;

// Fails every write to any file but the one it was given.
struct IndexWritesFail {
  static inline fileio::Handle table = fileio::kInvalidHandle;
  static int hook(fileio::FaultPoint p, fileio::Handle h) {
    return p == fileio::FaultPoint::kWrite && h != table ? ENOSPC : 0;
  }
};

// A new table NAME of one numeric field ID with a tag on it, open
// exclusively.
void openIndexedTable(const std::string& name) {
  std::filesystem::remove(name + ".DBF");
  std::filesystem::remove(name + ".OBX");
  ASSERT_EQ(db::createTable(name, {db::field("ID", 'N', 6)}, "ORBOBX"), 0);
  ASSERT_EQ(db::useArea("ORBOBX", name), 0);
  ASSERT_EQ(db::ordCreate("", "ID", "ID"), 0);
}

// An index page that cannot be written back fails the commit or the close
// that wrote it, with the system's error, and not the table's writes.
TEST_F(Durability, IndexWriteBackFailureFailsCommitAndClose) {
  for (const bool atClose : {false, true}) {
    SCOPED_TRACE(atClose ? "close" : "commit");
    ASSERT_NO_FATAL_FAILURE(openIndexedTable("K"));
    ASSERT_EQ(db::commit(), 0);
    errors.clear();
    IndexWritesFail::table = db::currentWorkArea()->tableHandle;
    fileio::setFaultHook(&IndexWritesFail::hook);
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut(1, Value::integer(7)), 0);
    const ErrCode rc = atClose ? db::closeArea() : db::commit();
    fileio::setFaultHook(nullptr);
    EXPECT_NE(rc, 0);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].subCode, driver::kErrWrite);
    EXPECT_EQ(errors[0].osCode, fileio::kErrDiskFull);
    EXPECT_NE(errors[0].fileName.find("K.OBX"), std::string::npos) << errors[0].fileName;
    db::closeAll();
  }
}

// The handle this process holds open on the file whose path ends in `name`.
fileio::Handle openHandleOf(const std::string& name) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.size() >= name.size() && target.compare(target.size() - name.size(), name.size(), name) == 0)
      return std::stoi(e.path().filename().string());
  }
  return fileio::kInvalidHandle;
}

// Fails every write to one file.
struct OneFileWritesFail {
  static inline fileio::Handle file = fileio::kInvalidHandle;
  static int hook(fileio::FaultPoint p, fileio::Handle h) {
    return p == fileio::FaultPoint::kWrite && h == file ? ENOSPC : 0;
  }
};

// Two index files open, and the second has no room for the pages a new key
// may need: the record write is refused before either file changes, so the
// write tried again with room keys the record once in each.
TEST_F(Durability, KeyChangesWithoutRoomChangeNoIndexFile) {
  ASSERT_EQ(db::createTable("M", {db::field("ID", 'N', 6)}, "ORBOBX"), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "M"), 0);
  ASSERT_EQ(db::ordCreate("", "ID", "ID"), 0);
  ASSERT_EQ(db::ordCreate("OTHER", "NEG", "-ID"), 0);
  ASSERT_EQ(db::commit(), 0);
  OneFileWritesFail::file = openHandleOf("/OTHER.OBX");
  ASSERT_NE(OneFileWritesFail::file, fileio::kInvalidHandle);
  errors.clear();
  fileio::setFaultHook(&OneFileWritesFail::hook);
  ASSERT_EQ(db::append(), 0);
  ASSERT_EQ(db::fieldPut(1, Value::integer(5)), 0);
  EXPECT_NE(db::commit(), 0);
  fileio::setFaultHook(nullptr);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].osCode, fileio::kErrDiskFull);
  EXPECT_EQ(db::commit(), 0);
  expectClean();
  db::closeAll();
}

// A shared append whose index file has no room for the pages its keys may
// need is refused before its record reaches the table, with RLOCK() and
// under FLOCK(); with room again the next append keys its record once.
TEST_F(Durability, SharedAppendWithoutIndexRoomLeavesTheTableAlone) {
  for (const bool fileLock : {false, true}) {
    SCOPED_TRACE(fileLock ? "FLOCK" : "RLOCK");
    ASSERT_NO_FATAL_FAILURE(openIndexedTable("A"));
    db::closeAll();
    ASSERT_EQ(db::useArea("ORBOBX", "A", "", true), 0);
    if (fileLock) {
      ASSERT_TRUE(db::flock());
    }
    const auto table = bytes("A.DBF");
    OneFileWritesFail::file = openHandleOf("/A.OBX");
    ASSERT_NE(OneFileWritesFail::file, fileio::kInvalidHandle);
    errors.clear();
    fileio::setFaultHook(&OneFileWritesFail::hook);
    const ErrCode rc = db::append();
    fileio::setFaultHook(nullptr);
    EXPECT_NE(rc, 0);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].osCode, fileio::kErrDiskFull);
    EXPECT_EQ(db::reccount(), 0u);
    EXPECT_EQ(bytes("A.DBF"), table);
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut(1, Value::integer(9)), 0);
    ASSERT_EQ(db::commit(), 0);
    EXPECT_EQ(db::reccount(), 1u);
    expectClean();
    db::closeAll();
  }
}

// What a scripted run of commands was told: each step is acknowledged when
// it and the commit behind it succeeded.
struct Acknowledged {
  bool create = false;
  bool appended[4] = {};
  bool edit = false;
  bool index = false;
  bool pack = false;
  bool packTried = false;  // record 3 was deleted for the pack: it may go
};

// Goes to the record holding ID (records may move when a step fails).
bool goToId(int id) {
  for (db::goTop(); !db::eof(); db::skip())
    if (db::fieldGet(1).asDouble() == id) return true;
  return false;
}

Acknowledged runScript(bool shared) {
  Acknowledged ack;
  ack.create = db::createTable("S", {db::field("ID", 'N', 6), db::field("NAME", 'C', 10)}, "ORBOBX") == 0;
  if (!ack.create || db::useArea("ORBOBX", "S", "", shared) != 0) return ack;
  for (int i = 1; i <= 3; ++i) {
    ack.appended[i] = db::append() == 0 && db::fieldPut(1, Value::integer(i)) == 0 &&
                      db::fieldPut(2, Value::string("n" + std::to_string(i))) == 0 && db::commit() == 0;
  }
  ack.edit = goToId(2) && db::rlock() && db::fieldPut(2, Value::string("edited")) == 0 &&
             db::commit() == 0;
  db::dbUnlock();
  if (!shared) {
    ack.index = db::ordCreate("", "ID", "ID") == 0 && db::commit() == 0;
    ack.packTried = goToId(3) && db::deleteRecord() == 0;
    ack.pack = ack.packTried && db::pack() == 0 && db::commit() == 0;
  }
  db::closeArea();
  return ack;
}

// Every n of the script's writes and commits fails once, in both modes:
// afterwards every acknowledged step is on disk, the header counts exactly
// the records in the file, and the index is clean (or is after a reindex,
// when the step that built or changed it failed).
TEST_F(Durability, FailingTheNthWriteOrCommitLosesNothingAcknowledged) {
  for (const bool shared : {false, true}) {
    for (const auto point : {fileio::FaultPoint::kWrite, fileio::FaultPoint::kCommit}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(shared ? "shared" : "exclusive") +
                     (point == fileio::FaultPoint::kWrite ? " write " : " commit ") + std::to_string(n));
        std::filesystem::remove(path("S.DBF"));
        std::filesystem::remove(path("S.OBX"));
        DoorFault::point = point;
        DoorFault::failAt = n;
        DoorFault::seen = 0;
        fileio::setFaultHook(&DoorFault::hook);
        const Acknowledged ack = runScript(shared);
        fileio::setFaultHook(nullptr);
        const bool failed = DoorFault::seen >= n;
        errors.clear();
        if (!ack.create) {
          EXPECT_TRUE(failed);
          continue;
        }
        const auto file = bytes("S.DBF");
        ASSERT_GE(file.size(), 32u);
        EXPECT_EQ(headerCount(file), fileRecords(file));
        ASSERT_EQ(db::useArea("OBDBF", "S"), 0);
        std::vector<std::pair<int, std::string>> rows;
        for (db::goTop(); !db::eof(); db::skip()) {
          std::string name = db::fieldGet(2).asString();
          name.erase(name.find_last_not_of(' ') + 1);
          rows.push_back({static_cast<int>(db::fieldGet(1).asDouble()), name});
        }
        db::closeArea();
        auto find = [&](int id) -> const std::string* {
          for (auto& [i, name] : rows)
            if (i == id) return &name;
          return nullptr;
        };
        for (int i = 1; i <= 3; ++i) {
          if (!ack.appended[i] || (i == 3 && ack.packTried)) continue;
          const std::string* name = find(i);
          ASSERT_NE(name, nullptr) << "record " << i << " was acknowledged";
          if (i != 2) {
            EXPECT_EQ(*name, "n" + std::to_string(i));
          } else if (ack.edit) {
            EXPECT_EQ(*name, "edited");
          }
        }
        if (ack.pack) {
          EXPECT_EQ(find(3), nullptr);
        }
        EXPECT_FALSE(std::filesystem::exists(path(std::string("S") + orbobx::kRebuildExtension)));
        if (std::filesystem::exists(path("S.OBX"))) {
          // The index opens whatever failed; damage only where a step failed,
          // and a rebuild mends it.
          ASSERT_EQ(db::useArea("ORBOBX", "S"), 0);
          EXPECT_TRUE(errors.empty()) << errors[0].description;
          auto issues = orbobx::checkArea(db::currentWorkArea());
          if (!issues.empty()) {
            EXPECT_TRUE(failed) << issues[0];
            EXPECT_EQ(db::ordListRebuild(), 0);
            expectClean();
          }
          db::closeAll();
        } else {
          EXPECT_FALSE(ack.index) << "the acknowledged index is gone";
        }
        if (!failed) break;  // the script ran past its last write
      }
    }
  }
}

// A rebuild of a whole index file (reindex, pack, zap, and INDEX ON over the
// file's only tag) whose n-th write or commit fails, for every n: the old
// file stays byte for byte as it was and still opens (after pack and zap its
// keys name records that are gone, which the checker reports), no half-built
// file is left beside it, and a reindex with the fault gone leaves it clean.
TEST_F(Durability, FailedRebuildLeavesTheOldIndexFile) {
  struct Case {
    const char* name;
    ErrCode (*run)();
    bool tableChanges;  // the table shrinks before the tags are rebuilt
  };
  const std::vector<Case> cases = {
      {"reindex", [] { return db::ordListRebuild(); }, false},
      {"pack", [] { return db::pack(); }, true},
      {"zap", [] { return db::zap(); }, true},
      {"index over the only tag", [] { return db::ordCreate("", "ID", "STR(ID,6)+NAME"); }, false},
  };
  for (const Case& c : cases) {
    for (const auto point : {fileio::FaultPoint::kWrite, fileio::FaultPoint::kCommit}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.name) + (point == fileio::FaultPoint::kWrite ? " write " : " commit ") +
                     std::to_string(n));
        std::filesystem::remove(path("R.DBF"));
        std::filesystem::remove(path("R.OBX"));
        ASSERT_EQ(db::createTable("R", {db::field("ID", 'N', 6), db::field("NAME", 'C', 40)}, "ORBOBX"), 0);
        ASSERT_EQ(db::useArea("ORBOBX", "R"), 0);
        for (int i = 1; i <= 300; ++i) {
          ASSERT_EQ(db::append(), 0);
          ASSERT_EQ(db::fieldPut(1, Value::integer(i * 7919 % 1009)), 0);
          ASSERT_EQ(db::fieldPut(2, Value::string(std::string(30, 'a' + i % 26))), 0);
          if (i % 3 == 0) {
            ASSERT_EQ(db::deleteRecord(), 0);
          }
        }
        ASSERT_EQ(db::ordCreate("", "ID", "ID"), 0);
        ASSERT_EQ(db::commit(), 0);
        const auto before = bytes("R.OBX");
        errors.clear();
        DoorFault::point = point;
        DoorFault::failAt = n;
        DoorFault::seen = 0;
        fileio::setFaultHook(&DoorFault::hook);
        const ErrCode rc = c.run();
        const ErrCode closed = db::closeArea();
        fileio::setFaultHook(nullptr);
        const bool failed = DoorFault::seen >= n;
        EXPECT_EQ(rc != 0 || closed != 0, failed);
        EXPECT_FALSE(std::filesystem::exists(path(std::string("R") + orbobx::kRebuildExtension)));
        if (rc != 0) {
          ASSERT_FALSE(errors.empty());
          EXPECT_EQ(bytes("R.OBX"), before);
        }
        errors.clear();
        ASSERT_EQ(db::useArea("ORBOBX", "R"), 0);
        // A pack or zap that cut the file but failed to write the header
        // leaves a header counting more records than the file holds: the
        // open names it.
        const bool cut = !errors.empty() && errors[0].subCode == driver::kErrMissingRecords;
        EXPECT_TRUE(errors.empty() || (cut && c.tableChanges && failed)) << errors[0].description;
        if (cut) {
          ASSERT_EQ(obdbf::adoptFileRecordCount(db::currentWorkArea()), 0);
        }
        EXPECT_GE(db::currentWorkArea()->orderCount, 1u);
        if (!orbobx::checkArea(db::currentWorkArea()).empty()) {
          EXPECT_TRUE(failed);
          EXPECT_TRUE(c.tableChanges) << "the old file is whole and the table as it was";
          EXPECT_EQ(db::ordListRebuild(), 0);
          expectClean();
        }
        db::closeAll();
        if (!failed) break;
      }
    }
  }
}

// Four processes append to one shared table with two tags; one of them is
// killed at a random moment, 20 times. Every append another writer was told
// succeeded is in the file; check --repair-count makes header and file
// agree, and after reindex the checker is clean.
TEST_F(Durability, KilledSharedAppenderLosesNoOtherWritersRecords) {
  if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "orbtool is not built";
  const std::string dir = path("");
  std::srand(static_cast<unsigned>(::getpid()));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(path("W.DBF"));
    std::filesystem::remove(path("W.OBX"));
    ASSERT_EQ(db::createTable("W", {db::field("ID", 'N', 8), db::field("NAME", 'C', 12)}, "ORBOBX"), 0);
    ASSERT_EQ(db::useArea("ORBOBX", "W"), 0);
    ASSERT_EQ(db::ordCreate("", "ID", "ID"), 0);
    ASSERT_EQ(db::ordCreate("", "NAME", "NAME+STR(ID,8)"), 0);
    db::closeAll();
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const int victim = round % 4;
    std::vector<pid_t> writers;
    for (int w = 0; w < 4; ++w) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(acks[0]);
        if (db::useArea("ORBOBX", "W", "", true) != 0) ::_exit(3);
        const int count = w == victim ? 1000000 : 100;
        for (int i = 1; i <= count; ++i) {
          const std::int32_t id = (w + 1) * 100000 + i;
          if (db::append() != 0 || db::fieldPut(1, Value::integer(id)) != 0 ||
              db::fieldPut(2, Value::string("W" + std::to_string(w))) != 0 || db::goTo(db::recno()) != 0)
            ::_exit(4);
          if (::write(acks[1], &id, sizeof id) != sizeof id) ::_exit(5);
        }
        ::_exit(db::closeArea() == 0 ? 0 : 6);
      }
      writers.push_back(pid);
    }
    ::close(acks[1]);
    ::usleep(static_cast<useconds_t>(1000 + std::rand() % 20000));
    ::kill(writers[victim], SIGKILL);
    for (int w = 0; w < 4; ++w) {
      int status = 0;
      ASSERT_EQ(::waitpid(writers[w], &status, 0), writers[w]);
      if (w != victim) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << ": " << status;
      }
    }
    std::set<std::int32_t> acknowledged;
    std::int32_t id;
    while (::read(acks[0], &id, sizeof id) == sizeof id) acknowledged.insert(id);
    ::close(acks[0]);

    ToolResult r = tool(dir, "check w --repair-count");
    ASSERT_EQ(r.code, 0) << r.output;
    const auto file = bytes("W.DBF");
    EXPECT_EQ(headerCount(file), fileRecords(file));
    r = tool(dir, "reindex w");
    ASSERT_EQ(r.code, 0) << r.output;
    r = tool(dir, "check w");
    EXPECT_EQ(r.code, 0) << r.output;

    ASSERT_EQ(db::useArea("OBDBF", "W"), 0);
    for (db::goTop(); !db::eof(); db::skip()) acknowledged.erase(static_cast<std::int32_t>(db::fieldGet(1).asDouble()));
    db::closeAll();
    EXPECT_TRUE(acknowledged.empty()) << acknowledged.size() << " acknowledged records missing, first "
                                      << *acknowledged.begin();
  }
}

// An index build killed at a random moment: the table is untouched, check
// finds the index clean or names its damage, and reindex leaves it clean.
TEST_F(Durability, KilledIndexBuildLeavesTheTableWholeAndTheIndexRepairable) {
  if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "orbtool is not built";
  const std::string dir = path("");
  ASSERT_EQ(tool(dir, "create t NAME:C:20 N:N:8").code, 0);
  ASSERT_EQ(tool(dir, "append t --count 100000 NAME='STR(RECNO()*7919%100003)' N='RECNO()'").code, 0);
  const auto table = bytes("T.DBF");
  std::srand(static_cast<unsigned>(::getpid()));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(path("T.OBX"));
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(toolPath().c_str(), "orbtool", "index", "t", "--tag", "NAME", "--on", "NAME", nullptr);
      }
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(std::rand() % 25000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Clean, or damage named; either way reindex leaves a clean index.
    ToolResult r = tool(dir, "check t");
    EXPECT_TRUE(r.code == 0 || (r.code == 1 && r.output.find("T.OBX") != std::string::npos)) << r.output;
    if (std::filesystem::exists(path("T.OBX"))) {
      r = tool(dir, "reindex t");
      EXPECT_EQ(r.code, 0) << r.output;
    }
    r = tool(dir, "check t");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(bytes("T.DBF"), table);
  }
}

}  // namespace
}  // namespace orb::test
