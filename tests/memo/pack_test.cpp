// Memo pack that fails or is killed part way: a memo file is under the
// table's memo name at every moment, and the records' references resolve in
// the file in place.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "fault_hook.h"
#include "host/io/file_io.h"
#include "memo_fixture.h"

namespace orb::test {
namespace {

using MemoPack = MemoTest;

// Fills T with `records` values and frees or moves every third, so that a
// pack moves the values behind the holes; returns the values by record.
std::map<std::uint32_t, std::string> fragment(std::uint32_t records) {
  std::map<std::uint32_t, std::string> model;
  for (std::uint32_t r = 1; r <= records; ++r) {
    model[r] = std::string(40 + r % 7 * 30, static_cast<char>('a' + r % 26));
    EXPECT_EQ(db::goTo(r), 0);
    EXPECT_EQ(db::fieldPut("NOTES", Value::memo(model[r])), 0);
  }
  for (std::uint32_t r = 1; r <= records; r += 3) {
    model[r] = r % 2 ? "" : std::string(400, 'z');
    EXPECT_EQ(db::goTo(r), 0);
    EXPECT_EQ(db::fieldPut("NOTES", Value::memo(model[r])), 0);
  }
  EXPECT_EQ(db::commit(), 0);
  return model;
}

// Opens T: the records whose value is not the one in `model` (record 0
// stands for a table that does not open); with `checked`, a memo file the
// checker faults fails the test.
std::set<std::uint32_t> wrongValues(const std::map<std::uint32_t, std::string>& model, bool checked = true) {
  if (db::useArea("ORBOBX", "T") != 0) return {0};
  std::set<std::uint32_t> wrong;
  for (const auto& [r, text] : model)
    if (db::goTo(r) != 0 || db::fieldGet("NOTES").asString() != text) wrong.insert(r);
  if (checked)
    for (const std::string& fault : memo::check(db::currentWorkArea())) ADD_FAILURE() << fault;
  db::closeArea();
  return wrong;
}

void expectValues(const std::map<std::uint32_t, std::string>& model) {
  const auto wrong = wrongValues(model);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first record " << *wrong.begin();
}

// The n-th write, commit or rename of a memo pack fails, for every n: the
// pack reports it, the memo file keeps its name, nothing is left beside it,
// and every value reads back (packed when the pack succeeded).
TEST_F(MemoPack, FailingTheNthWriteCommitOrRenameKeepsEveryValue) {
  for (const auto point : {fileio::FaultPoint::kWrite, fileio::FaultPoint::kCommit, fileio::FaultPoint::kRename}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::to_string(static_cast<int>(point)) + " " + std::to_string(n));
      std::filesystem::remove(path("T.DBF"));
      std::filesystem::remove(path("T.OBT"));
      ASSERT_NO_FATAL_FAILURE(makeTable(40));
      const auto model = fragment(40);
      const std::int64_t before = memoSize();
      errors.clear();
      NthFault::arm(point, n);
      const ErrCode rc = memo::pack(area());
      fileio::setFaultHook(nullptr);
      const bool failed = NthFault::fired();
      EXPECT_EQ(rc != 0, failed);
      if (rc != 0) {
        EXPECT_FALSE(errors.empty());
      } else {
        EXPECT_LT(memoSize(), before);
      }
      db::closeArea();
      EXPECT_TRUE(std::filesystem::exists(path("T.OBT")));
      EXPECT_FALSE(std::filesystem::exists(path("T.$MO")));
      EXPECT_FALSE(std::filesystem::exists(path("T.$MB")));
      expectValues(model);
      if (HasFailure() || !failed) break;
    }
  }
}

// An old memo file kept beside the table by a pack killed part way stops
// the next pack, which leaves it and every value alone.
TEST_F(MemoPack, KeptOldFileStopsThePack) {
  ASSERT_NO_FATAL_FAILURE(makeTable(10));
  const auto model = fragment(10);
  writeBytes("T.$MB", {1, 2, 3});
  errors.clear();
  EXPECT_NE(memo::pack(area()), 0);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].fileName.find("T.$MB"), std::string::npos) << errors[0].fileName;
  db::closeArea();
  EXPECT_EQ(bytes("T.$MB"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(path("T.$MO")));
  expectValues(model);
}

// A process packing the memo file is killed at a random moment of the pack,
// 20 times:
// a memo file is always in place; the values read back through it, or the
// kill came between the swap and the records' new references and the old
// file, kept as T.$MB, gives back in its place those whose new reference
// had not reached the table.
TEST_F(MemoPack, KilledPackLeavesAMemoFileTheReferencesResolveIn) {
  ASSERT_NO_FATAL_FAILURE(makeTable(3000));
  const auto model = fragment(3000);
  db::closeArea();
  const auto table = bytes("T.DBF"), memoFile = bytes("T.OBT");
  std::srand(static_cast<unsigned>(::getpid()));
  // Round 0 runs to the end and times the pack; the kills fall inside that
  // time.
  long span = 0;
  for (int round = 0; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeBytes("T.DBF", table);
    writeBytes("T.OBT", memoFile);
    std::filesystem::remove(path("T.$MO"));
    std::filesystem::remove(path("T.$MB"));
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (db::useArea("ORBOBX", "T") != 0) ::_exit(3);
      ::_exit(memo::pack(db::currentWorkArea()) == 0 && db::closeArea() == 0 ? 0 : 4);
    }
    if (round > 0) {
      ::usleep(static_cast<useconds_t>(std::rand() % span));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (round == 0) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      span = std::max<long>(1, std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start).count());
    }
    ASSERT_TRUE(std::filesystem::exists(path("T.OBT")));
    const bool aside = std::filesystem::exists(path("T.$MB"));
    const auto wrong = wrongValues(model, !aside);
    if (wrong.empty()) continue;
    // Killed between the swap and the table's commit: the references that
    // do not resolve in the new file are old ones, and resolve in the old.
    ASSERT_TRUE(aside) << wrong.size() << " wrong";
    ASSERT_EQ(wrong.count(0), 0u);
    std::filesystem::rename(path("T.$MB"), path("T.OBT"));
    const auto wrongInOld = wrongValues(model, false);
    for (const std::uint32_t r : wrong) ASSERT_EQ(wrongInOld.count(r), 0u) << "record " << r << " resolves nowhere";
  }
}

}  // namespace
}  // namespace orb::test
