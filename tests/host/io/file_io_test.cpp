// Files, sharing modes and byte-range locks, between real processes.
#include "host/io/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/core/settings.h"
#include "temp_dir.h"

namespace orb::fileio {
namespace {

using test::TempDir;

// Lets other openers in: the table in OpensBetweenProcesses has two kShared opens side by side,
// while kExclusive is refused next to kShared whichever of the two comes first.
constexpr std::uint16_t kShared = kReadWrite | kShareDenyNone;
constexpr std::uint16_t kExclusive = kReadWrite | kShareDenyReadWrite;

// Goes around fileio, so neither its handles nor its fault hook see this write. The stream is a
// temporary that dies at the end of the statement, so the bytes are flushed and the file closed
// before the caller goes on. Existing content is replaced.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives an empty string for a file that can't be opened, so comparing with non-empty text also
// proves the file is there.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A forked process that runs `body` step by step: the parent calls step()
// to let it go on to its next wait(), and finish() to collect its exit code.
// The child exits with 0 when body returns true.
class Peer {
 public:
  // Both pipes must exist before the fork so that the two processes share them. Each side then
  // closes the ends it doesn't use. This matters for end of file: if the child kept its copy of
  // toChild_[1], the parent's close in finish() would never wake it. The body runs inside this
  // constructor in the child, and _exit ends the process there, without unwinding into the test or
  // running the destructors of the copied objects.
  explicit Peer(std::function<bool(Peer&)> body) {
    if (::pipe(toChild_) != 0 || ::pipe(toParent_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild_[1]);
      ::close(toParent_[0]);
      bool ok = body(*this);
      ::_exit(ok ? 0 : 1);
    }
    ::close(toChild_[0]);
    ::close(toParent_[1]);
  }
  // Collects the child when a failed ASSERT leaves the test early. In these tests the Peer is
  // declared after the TempDir, so the child has ended before the directory object is destroyed.
  ~Peer() {
    if (pid_ > 0) finish();
  }
  // Child side: tells the parent it reached a point, then waits for step().
  void reached() {
    // The byte's value means nothing, only its arrival. The read also returns when the parent has
    // closed its end, so every later call falls straight through and the body runs to its end.
    char c = 1;
    (void)!::write(toParent_[1], &c, 1);
    (void)!::read(toChild_[0], &c, 1);
  }
  // Parent side.
  void awaitReached() {
    // Returns as well when the child has exited, because the parent closed its own copy of the
    // write end and the read then sees end of file. A child that dies early thus shows up in
    // finish(), not as a hang here.
    char c;
    (void)!::read(toParent_[0], &c, 1);
  }
  // One byte releases one reached(). The pipe holds it, so it isn't lost if the child hasn't
  // started to read yet.
  void step() {
    char c = 1;
    (void)!::write(toChild_[1], &c, 1);
  }
  // The order counts: closing toChild_[1] first frees a waiting child, without which waitpid could
  // block forever. toParent_[0] stays open until the child is gone, since a write in reached() to
  // a pipe without a reader would raise SIGPIPE.
  int finish() {
    int status = 0;
    ::close(toChild_[1]);  // a child blocked in reached() goes on
    ::waitpid(pid_, &status, 0);
    ::close(toParent_[0]);
    // Marks the child as collected, so the destructor doesn't close the pipes and wait a second
    // time.
    pid_ = -1;
    // 99 stands for a child that didn't exit normally, for instance one killed by a signal; the
    // constructor's own exit codes are 0 and 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  }

 private:
  // In both pipes index 0 is the read end and index 1 the write end, as pipe() fills them.
  int toChild_[2];
  int toParent_[2];
  pid_t pid_ = -1;
};

TEST(FileIoSharing, OpensBetweenProcesses) {
  struct Case {
    std::uint16_t held, asked;
    bool granted;
  };
  // The child opens with the first mode and keeps it while the parent asks for the second. In the
  // last row the asker would deny writing, but the holder already has write access, so the open is
  // refused.
  const Case cases[] = {
      {kShared, kShared, true},
      {kReadOnly | kShareDenyNone, kShared, true},
      {kExclusive, kShared, false},
      {kShared, kExclusive, false},
      {kExclusive, kExclusive, false},
      {kReadWrite | kShareCompat, kReadOnly | kShareDenyNone, false},
      {kShared, kReadWrite | kShareDenyWrite, false},
  };
  TempDir dir;
  std::string path = dir.file("T.DBF");
  writeFile(path, "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << " asked " << c.asked);
    Peer peer([&](Peer& self) {
      Handle h = open(path, ".DBF", c.held);
      // Called even if the open failed, so the parent's steps still match; the failure is reported
      // through the exit code.
      self.reached();
      return h != kInvalidHandle && close(h);
    });
    peer.awaitReached();
    Handle h = open(path, ".DBF", c.asked);
    EXPECT_EQ(h != kInvalidHandle, c.granted);
    // The error is read right after the refused open, before another fileio call can replace it.
    if (h == kInvalidHandle) EXPECT_EQ(lastDosError(), kErrSharingViolation);
    else EXPECT_TRUE(close(h));
    peer.step();
    EXPECT_EQ(peer.finish(), 0);
    // Once the other process is gone the mode is always granted.
    h = open(path, ".DBF", c.asked);
    EXPECT_NE(h, kInvalidHandle);
    EXPECT_TRUE(close(h));
  }
}

// A create empties an existing file, so the sharing check has to come before the cut: a refusal
// after it would already have lost the content.
TEST(FileIoSharing, RefusedCreateLeavesTheFileAlone) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  writeFile(path, "precious");
  Peer peer([&](Peer& self) {
    Handle h = open(path, "", kExclusive);
    self.reached();
    // The handle is left open on purpose of the body's flow: the hold lasts until the process
    // exits.
    return h != kInvalidHandle;
  });
  peer.awaitReached();
  EXPECT_EQ(create(path, "", kCreate | kReadWrite), kInvalidHandle);
  EXPECT_EQ(lastDosError(), kErrSharingViolation);
  peer.step();
  EXPECT_EQ(peer.finish(), 0);
  EXPECT_EQ(readFile(path), "precious");
}

TEST(FileIoLocks, RegionLocksBetweenProcesses) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  writeFile(path, "data");
  // Far beyond the four bytes of the file: locked regions need not contain data.
  constexpr std::uint32_t kRecord = 1'000'000'001;
  Peer peer([&](Peer& self) {
    Handle h = open(path, "", kShared);
    // A failed call makes ok false and skips the later calls, but each reached() still runs, so
    // the numbered points stay in step with the parent's awaitReached() calls.
    bool ok = lock(h, kRecord, 1);
    self.reached();                            // 1: holds the record
    ok = ok && unlock(h, kRecord, 1);
    self.reached();                            // 2: released it
    ok = ok && lock(h, 1'000'000'000, 1);
    self.reached();                            // 3: holds the header byte only
    ok = ok && lock(h, kRecord, 1);
    self.reached();                            // 4: holds the record again
    ok = ok && close(h);                       // closing drops the lock
    self.reached();                            // 5
    return ok;
  });
  Handle h = open(path, "", kShared);
  ASSERT_NE(h, kInvalidHandle);
  peer.awaitReached();
  EXPECT_FALSE(lock(h, kRecord, 1));
  EXPECT_EQ(lastDosError(), kErrLockViolation);
  // The range runs from 1'000'000'001 to 2'000'000'000, so its first byte is the record the child
  // holds.
  EXPECT_FALSE(lock(h, 1'000'000'001, 1'000'000'000)) << "whole-file range covers the record";
  peer.step();
  peer.awaitReached();
  EXPECT_TRUE(lock(h, kRecord, 1));
  // Has to come before the next step(): the child locks this same record on its way to point 4 and
  // would fail if the parent still held it.
  EXPECT_TRUE(unlock(h, kRecord, 1));
  peer.step();
  peer.awaitReached();
  EXPECT_TRUE(lock(h, kRecord, 1)) << "neighbouring region is independent";
  EXPECT_TRUE(unlock(h, kRecord, 1));
  peer.step();
  peer.awaitReached();
  EXPECT_FALSE(lock(h, kRecord, 1));
  peer.step();
  peer.awaitReached();
  EXPECT_TRUE(lock(h, kRecord, 1));
  peer.step();
  EXPECT_EQ(peer.finish(), 0);
  EXPECT_TRUE(close(h));
}

TEST(FileIoLocks, HandlesInOneProcessExcludeEachOther) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  writeFile(path, "data");
  Handle reader = open(path, "", kReadOnly | kShareDenyNone);
  Handle writer = open(path, "", kShared);
  ASSERT_NE(reader, kInvalidHandle);
  ASSERT_NE(writer, kInvalidHandle);
  EXPECT_TRUE(isReadOnly(reader));
  // Covers bytes 999'999'998 and 999'999'999; the writer's request below overlaps only the second.
  EXPECT_TRUE(lock(reader, 999'999'998, 2)) << "a read-only handle takes an exclusive lock";
  EXPECT_FALSE(lock(writer, 999'999'999, 1));
  EXPECT_EQ(lastDosError(), kErrLockViolation);
  EXPECT_EQ(write(reader, "x", 1), -1);
  EXPECT_EQ(lastDosError(), kErrAccessDenied);
  // A zero-byte write cuts the file at the current position, here 0, so letting it through would
  // empty the file. The readFile at the end checks that it didn't.
  EXPECT_EQ(write(reader, "", 0), -1) << "nor may it cut the file";
  EXPECT_TRUE(close(reader));
  EXPECT_TRUE(lock(writer, 999'999'999, 1)) << "locks go with the closed handle";
  EXPECT_TRUE(close(writer));
  EXPECT_EQ(readFile(path), "data");
}

TEST(FileIoErrors, LastDosErrorValues) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  writeFile(path, "data");
  char buf[4];
  EXPECT_EQ(open(dir.file("NONE"), ".DBF", kShared), kInvalidHandle);
  EXPECT_EQ(lastDosError(), kErrFileNotFound);
  EXPECT_EQ(open(dir.file("NODIR/T"), ".DBF", kShared), kInvalidHandle);
  EXPECT_EQ(lastDosError(), kErrPathNotFound);
  EXPECT_EQ(create(dir.file("NODIR/T"), ".DBF", kCreate | kReadWrite), kInvalidHandle);
  EXPECT_EQ(lastDosError(), kErrPathNotFound);
  // The access part of a mode is checked too: 3 is refused although the file exists.
  EXPECT_EQ(open(path, "", 3), kInvalidHandle);
  EXPECT_EQ(lastDosError(), kErrInvalidAccess);
  EXPECT_EQ(open(dir.path().string(), "", kReadOnly), kInvalidHandle);
  EXPECT_EQ(lastDosError(), kErrAccessDenied);
  EXPECT_EQ(read(12345, buf, 4), -1);
  EXPECT_EQ(lastDosError(), kErrInvalidHandle);
  EXPECT_FALSE(lock(kInvalidHandle, 0, 1));
  EXPECT_EQ(lastDosError(), kErrInvalidHandle);
  Handle w = open(path, "", kWriteOnly | kShareDenyNone);
  ASSERT_NE(w, kInvalidHandle);
  EXPECT_EQ(read(w, buf, 4), -1);
  EXPECT_EQ(lastDosError(), kErrAccessDenied);
  EXPECT_TRUE(close(w));
  // The number is no longer valid after the first close, so the second reports a bad handle.
  EXPECT_FALSE(close(w));
  EXPECT_EQ(lastDosError(), kErrInvalidHandle);
  writeFile(dir.file("B.DBF"), "");
  EXPECT_FALSE(rename(path, dir.file("B.DBF"))) << "DOS rename never replaces a file";
  EXPECT_EQ(lastDosError(), kErrAccessDenied);
  writeFile(dir.file("C.DBF"), "new");
  // Gives the target a mode of its own, so the stat below can tell whether it was kept.
  ASSERT_EQ(::chmod(dir.file("B.DBF").c_str(), 0640), 0);
  EXPECT_TRUE(replace(dir.file("C.DBF"), dir.file("b.dbf"))) << "replace takes the existing name's place";
  EXPECT_FALSE(exists(dir.file("C.DBF")));
  EXPECT_EQ(readFile(dir.file("B.DBF")), "new");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("B.DBF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(replace(dir.file("C.DBF"), dir.file("B.DBF")));
  EXPECT_EQ(lastDosError(), kErrFileNotFound);
  // An open file moved over another keeps that file's permissions and
  // stays open under its new name; the rename has a fault point of its own.
  Handle c = create(dir.file("C.DBF"), "", kReadWrite | kCreate);
  ASSERT_NE(c, kInvalidHandle);
  ASSERT_EQ(write(c, "newer", 5), 5);
  // A non-zero return from the hook makes the operation fail with that errno; EIO comes out as
  // kErrWriteFault. Other fault points get 0 and proceed.
  setFaultHook([](FaultPoint p, Handle) { return p == FaultPoint::kRename ? EIO : 0; });
  EXPECT_FALSE(replaceWith(c, dir.file("b.dbf")));
  EXPECT_EQ(lastDosError(), kErrWriteFault);
  setFaultHook(nullptr);
  EXPECT_TRUE(exists(dir.file("C.DBF")));
  EXPECT_TRUE(replaceWith(c, dir.file("b.dbf")));
  EXPECT_FALSE(exists(dir.file("C.DBF")));
  // The name keeps the spelling found on disk, not the lower-case one passed in.
  EXPECT_EQ(handleName(c), dir.file("B.DBF"));
  // The position survives the move: it stands at 5 after "newer", so the file ends up as "newer!".
  ASSERT_EQ(write(c, "!", 1), 1);
  EXPECT_TRUE(close(c));
  EXPECT_EQ(readFile(dir.file("B.DBF")), "newer!");
  ASSERT_EQ(::stat(dir.file("B.DBF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(remove(dir.file("NONE")));
  EXPECT_EQ(lastDosError(), kErrFileNotFound);
}

// Only a dot in the last path component counts, after either kind of slash. A trailing dot means
// no extension at all and is dropped, and an extension given without its dot gets one.
TEST(FileIoNames, DefaultExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"CUST", "CUST.DBF"},          {"CUST.TXT", "CUST.TXT"},   {"CUST.", "CUST"},
      {"d.x/CUST", "d.x/CUST.DBF"},  {"C:\\D.X\\CUST", "C:\\D.X\\CUST.DBF"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(applyDefaultExtension(in, ".DBF"), out) << in;
  EXPECT_EQ(applyDefaultExtension("CUST", "OBX"), "CUST.OBX");
}

TEST(FileIoNames, DefaultDirPathSearchAndCase) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "def");
  std::filesystem::create_directories(dir.path() / "p1");
  std::filesystem::create_directories(dir.path() / "p2");
  writeFile(dir.file("p2/CUST.DBF"), "cust");
  writeFile(dir.file("p1/Mixed.Dbf"), "mixed");
  Settings saved = settings();
  settings().defaultDir = dir.file("def");
  // The blank after the semicolon is part of the test: p2 must still be found. CUST.DBF lies in p2
  // only, so the search has to pass def and p1 first.
  settings().path = dir.file("p1") + "; " + dir.file("p2");

  std::string found;
  Handle h = open("CUST", ".DBF", kShared | kPathSearch, &found);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(found, dir.file("p2/CUST.DBF"));
  EXPECT_EQ(handleName(h), found);
  EXPECT_TRUE(close(h));

  h = open("MIXED", ".DBF", kShared | kPathSearch, &found);
  ASSERT_NE(h, kInvalidHandle) << "case-insensitive match";
  EXPECT_EQ(found, dir.file("p1/Mixed.Dbf"));
  EXPECT_TRUE(close(h));

  // Two files that match but for letter case (one of them exactly): the
  // name is ambiguous, refused by open and create, which give both names.
  writeFile(dir.file("p1/MIXED.DBF"), "upper");
  for (int creating = 0; creating < 2; ++creating) {
    SCOPED_TRACE(creating);
    // Cleared so that names left by an earlier call can't satisfy the check below.
    found.clear();
    h = creating ? create(dir.file("p1/MIXED"), ".DBF", kCreate | kReadWrite, &found)
                 : open(dir.file("p1/mixed"), ".DBF", kShared, &found);
    EXPECT_EQ(h, kInvalidHandle);
    EXPECT_EQ(lastDosError(), kErrAmbiguousName);
    EXPECT_EQ(found, dir.file("p1/MIXED.DBF") + " and " + dir.file("p1/Mixed.Dbf"));
  }
  // The refused create must not have emptied the file whose name it matched exactly.
  EXPECT_EQ(readFile(dir.file("p1/MIXED.DBF")), "upper");
  std::filesystem::remove(dir.file("p1/MIXED.DBF"));

  {
    test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(open("CUST", ".DBF", kShared), kInvalidHandle) << "no search without the flag";
    EXPECT_EQ(lastDosError(), kErrFileNotFound);
  }

  // For a new file the search flag selects the default directory; the path list plays no part.
  h = create("NEW", ".DBF", kCreate | kReadWrite | kPathSearch, &found);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(found, dir.file("def/NEW.DBF"));
  EXPECT_TRUE(close(h));
  EXPECT_TRUE(exists(dir.file("def/new.dbf")));
  EXPECT_TRUE(rename(dir.file("def/new.dbf"), dir.file("def/OLD.DBF")));
  EXPECT_TRUE(remove(dir.file("def/old.dbf")));
  EXPECT_FALSE(exists(dir.file("def/OLD.DBF")));
  settings() = saved;
}

TEST(FileIoData, ReadWriteSeekAndZeroByteCut) {
  TempDir dir;
  Handle h = create(dir.file("T"), ".DBF", kCreate | kReadWrite);
  ASSERT_NE(h, kInvalidHandle);
  std::string text(100, 'a');
  EXPECT_EQ(write(h, text.data(), 100), 100);
  EXPECT_EQ(size(h), 100);
  EXPECT_EQ(seek(h, 40, Whence::kStart), 40);
  // Cuts at the position set by the seek, from 100 bytes to 40, and leaves the position there.
  EXPECT_EQ(write(h, nullptr, 0), 0);
  EXPECT_EQ(size(h), 40);
  EXPECT_EQ(seek(h, 0, Whence::kCurrent), 40);
  EXPECT_EQ(writeAt(h, 60, "zz", 2), 2);
  EXPECT_EQ(seek(h, 0, Whence::kCurrent), 40) << "positioned forms keep the position";
  char buf[64];
  // The write at 60 made the file 62 bytes long, so four before the end is 58. The read asks for
  // 64 bytes and gets 4: two zeros from the gap, then "zz" at buf + 2.
  EXPECT_EQ(seek(h, -4, Whence::kEnd), 58);
  EXPECT_EQ(read(h, buf, 64), 4);
  EXPECT_EQ(std::string(buf + 2, 2), "zz");
  EXPECT_EQ(readAt(h, 40, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0')) << "the gap reads as zeros";
  EXPECT_TRUE(truncate(h, 10));
  EXPECT_EQ(readAt(h, 0, buf, 64), 10);
  EXPECT_TRUE(commit(h));
  EXPECT_TRUE(close(h));
}


// A commit reaches the system (and the fault hook) only when something was
// written, cut or created through the handle since the last one.
TEST(FileIoData, CommitSyncsOnlyWhatWasWritten) {
  // Static, so that the hook can count without a capture: a lambda with captures wouldn't convert
  // to a plain function pointer.
  static int commits = 0;
  setFaultHook([](FaultPoint p, Handle) {
    if (p == FaultPoint::kCommit) ++commits;
    return 0;
  });
  TempDir dir;
  // Made outside fileio, so the handle opened next starts with nothing to sync.
  writeFile(dir.file("T.DBF"), std::string(64, 'x'));
  Handle h = open(dir.file("T"), ".DBF", kReadWrite);
  ASSERT_NE(h, kInvalidHandle);
  char buf[8];
  EXPECT_EQ(readAt(h, 0, buf, 8), 8);
  // The steps share one handle and depend on their order: the empty fourth step expects 0 because
  // the commit of the third already synced its write. The last expects 0 because a zero-length
  // writeAt, unlike a zero-byte write, changes nothing.
  struct Step {
    std::function<void()> act;
    int syncs;
  } const steps[] = {{[] {}, 0},
                     {[&] { (void)readAt(h, 8, buf, 8); }, 0},
                     {[&] { (void)writeAt(h, 0, "y", 1); }, 1},
                     {[] {}, 0},
                     {[&] { (void)truncate(h, 32); }, 1},
                     {[&] { (void)writeAt(h, 0, "", 0); }, 0}};
  for (const Step& step : steps) {
    commits = 0;
    step.act();
    EXPECT_TRUE(commit(h));
    EXPECT_EQ(commits, step.syncs);
  }
  EXPECT_TRUE(close(h));
  commits = 0;
  h = create(dir.file("N"), ".DBF", kCreate | kReadWrite);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_TRUE(commit(h));
  EXPECT_EQ(commits, 1) << "a created file is a change";
  EXPECT_TRUE(close(h));
  setFaultHook(nullptr);
}

}  // namespace
}  // namespace orb::fileio
