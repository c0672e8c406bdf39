// Writes without a sync each (TableOptions::sync_each_write off): another
// process reads them at once, and Flush and Close make them durable.
#include <sys/wait.h>
#include <unistd.h>

#include "api_fixture.h"

namespace orb::test {
namespace {

// Runs the same append, replace and delete with syncing off, once on a shared and once on an
// exclusive table. In the shared pass a forked child with its own engine must see all three
// changes before any flush. Both passes then flush, close and reopen the table to check what was
// kept.
TEST_F(ApiTest, WritesWithoutASyncEachAreSeenByAnotherProcess) {
  auto t = people({{"Ann", 30}, {"Bob", 41}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->Close());
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    TableOptions o;
    o.shared = shared;
    o.sync_each_write = false;
    ASSERT_OK(engine_->OpenTable("people", o, &t));
    std::uint32_t recno = 0;
    // The table starts with two records, so this append gives record 3 in the first pass and 4 in
    // the second.
    ASSERT_OK(t->Append(Record().Set("NAME", Datum::Text("Cy")).Set("AGE", Datum::Integer(22)), &recno));
    ASSERT_OK(t->Replace(1, Record().Set("AGE", Datum::Integer(31))));
    ASSERT_OK(t->Delete(2));
    if (shared) {
      // Read by another process before any Flush.
      const pid_t pid = ::fork();
      // The child leaves through _exit, so it runs none of the parent's destructors and the folder
      // stays.
      if (pid == 0) {
        EngineOptions eo;
        eo.directory = dir_.path().string();
        std::unique_ptr<Engine> e;
        std::unique_ptr<Table> other;
        TableOptions so;
        so.shared = true;
        Record r1, r2, r3;
        std::int64_t age1 = 0, age3 = 0;
        const bool ok = Engine::Open(eo, &e).ok() && e->OpenTable("people", so, &other).ok() &&
                        other->Get(1, &r1).ok() && other->Get(2, &r2).ok() && other->Get(recno, &r3).ok() &&
                        r1.GetInteger("AGE", &age1).ok() && r3.GetInteger("AGE", &age3).ok();
        ::_exit(ok && age1 == 31 && r2.deleted() && age3 == 22 ? 0 : 1);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_OK(t->Flush());
    // This change comes after the Flush, so Close has to carry it to the file. It also makes
    // record 2 live again for the next pass.
    ASSERT_OK(t->Recall(2));
    ASSERT_OK(t->Close());
    ASSERT_OK(engine_->OpenTable("people", TableOptions(), &t));
    Record r;
    std::int64_t age = 0;
    ASSERT_OK(t->Get(recno, &r));
    ASSERT_OK(r.GetInteger("AGE", &age));
    EXPECT_EQ(age, 22);
    ASSERT_OK(t->Get(2, &r));
    EXPECT_FALSE(r.deleted());
    ASSERT_OK(t->Close());
  }
}

}  // namespace
}  // namespace orb::test
