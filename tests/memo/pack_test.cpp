// Memo pack that fails or is killed part way: the table and its memo file
// are the old ones or the new ones, and every value reads back.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "fault_hook.h"
#include "host/io/file_io.h"
#include "kill_rounds.h"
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
      // A move that failed after the commit is finished by the next open.
      expectValues(model);
      for (const char* stray : {"T.$MO", "T.$DB", "T.$RW", "T.$RJ"})
        EXPECT_FALSE(std::filesystem::exists(path(stray))) << stray;
      if (HasFailure() || !failed) break;
    }
  }
}

// A process packing the memo file is killed at a random moment of the pack,
// 24 times (seeded; the seed is printed): the next open finds the old table
// and memo file or the new ones, every value reads back, the checker finds
// nothing, and no journal is left beside the table.
TEST_F(MemoPack, KilledPackLeavesTheOldFilesOrTheNew) {
  ASSERT_NO_FATAL_FAILURE(makeTable(3000));
  const auto model = fragment(3000);
  db::closeArea();
  const auto table = bytes("T.DBF"), memoFile = bytes("T.OBT");
  int packed = 0;
  KillRounds kills;
  kills.run(
      "memo pack",
      [&] {
        writeBytes("T.DBF", table);
        writeBytes("T.OBT", memoFile);
      },
      [] {
        if (db::useArea("ORBOBX", "T") != 0) return 3;
        return memo::pack(db::currentWorkArea()) == 0 && db::closeArea() == 0 ? 0 : 4;
      },
      [&](int) {
        const auto wrong = wrongValues(model);
        ASSERT_TRUE(wrong.empty()) << wrong.size() << " wrong, first record " << *wrong.begin();
        if (std::filesystem::file_size(path("T.OBT")) < memoFile.size()) ++packed;
        EXPECT_FALSE(std::filesystem::exists(path("T.$RW")));
      });
  std::printf("memo pack kills: %d of %d runs left the packed memo file\n", packed, kills.rounds + 1);
  EXPECT_GT(kills.killed, 0);
}

}  // namespace
}  // namespace orb::test
