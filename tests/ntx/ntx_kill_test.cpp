// DBFNTX under kill -9: a shared appender killed at any moment leaves an
// index that every later open reads whole (the keys it had not written are
// added at the next open, shared or exclusive), and a pack killed at any moment leaves
// the old table with its old index or the packed one with a rebuilt index.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "kill_rounds.h"
#include "ntx/checker.h"
#include "ntx_fixture.h"

namespace orb::test {
namespace {

using NtxKills = NtxTest;

// T: ID N 8, NAME C 12, with `records` records (every third deleted when
// asked) and the index T.NTX on ID; closed.
void makeTable(std::uint32_t records, bool deleteThirds) {
  ASSERT_EQ(db::createTable("T", {db::field("ID", 'N', 8), db::field("NAME", 'C', 12)}, "DBFNTX"), 0);
  ASSERT_EQ(db::useArea("DBFNTX", "T"), 0);
  for (std::uint32_t id = 1; id <= records; ++id) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut(1, Value::integer(id)), 0);
    ASSERT_EQ(db::fieldPut(2, Value::string("n" + std::to_string(id * 7919 % 1009))), 0);
    if (deleteThirds && id % 3 == 0) ASSERT_EQ(db::deleteRecord(), 0);
  }
  ASSERT_EQ(db::ordCreate("T", "T", "ID"), 0);
  ASSERT_EQ(db::closeArea(), 0);
}

// Opens T exclusively with T.NTX, which must open and check clean; the IDs
// of its records in natural order.
std::vector<std::uint32_t> idsOfCheckedTable() {
  std::vector<std::uint32_t> ids;
  if (db::useArea("DBFNTX", "T") != 0 || db::ordListAdd("T") != 0) {
    ADD_FAILURE() << "T with T.NTX does not open exclusively";
    db::closeArea();
    return ids;
  }
  const ntx::CheckReport report = dbfntx::checkOrder(db::currentWorkArea(), 1);
  for (const std::string& p : report.problems) ADD_FAILURE() << p;
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.entries, db::reccount());
  for (std::uint32_t r = 1; r <= db::reccount(); ++r) {
    db::goTo(r);
    ids.push_back(static_cast<std::uint32_t>(db::fieldGet(1).asDouble()));
  }
  db::closeArea();
  return ids;
}

TEST_F(NtxKills, KilledSharedAppenderLeavesAnIndexEveryOpenReads) {
  ASSERT_NO_FATAL_FAILURE(makeTable(200, false));
  const auto table = bytes("T.DBF"), index = bytes("T.NTX");
  const std::string acks = path("ACK");
  KillRounds kills;
  kills.rounds = 40;  // the moment between the count and the key is short
  kills.run(
      "DBFNTX shared append",
      [&] {
        writeBytes("T.DBF", table);
        writeBytes("T.NTX", index);
        std::filesystem::remove(acks);
      },
      [&] {
        // Each committed record's ID goes to ACK, which outlives the kill.
        const int ack = ::open(acks.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (ack < 0 || db::useArea("DBFNTX", "T", "", true) != 0 || db::ordListAdd("T") != 0) return 3;
        // A record is acknowledged once its lock is let go: its bytes and
        // keys are in the files then (a kill needs no sync to disk).
        for (std::uint32_t id = 201; id <= 600; ++id) {
          if (db::append() != 0 || db::fieldPut(1, Value::integer(id)) != 0 ||
              db::fieldPut(2, Value::string("a" + std::to_string(id))) != 0 || db::dbUnlock() != 0)
            return 4;
          if (::write(ack, &id, sizeof id) != sizeof id) return 5;
        }
        return db::closeArea() == 0 ? 0 : 4;
      },
      [&](int) {
        // A shared open reads every counted record through the index at
        // once (a record past the header's count, whose appender died
        // before its count, is named by the exclusive open and counted by
        // check --repair-count).
        const auto file = readFileBytes(path("T.DBF"));
        std::uint32_t counted;
        std::memcpy(&counted, file.data() + 4, 4);
        ASSERT_EQ(db::useArea("DBFNTX", "T", "", true), 0);
        ASSERT_EQ(db::ordListAdd("T"), 0);
        EXPECT_EQ(walk().size(), counted);
        db::closeArea();
        const auto ids = idsOfCheckedTable();
        ASSERT_GE(ids.size(), 200u);
        std::multiset<std::uint32_t> present(ids.begin(), ids.end());
        const auto acked = readFileBytes(acks);
        for (std::size_t at = 0; at + 4 <= acked.size(); at += 4) {
          std::uint32_t id;
          std::memcpy(&id, acked.data() + at, 4);
          ASSERT_EQ(present.count(id), 1u) << "acknowledged ID " << id;
        }
        for (std::uint32_t id = 1; id <= 200; ++id) ASSERT_EQ(present.count(id), 1u) << "ID " << id;
      });
  EXPECT_GT(kills.killed, 0);
}

TEST_F(NtxKills, KilledPackLeavesTheOldTableOrThePackedOneWithItsIndex) {
  constexpr std::uint32_t kRecords = 6000;
  ASSERT_NO_FATAL_FAILURE(makeTable(kRecords, true));
  const auto table = bytes("T.DBF"), index = bytes("T.NTX");
  std::map<bool, int> outcomes;
  KillRounds kills;
  kills.run(
      "DBFNTX pack",
      [&] {
        writeBytes("T.DBF", table);
        writeBytes("T.NTX", index);
      },
      [] {
        if (db::useArea("DBFNTX", "T") != 0 || db::ordListAdd("T") != 0) return 3;
        return db::pack() == 0 && db::closeArea() == 0 ? 0 : 4;
      },
      [&](int) {
        const auto ids = idsOfCheckedTable();
        const bool packed = ids.size() != kRecords;
        std::vector<std::uint32_t> want;
        for (std::uint32_t id = 1; id <= kRecords; ++id)
          if (!packed || id % 3 != 0) want.push_back(id);
        ASSERT_EQ(ids, want) << (packed ? "packed" : "old");
        ++outcomes[packed];
        EXPECT_FALSE(std::filesystem::exists(path("T.$RW")));
      });
  std::printf("DBFNTX pack kills: %d left the old table, %d the packed one\n", outcomes[false], outcomes[true]);
  EXPECT_GT(kills.killed, 0);
}

}  // namespace
}  // namespace orb::test
