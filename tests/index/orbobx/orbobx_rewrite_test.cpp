// Pack as a whole-table rewrite: killed at any moment, or failing at any
// write, commit or rename (a full disk), it leaves the old table with its
// old index and memo file or the packed table with rebuilt tags, every
// record once, every memo its own, and the checkers clean.
#include <cstdio>
#include <filesystem>
#include <map>

#include "fault_hook.h"
#include "driver/table_rewrite.h"
#include "host/io/file_io.h"
#include "kill_rounds.h"
#include "memo/memo.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

using PackRewrite = IndexDriverTest;

std::string noteOf(std::uint32_t id) { return "note " + std::to_string(id) + std::string(id % 5 * 40, '.'); }
bool deletedId(std::uint32_t id) { return id % 3 == 0; }

// T: ID N 8, NAME C 20, NOTES M with `records` records, every third
// deleted, tags ID and NAME; closed.
void makeTable(std::uint32_t records) {
  ASSERT_EQ(db::createTable("T", {db::field("ID", 'N', 8), db::field("NAME", 'C', 20), db::field("NOTES", 'M')},
                            "ORBOBX"),
            0);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  for (std::uint32_t id = 1; id <= records; ++id) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut(1, Value::integer(id)), 0);
    ASSERT_EQ(db::fieldPut(2, Value::string("n" + std::to_string(id * 7919 % 1009))), 0);
    ASSERT_EQ(db::fieldPut(3, Value::memo(noteOf(id))), 0);
    if (deletedId(id)) ASSERT_EQ(db::deleteRecord(), 0);
  }
  ASSERT_EQ(db::ordCreate("", "ID", "ID"), 0);
  ASSERT_EQ(db::ordCreate("", "NAME", "UPPER(NAME)"), 0);
  ASSERT_EQ(db::closeArea(), 0);
}

enum class State { kOld, kPacked, kNeither };

// Opens T and says which table it is: the old one (every record, in
// order, deleted ones marked) or the packed one (the live records in
// order), each record's memo its own; the tags and the memo file are
// checked against it.
State stateOfTable(std::uint32_t records) {
  if (db::useArea("ORBOBX", "T") != 0) {
    ADD_FAILURE() << "T does not open";
    return State::kNeither;
  }
  const std::uint32_t count = db::reccount();
  const bool old = count == records;
  std::uint32_t id = 0;
  for (std::uint32_t r = 1; r <= count; ++r) {
    EXPECT_EQ(db::goTo(r), 0);
    do ++id;
    while (!old && deletedId(id));
    const auto got = static_cast<std::uint32_t>(db::fieldGet(1).asDouble());
    if (got != id || db::deleted() != (old && deletedId(id)) || db::fieldGet(3).asString() != noteOf(id)) {
      ADD_FAILURE() << "record " << r << " of " << count << " is ID " << got << ", wanted " << id;
      break;
    }
  }
  for (auto& issue : orbobx::checkArea(db::currentWorkArea())) ADD_FAILURE() << issue;
  for (auto& issue : memo::check(db::currentWorkArea())) ADD_FAILURE() << issue;
  db::closeArea();
  if (old) return State::kOld;
  return count == records - records / 3 ? State::kPacked : State::kNeither;
}

TEST_F(PackRewrite, KilledPackLeavesTheOldTableOrThePackedOneWithItsTags) {
  constexpr std::uint32_t kRecords = 6000;
  ASSERT_NO_FATAL_FAILURE(makeTable(kRecords));
  const auto table = bytes("T.DBF"), index = bytes("T.OBX"), memoFile = bytes("T.OBT");
  std::map<State, int> outcomes;
  KillRounds kills;
  kills.run(
      "pack",
      [&] {
        writeBytes("T.DBF", table);
        writeBytes("T.OBX", index);
        writeBytes("T.OBT", memoFile);
      },
      [] {
        if (db::useArea("ORBOBX", "T") != 0) return 3;
        return db::pack() == 0 && db::closeArea() == 0 ? 0 : 4;
      },
      [&](int) {
        const State s = stateOfTable(kRecords);
        ASSERT_NE(s, State::kNeither);
        ++outcomes[s];
        EXPECT_FALSE(std::filesystem::exists(path("T.$RW")));
      });
  std::printf("pack kills: %d left the old table, %d the packed one\n", outcomes[State::kOld],
              outcomes[State::kPacked]);
  EXPECT_GT(kills.killed, 0);
}

// A rewrite through a per-record transform (as an alteration of the
// records does) that changes every record's keys, killed at any moment: the
// table holds every record once, all old or all new, and its tags are those
// of the table in place.
TEST_F(PackRewrite, KilledRewriteThroughATransformLeavesOldOrNewRecordsWithTheirTags) {
  constexpr std::uint32_t kRecords = 6000;
  ASSERT_NO_FATAL_FAILURE(makeTable(kRecords));
  const auto table = bytes("T.DBF"), index = bytes("T.OBX"), memoFile = bytes("T.OBT");
  std::map<char, int> outcomes;
  KillRounds kills;
  kills.run(
      "rewrite",
      [&] {
        writeBytes("T.DBF", table);
        writeBytes("T.OBX", index);
        writeBytes("T.OBT", memoFile);
      },
      [] {
        if (db::useArea("ORBOBX", "T") != 0) return 3;
        WorkArea* a = db::currentWorkArea();
        driver::TableRewrite w;
        w.record = [](std::uint32_t, std::uint8_t* r) {
          r[1 + 8] = 'm';  // NAME's first letter: every key of tag NAME moves
          return true;
        };
        w.to = driver::areaRecordForm(a);
        w.version = a->header[0];
        w.keepTail = true;
        return orbobx::rewriteWithIndexes(a, w) == 0 && db::closeArea() == 0 ? 0 : 4;
      },
      [&](int) {
        ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
        ASSERT_EQ(db::reccount(), kRecords);
        db::goTo(1);
        const char first = db::fieldGet(2).asString()[0];
        for (std::uint32_t r = 1; r <= kRecords; ++r) {
          db::goTo(r);
          const std::string name = db::fieldGet(2).asString();
          ASSERT_EQ(name[0], first) << "record " << r << " of a mixed table";
          ASSERT_EQ(name.substr(1, name.find(' ') - 1), std::to_string(r * 7919 % 1009));
          ASSERT_EQ(db::fieldGet(3).asString(), noteOf(r));
        }
        for (auto& issue : orbobx::checkArea(db::currentWorkArea())) ADD_FAILURE() << issue;
        db::closeArea();
        ++outcomes[first];
        EXPECT_FALSE(std::filesystem::exists(path("T.$RW")));
      });
  std::printf("rewrite kills: %d left the old records, %d the new\n", outcomes['n'], outcomes['m']);
  EXPECT_GT(kills.killed, 0);
}

// The n-th write, commit or rename of a pack fails (as on a full disk), for
// every n: the pack says so, and the table is the old one with its old tags
// or the packed one with rebuilt tags (a rename that failed after the
// commit is finished by the next open).
TEST_F(PackRewrite, FailingTheNthWriteCommitOrRenameLeavesTheOldTableOrThePacked) {
  constexpr std::uint32_t kRecords = 300;
  ASSERT_NO_FATAL_FAILURE(makeTable(kRecords));
  const auto table = bytes("T.DBF"), index = bytes("T.OBX"), memoFile = bytes("T.OBT");
  for (const auto point : {fileio::FaultPoint::kWrite, fileio::FaultPoint::kCommit, fileio::FaultPoint::kRename}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::to_string(static_cast<int>(point)) + " " + std::to_string(n));
      writeBytes("T.DBF", table);
      writeBytes("T.OBX", index);
      writeBytes("T.OBT", memoFile);
      ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
      errors.clear();
      NthFault::arm(point, n);
      const ErrCode rc = db::pack();
      fileio::setFaultHook(nullptr);
      const bool failed = NthFault::fired();
      EXPECT_EQ(rc != 0, failed);
      EXPECT_EQ(errors.empty(), !failed);
      db::closeArea();
      const State s = stateOfTable(kRecords);
      EXPECT_NE(s, State::kNeither);
      if (!failed) EXPECT_EQ(s, State::kPacked);
      EXPECT_FALSE(std::filesystem::exists(path("T.$RW")));
      if (HasFailure() || !failed) break;
    }
  }
}

}  // namespace
}  // namespace orb::test
