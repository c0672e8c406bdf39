// Processes sharing one OBT file (fork): each rewrites and blanks the memos
// of its own records under record locks; the memo lock keeps their block
// allocations apart, so at the end the checker is clean and every record
// holds the last value its owner wrote.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "memo_fixture.h"

namespace orb::test {
namespace {

using SharedMemo = MemoTest;

constexpr std::uint32_t kRecords = 48;
constexpr int kRounds = 120;

// The writes of process k of n: (record, text), in order.
std::vector<std::pair<std::uint32_t, std::string>> writesOf(int k, int n) {
  std::mt19937 rng(1000u + static_cast<std::uint32_t>(k * 31 + n));
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (int i = 0; i < kRounds; ++i) {
    const std::uint32_t r = 1 + static_cast<std::uint32_t>(k) + static_cast<std::uint32_t>(n) * (rng() % (kRecords / n));
    const std::size_t len = rng() % 7 == 0 ? 0 : rng() % 3000;
    out.push_back({r, std::string(len, static_cast<char>('A' + (i + k) % 26))});
  }
  return out;
}

int runWriter(int k, int n) {
  if (db::useArea("ORBOBX", "T", "", true, false) != 0) return 10;
  for (const auto& [r, text] : writesOf(k, n)) {
    if (db::goTo(r) != 0) return 11;
    while (!db::rlock()) ::usleep(100);
    if (db::fieldPut("NOTES", Value::string(text)) != 0) return 12;
    if (db::commit() != 0 || db::dbUnlock() != 0) return 13;
  }
  return db::closeArea() == 0 ? 0 : 14;
}

TEST_F(SharedMemo, WritersInSeveralProcessesNeverShareBlocks) {
  for (int n : {2, 4}) {
    SCOPED_TRACE(testing::Message() << n << " processes");
    makeTable(static_cast<int>(kRecords));
    ASSERT_EQ(db::closeArea(), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < n; ++k) {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(runWriter(k, n));
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    std::map<std::uint32_t, std::string> last;
    for (int k = 0; k < n; ++k)
      for (const auto& [r, text] : writesOf(k, n)) last[r] = text;
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    expectClean();
    for (std::uint32_t r = 1; r <= kRecords; ++r) EXPECT_EQ(get(r).asString(), last[r]) << "record " << r;
    ASSERT_EQ(db::closeArea(), 0);
  }
}

}  // namespace
}  // namespace orb::test
