// NTX files of a shared table: opened shared, each key change made under the
// index write lock with the header read again, so processes appending and
// editing at once leave files the checker finds sound and complete.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "driver/errors.h"
#include "host/io/file_io.h"
#include "ntx_fixture.h"

namespace orb::test {
namespace {

class NtxShared : public NtxTest {
 protected:
  void makeIndexed() {
    makePeople({{"Start", 1}});
    ASSERT_EQ(db::ordCreate("BYLAST", "", "LAST"), 0);
    OrderCondInfo additive;
    additive.active = additive.additive = true;
    ASSERT_EQ(db::ordCondSet(additive), 0);
    ASSERT_EQ(db::ordCreate("BYAGE", "", "AGE"), 0);
    db::closeAll();
  }
  void useShared() {
    ASSERT_EQ(db::useArea("DBFNTX", "P", "", true), 0);
    ASSERT_EQ(db::ordListAdd("BYLAST"), 0);
    ASSERT_EQ(db::ordListAdd("BYAGE"), 0);
  }
};

TEST_F(NtxShared, ASharedTableSharesItsIndexFiles) {
  makeIndexed();
  useShared();
  // Another open of the same files (another process's) is not refused.
  const fileio::Handle h = fileio::open(path("BYLAST.NTX"), ".NTX", fileio::kReadWrite | fileio::kShareDenyNone);
  EXPECT_NE(h, fileio::kInvalidHandle);
  fileio::close(h);
}

// Another process that writes garbage into a shared file (and raises its
// version) is caught when a page is read again: a corruption error, no
// crash, no endless walk.
TEST_F(NtxShared, APageDamagedByAnotherWriterIsReportedWhenRead) {
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({"K" + std::to_string(i), i});
  makePeople(rows);
  ASSERT_EQ(db::ordCreate("BYLAST", "", "LAST"), 0);
  db::closeAll();
  ASSERT_EQ(db::useArea("DBFNTX", "P", "", true), 0);
  ASSERT_EQ(db::ordListAdd("BYLAST"), 0);
  ASSERT_EQ(walk().size(), 300u);
  const fileio::Handle h = fileio::open(path("BYLAST.NTX"), ".NTX", fileio::kReadWrite | fileio::kShareDenyNone);
  ASSERT_NE(h, fileio::kInvalidHandle);
  std::uint8_t version[2];
  ASSERT_EQ(fileio::readAt(h, 2, version, 2), 2);
  version[0] ^= 0x55;
  const std::vector<std::uint8_t> garbage(1024, 0xA7);
  for (std::uint64_t page = 1024; page + 1024 <= static_cast<std::uint64_t>(fileio::size(h)); page += 2048)
    ASSERT_EQ(fileio::writeAt(h, page, garbage.data(), 1024), 1024);
  ASSERT_EQ(fileio::writeAt(h, 2, version, 2), 2);
  fileio::close(h);
  errors.clear();
  EXPECT_LT(walk().size(), 300u);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].subCode, driver::kErrCorrupt);
  EXPECT_TRUE(db::eof());
  EXPECT_FALSE(dbfntx::checkOrder(db::currentWorkArea(), 1).ok);
}

// Processes append and change keys of their own earlier records at once,
// each finding its new keys through both orders at once; at the end every
// record is keyed in both files, once, and the checker finds them sound.
TEST_F(NtxShared, ProcessesAppendAndEditUnderTwoOrders) {
  makeIndexed();
  const int kProcs = 3, kEach = 150;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      int bad = 0;
      if (db::useArea("DBFNTX", "P", "", true) != 0 || db::ordListAdd("BYLAST") != 0 ||
          db::ordListAdd("BYAGE") != 0)
        _exit(3);
      auto until = [](auto take) {
        for (int tries = 0; tries < 1000000; ++tries) {
          if (take()) return true;
          usleep(50);
        }
        return false;
      };
      auto name = [&](int i) { return "P" + std::to_string(p) + "_" + std::to_string(1000 + i); };
      std::vector<std::uint32_t> mine;
      for (int i = 0; i < kEach; ++i) {
        if (!until([] { return db::append() == 0; })) { bad++; continue; }
        db::fieldPut(1, Value::string(name(i)));
        db::fieldPut(2, Value::number(i % 40, 4));
        if (db::commit() != 0) bad++;
        mine.push_back(db::recno());
        if (i % 3 == 2) {
          const std::uint32_t r = mine[(i * 7) % mine.size()];
          const std::string last = name(i) + "E";
          if (db::goTo(r) != 0 || !until(db::rlock)) { bad++; continue; }
          db::fieldPut(1, Value::string(last));
          db::fieldPut(2, Value::number(500 + p * 100 + i % 40, 4));
          if (db::commit() != 0) bad++;
          db::ordSetFocus(Value::integer(1));
          if (!db::seek(Value::string(last)) || db::recno() != r) bad++;
          db::ordSetFocus(Value::integer(2));
          if (!db::seek(Value::number(500 + p * 100 + i % 40, 4))) bad++;
        }
        db::dbUnlock();
      }
      db::closeAll();
      _exit(bad ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (const pid_t k : kids) {
    int st = 0;
    waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  }
  ASSERT_EQ(db::useArea("DBFNTX", "P"), 0);
  ASSERT_EQ(db::ordListAdd("BYLAST"), 0);  // fits the table exactly
  ASSERT_EQ(db::ordListAdd("BYAGE"), 0);
  EXPECT_EQ(db::reccount(), static_cast<std::uint32_t>(1 + kProcs * kEach));
  for (std::uint16_t order = 1; order <= 2; ++order) {
    SCOPED_TRACE(order);
    expectSound(order);
    ASSERT_EQ(db::ordSetFocus(Value::integer(order)), 0);
    std::vector<std::uint32_t> records = walk();
    std::sort(records.begin(), records.end());
    std::vector<std::uint32_t> all(db::reccount());
    for (std::uint32_t r = 0; r < all.size(); ++r) all[r] = r + 1;
    EXPECT_EQ(records, all);
  }
}

}  // namespace
}  // namespace orb::test
