// A conversion that fails part-way leaves the table wholly old or wholly
// new: an I/O failure injected at each write of a small table's conversion
// through the host file door's fault hook, and orbtool encrypt and decrypt
// of a larger table killed at random moments.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <random>
#include <thread>

#include "crypt/compressed_file.h"
#include "cryptfn/door_files.h"
#include "crypt_fixture.h"
#include "fault_hook.h"
#include "host/io/file_io.h"

extern char** environ;

namespace orb::test {
namespace {

using ConversionFaults = CryptFunctionsTest;

// Fails every write, cut, commit and rename from the `failAt`-th on (0 =
// none), as a failing disk does.
struct FaultCounter {
  int calls = 0;
  int failAt = 0;
  static inline FaultCounter* active = nullptr;
  static int hook(fileio::FaultPoint, fileio::Handle) {
    FaultCounter* c = active;
    return c && c->failAt > 0 && ++c->calls >= c->failAt ? EIO : 0;
  }
};

TEST_F(ConversionFaults, AWriteFailureAnywhereLeavesTheOldTable) {
  ASSERT_EQ(tblgen("60 /fPLAIN /mS"), 0);
  ASSERT_EQ(tblgen("60 /fENC /mS /eSecret"), 0);
  const auto plainFile = bytes("PLAIN.DBF"), encFile = bytes("ENC.DBF");
  const auto memo = bytes("PLAIN.OBT");
  bool finished = false;
  for (int failAt = 1; !finished && failAt < 100; ++failAt) {
    SCOPED_TRACE(failAt);
    writeBytes("T.DBF", plainFile);
    writeBytes("T.OBT", memo);
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    FaultCounter counter{0, failAt};
    FaultCounter::active = &counter;
    fileio::setFaultHook(FaultCounter::hook);
    const bool converted = yes("OB_DBFENCR(\"Secret\")");
    fileio::setFaultHook(nullptr);
    FaultCounter::active = nullptr;
    finished = counter.calls < failAt;  // the conversion got past every write
    EXPECT_EQ(converted, finished);
    db::closeArea();
    EXPECT_FALSE(fileio::exists("T.$DB"));
    // Wholly new is TBLGEN's enciphered table, wholly old the plain one.
    EXPECT_TRUE(bytes("T.DBF") == (converted ? encFile : plainFile));
    EXPECT_EQ(rowsOf("T", converted ? "Secret" : "", {"NOTES"}), rowsOf("PLAIN", "", {"NOTES"}));
  }
  EXPECT_TRUE(finished);
}

// A compress or expand whose n-th write, commit or rename fails, for every
// n, leaves the old target file as it was and nothing beside it.
TEST_F(ConversionFaults, AFailedCompressOrExpandLeavesTheOldTarget) {
  ASSERT_EQ(tblgen("300 /fSRC"), 0);
  cryptfn::DoorFiles files;
  ASSERT_EQ(lzss::compressFile(files, "SRC.DBF", "SRC.CMP").status, lzss::Status::kOk);
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  for (const bool compress : {true, false}) {
    for (const auto point : {fileio::FaultPoint::kWrite, fileio::FaultPoint::kCommit, fileio::FaultPoint::kRename}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(compress ? "compress " : "expand ") + std::to_string(static_cast<int>(point)) +
                     " " + std::to_string(n));
        writeBytes("OUT", old);
        NthFault::arm(point, n);
        const lzss::FileResult r = compress ? lzss::compressFile(files, "SRC.DBF", "OUT")
                                            : lzss::expandFile(files, "SRC.CMP", "OUT");
        fileio::setFaultHook(nullptr);
        EXPECT_FALSE(fileio::exists("OUT.$TF"));
        if (!NthFault::fired()) {
          EXPECT_EQ(r.status, lzss::Status::kOk);
          EXPECT_TRUE(bytes("OUT") == (compress ? bytes("SRC.CMP") : bytes("SRC.DBF")));
          break;
        }
        EXPECT_NE(r.status, lzss::Status::kOk);
        EXPECT_EQ(bytes("OUT"), old);
        if (HasFailure()) return;
      }
    }
  }
}

// Pack of an enciphered table: the records it keeps stay enciphered with the
// table's key, byte for byte as they were, and read back with it.
TEST_F(ConversionFaults, PackOfAnEncipheredTableKeepsItsRecordsEnciphered) {
  ASSERT_EQ(tblgen("60 /fENC /eSecret"), 0);
  Rows all = rowsOf("ENC", "Secret");
  const auto before = bytes("ENC.DBF");
  ASSERT_TRUE(yes("OB_SETPASS(\"Secret\", 1)"));
  ASSERT_EQ(db::useArea("ORBOBX", "ENC"), 0);
  for (std::uint32_t r = 2; r <= 60; r += 3) {
    ASSERT_EQ(db::goTo(r), 0);
    ASSERT_EQ(db::deleteRecord(), 0);
  }
  ASSERT_EQ(db::pack(), 0);
  ASSERT_EQ(db::closeArea(), 0);
  Rows kept;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (i % 3 != 1) kept.push_back(all[i]);
  EXPECT_EQ(rowsOf("ENC", "Secret"), kept);
  // Record 1 (kept first) is stored exactly as before.
  const auto after = bytes("ENC.DBF");
  const std::uint32_t header = after[8] | after[9] << 8, length = after[10] | after[11] << 8;
  EXPECT_TRUE(std::equal(after.begin() + header, after.begin() + header + length, before.begin() + header));
}

// Starts orbtool with the arguments; its process id.
pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string tool = ORBTOOL_PATH;
  argv.push_back(tool.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST_F(ConversionFaults, AKilledConversionLeavesOneWholeForm) {
  // 60,000 records of 200 bytes: a 12 MB table, long enough to be caught
  // in the middle.
  ASSERT_EQ(tblgen("60000 /fPLAIN"), 0);
  ASSERT_EQ(tblgen("60000 /fENC /eSecret"), 0);
  const auto plainFile = bytes("PLAIN.DBF"), encFile = bytes("ENC.DBF");
  writeBytes("T.DBF", plainFile);
  writeBytes("PW.TXT", {'S', 'e', 'c', 'r', 'e', 't', '\n'});

  // How long one conversion takes here, to aim the kills inside it.
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  const pid_t timed = start({"encrypt", "T", "--password-file", "PW.TXT"});
  ASSERT_GT(timed, 0);
  ASSERT_EQ(waitpid(timed, &status, 0), timed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_TRUE(bytes("T.DBF") == encFile);

  const unsigned seed = static_cast<unsigned>(::getpid());
  std::printf("conversion kills: seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  bool enciphered = true;
  int interrupted = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const pid_t pid = start({enciphered ? "decrypt" : "encrypt", "T", "--password-file", "PW.TXT"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() + 1)));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) ++interrupted;
    const auto now = bytes("T.DBF");
    const bool old = now == (enciphered ? encFile : plainFile);
    const bool fresh = now == (enciphered ? plainFile : encFile);
    ASSERT_TRUE(old || fresh) << "the table is neither wholly old nor wholly new";
    if (fresh) enciphered = !enciphered;
  }
  std::printf("conversion kills: %d of 12 killed part-way\n", interrupted);
  EXPECT_GT(interrupted, 0);
  // The table opens and reads whole in the form it is in.
  EXPECT_EQ(rowsOf("T", enciphered ? "Secret" : ""), rowsOf("PLAIN"));
}

}  // namespace
}  // namespace orb::test
