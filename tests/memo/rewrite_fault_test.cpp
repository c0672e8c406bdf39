// A memo rewrite that fails part way never loses the value it replaces:
// every write of a rewrite that grows, shrinks, moves or ends the file is
// failed in turn, and a full disk refuses a value that needs new space.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "fault_hook.h"
#include "memo_fixture.h"

namespace orb::test {
namespace {

using memo::FreeRun;

class RewriteFault : public MemoTest {
 protected:
  struct State {
    std::string value;
    memo::FieldRef ref;
    std::vector<FreeRun> runs;
    std::uint32_t nextFree;
    std::int64_t size;
  };
  // Record r's value and reference, the free-run list, next-free and the
  // file's length.
  State state(std::uint32_t r) {
    return {get(r).asString(), ref(r), freeRuns(), nextFree(), memoSize()};
  }
  // The memo field's ten bytes in record r.
  static std::string fieldBytes(std::uint32_t r) {
    ref(r);
    const WorkArea* a = area();
    const auto* f = a->recordBuffer.data() + a->fieldOffsets[1];
    return std::string(f, f + memo::kFieldWidth);
  }
  static void expectSame(const State& now, const State& was) {
    EXPECT_EQ(now.value, was.value);
    if (was.ref.empty()) {
      EXPECT_TRUE(now.ref.empty());
    } else {
      EXPECT_EQ(now.ref.first, was.ref.first);
      EXPECT_EQ(now.ref.length, was.ref.length);
      EXPECT_EQ(now.ref.type, was.ref.type);
    }
    EXPECT_EQ(now.runs, was.runs);
    EXPECT_EQ(now.nextFree, was.nextFree);
    EXPECT_EQ(now.size, was.size);
  }
};

TEST_F(RewriteFault, EveryFailedWriteOfARewriteKeepsTheOldValue) {
  struct Case {
    const char* what;
    std::function<void()> setUp;  // fills the table; record 1 is rewritten
    std::size_t newLength;
  };
  const Case cases[] = {
      {"grows in place into the free run behind it",
       [] {
         put(1, Value::string(text(100)));  // 8..9
         put(2, Value::string(text(100)));  // 10..11
         put(3, Value::string(text(10)));   // 12
         put(2, Value::string(""));         // free 10..11
       },
       200},
      {"grows and moves to the end",
       [] {
         put(1, Value::string(text(100)));
         put(2, Value::string(text(10)));
       },
       300},
      {"grows at the end of the file, reusing its own blocks",
       [] { put(1, Value::string(text(100))); },
       300},
      {"grows at the end over a free run below it",
       [] {
         put(2, Value::string(text(100)));  // 8..9
         put(1, Value::string(text(100)));  // 10..11
         put(2, Value::string(""));         // free 8..9
       },
       300},
      {"grows into the free run below it, whose rest starts at its old block",
       [] {
         put(2, Value::string(text(100)));  // 8..9
         put(1, Value::string(text(10)));   // 10
         put(3, Value::string(text(10)));   // 11
         put(2, Value::string(""));         // free 8..9
       },
       100},
      {"shrinks in place",
       [] {
         put(1, Value::string(text(300)));
         put(2, Value::string(text(10)));
       },
       100},
      {"shrinks at the end of the file",
       [] {
         put(2, Value::string(text(10)));
         put(1, Value::string(text(300)));
       },
       5},
      {"moves down to a free run",
       [] {
         put(2, Value::string(text(100)));  // 8..9
         put(1, Value::string(text(100)));  // 10..11
         put(3, Value::string(text(10)));   // 12
         put(2, Value::string(""));         // free 8..9
       },
       50},
      {"takes a first value", [] {}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string value = text(c.newLength, 'A');
    for (int n = 1;; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      makeTable(3);
      c.setUp();
      const State before = state(1);
      NthFault::arm(fileio::FaultPoint::kWrite, n);
      const ErrCode rc = put(1, Value::string(value));
      const bool fired = NthFault::fired();
      fileio::setFaultHook(nullptr);
      const bool failed = rc != 0;
      if (failed) {
        ASSERT_TRUE(fired);
        expectSame(state(1), before);
      } else {
        EXPECT_EQ(get(1).asString(), value);
      }
      expectClean();
      // The file as closed says the same.
      ASSERT_EQ(db::closeArea(), 0);
      ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
      EXPECT_EQ(get(1).asString(), failed ? before.value : value);
      expectClean();
      ASSERT_EQ(db::closeArea(), 0);
      for (const char* f : {"T.DBF", "T.OBT"}) std::remove(path(f).c_str());
      if (!fired) break;
      ASSERT_LT(n, 20);
    }
  }
}

// With the file at its size limit, a value that needs bytes past the end
// is refused with the full disk's error and the old one stays: an OBT value
// that grows at the end of the file, and DBT and FPT values rewritten in
// their own last block, which the write fills only in part.
TEST_F(RewriteFault, FullDiskRefusesTheGrowthAndKeepsTheOldValue) {
  struct Case {
    memo::Format format;
    std::size_t oldLength, newLength;
  };
  for (const Case c : {Case{memo::Format::kObt, 100, 400}, Case{memo::Format::kDbt, 30, 50},
                       Case{memo::Format::kFpt, 30, 50}}) {
    SCOPED_TRACE(static_cast<int>(c.format));
    memo::settings().createFormat = c.format;
    ASSERT_EQ(db::createTable("T", {db::field("NAME", 'C', 8), db::field("NOTES", 'M')}, "ORBOBX"), 0);
    memo::settings() = {};
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(put(1, Value::string(text(10))), 0);
    ASSERT_EQ(put(2, Value::string(text(c.oldLength))), 0);  // the last value of the file
    const auto limit = static_cast<rlim_t>(memoSize());
    ASSERT_EQ(db::closeArea(), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
      if (db::useArea("ORBOBX", "T") != 0) ::_exit(3);
      errors.clear();
      const std::string was = fieldBytes(2);
      if (put(2, Value::string(text(c.newLength, 'B'))) == 0) ::_exit(4);
      if (errors.empty() || errors[0].osCode != fileio::kErrFileTooLarge) ::_exit(5);
      if (get(2).asString() != text(c.oldLength) || fieldBytes(2) != was) ::_exit(6);
      if (!memo::check(area()).empty()) ::_exit(7);
      ::_exit(db::closeArea() == 0 ? 0 : 8);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    EXPECT_EQ(get(2).asString(), text(c.oldLength));
    EXPECT_EQ(get(1).asString(), text(10));
    EXPECT_EQ(memoSize(), static_cast<std::int64_t>(limit));
    expectClean();
    ASSERT_EQ(db::closeArea(), 0);
    for (const char* f : {"T.DBF", "T.OBT", "T.DBT", "T.FPT"}) std::remove(path(f).c_str());
  }
}

}  // namespace
}  // namespace orb::test
