// Locks as guards, between processes (fork), and calls from threads.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "api_fixture.h"

namespace orb::test {
namespace {

// Runs `child` in a forked process; its answer is the exit code.
template <typename F>
int inChild(F child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class LockTest : public ApiTest {
 protected:
  // In a child: opens PEOPLE shared with an engine of its own and answers
  // 0 when `try_it` reports kLocked, 1 when it succeeds, 2 otherwise.
  int childSees(const std::function<Status(Table&)>& try_it) {
    return inChild([&] {
      EngineOptions o;
      o.directory = dir_.path().string();
      std::unique_ptr<Engine> e;
      std::unique_ptr<Table> t;
      TableOptions shared;
      shared.shared = true;
      if (!Engine::Open(o, &e).ok() || !e->OpenTable("people", shared, &t).ok()) return 3;
      const Status s = try_it(*t);
      return s.ok() ? 1 : s.IsLocked() ? 0 : 2;
    });
  }
};

TEST_F(LockTest, GuardsExcludeOtherProcessesUntilReleased) {
  auto t = people({{"Ann", 30}, {"Bob", 41}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->Close());
  TableOptions shared;
  shared.shared = true;
  ASSERT_OK(engine_->OpenTable("people", shared, &t));
  const auto replaceOne = [](Table& other) { return other.Replace(1, Record().Set("AGE", Datum::Integer(31))); };
  const auto replaceTwo = [](Table& other) { return other.Replace(2, Record().Set("AGE", Datum::Integer(42))); };
  const auto lockFile = [](Table& other) {
    FileLock l;
    return other.LockFile(0, &l);
  };
  {
    RecordLock lock;
    ASSERT_OK(t->LockRecord(1, 0, &lock));
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(childSees(replaceOne), 0);  // locked: nothing changes
    EXPECT_EQ(childSees(replaceTwo), 1);  // another record is free
    EXPECT_EQ(childSees(lockFile), 0);
    RecordLock moved = std::move(lock);
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(moved.held());
  }  // released here
  EXPECT_EQ(childSees(replaceOne), 1);
  Record r;
  ASSERT_OK(t->Get(1, &r));
  std::int64_t age = 0;
  ASSERT_OK(r.GetInteger("AGE", &age));
  EXPECT_EQ(age, 31);
  {
    FileLock lock;
    ASSERT_OK(t->LockFile(0, &lock));
    EXPECT_EQ(childSees(replaceTwo), 0);
    ASSERT_OK(lock.Release());
    EXPECT_FALSE(lock.held());
  }
  EXPECT_EQ(childSees(lockFile), 1);

  // A wait retries until the other process lets go.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    EngineOptions o;
    o.directory = dir_.path().string();
    std::unique_ptr<Engine> e;
    std::unique_ptr<Table> other;
    if (!Engine::Open(o, &e).ok() || !e->OpenTable("people", shared, &other).ok()) ::_exit(3);
    RecordLock l;
    if (!other->LockRecord(2, 0, &l).ok()) ::_exit(4);
    const char held = 1;
    if (::write(ready[1], &held, 1) != 1) ::_exit(5);
    ::usleep(300 * 1000);
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  RecordLock lock;
  const Status quick = t->LockRecord(2, 0, &lock);
  EXPECT_TRUE(quick.IsLocked()) << quick.ToString();
  EXPECT_NE(quick.message().find("record 2"), std::string_view::npos);
  EXPECT_OK(t->LockRecord(2, 10000, &lock));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Engines in several threads, each with its own folder and a table of the
// same name in it: calls run one at a time under the library's lock and
// each engine's settings are in force for its own calls only, so every
// thread's records come out whole and in its own folder.
TEST_F(ApiTest, ThreadsWithEnginesOfTheirOwn) {
  constexpr int kThreads = 4, kRecords = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    std::filesystem::create_directory(dir_.path() / std::to_string(i));
    threads.emplace_back([&, i] {
      EngineOptions o;
      o.directory = (dir_.path() / std::to_string(i)).string();
      std::unique_ptr<Engine> e;
      std::unique_ptr<Table> t;
      Schema s;
      s.Add("N", 'N', 6).Add("TEXT", 'C', 12);
      const std::string name = "thread" + std::to_string(i);
      if (!Engine::Open(o, &e).ok() || !e->CreateTable("data", s, CreateOptions(), &t).ok()) {
        ++failures;
        return;
      }
      if (!t->CreateTag("N", "N").ok()) ++failures;
      for (int r = 1; r <= kRecords; ++r)
        if (!t->Append(Record().Set("N", Datum::Integer(r * 10 + i)).Set("TEXT", Datum::Text(name))).ok()) ++failures;
      std::unique_ptr<Cursor> c;
      ReadOptions ro;
      ro.order = "N";
      ro.for_condition = "N > 50";
      if (!t->NewCursor(ro, &c).ok()) {
        ++failures;
        return;
      }
      int seen = 0;
      for (c->SeekToFirst(); c->Valid(); c->Next()) {
        std::string text;
        std::int64_t n = 0;
        if (!c->record().GetText("TEXT", &text).ok() || text != name) ++failures;
        if (!c->record().GetInteger("N", &n).ok() || n % 10 != i) ++failures;
        ++seen;
      }
      int expected = 0;
      for (int r = 1; r <= kRecords; ++r) expected += r * 10 + i > 50;
      if (!c->status().ok() || seen != expected) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(std::filesystem::exists(dir_.path() / std::to_string(i) / "DATA.DBF"));
}

}  // namespace
}  // namespace orb::test
