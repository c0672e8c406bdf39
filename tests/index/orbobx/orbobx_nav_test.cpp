// Navigation through a tag of long keys (a leaf holds about five of them,
// so the tree has several levels and many branch keys): walks and skips
// across branch keys both ways, soft seeks that land on a branch key after a
// leaf's last entry, partial and exact seeks, duplicate keys, skips from end
// of file. Each case runs on a tag built by INDEX ON and on one grown by
// insertion.
#include <algorithm>
#include <cstdio>
#include <set>

#include "index/obx_format.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

constexpr int kKeyLength = 200;

// The key of a code: four digits, then letters without runs (nothing packs).
std::string keyOf(int code) {
  char head[8];
  std::snprintf(head, sizeof head, "%04d", code);
  std::string k = head;
  for (int j = 4; j < kKeyLength; ++j) k += static_cast<char>('a' + (code * 7 + j * 3) % 26);
  return k;
}

// The codes of records 1..n, shuffled; codes 100 and 300 occur three times.
std::vector<int> recordCodes() {
  std::vector<int> codes;
  for (int c = 10; c <= 600; c += 10) codes.push_back(c);
  for (int d : {100, 100, 300, 300}) codes.push_back(d);
  for (std::size_t i = 0; i < codes.size(); ++i) std::swap(codes[i], codes[(i * 17 + 5) % codes.size()]);
  return codes;
}

// The record numbers of every branch entry of the tag whose header page is
// at `headerPage`, read from the file's bytes.
std::set<std::uint32_t> branchRecords(const std::vector<std::uint8_t>& b, std::uint32_t headerPage) {
  std::set<std::uint32_t> out, seen;
  const std::uint32_t L = obx::get16(&b[headerPage + obx::kTagKeyLength]);
  std::vector<std::uint32_t> todo{obx::get32(&b[headerPage + obx::kTagRoot])};
  while (!todo.empty()) {
    std::uint32_t off = todo.back();
    todo.pop_back();
    if (off + obx::kPage > b.size() || !seen.insert(off).second) continue;
    const std::uint8_t* p = &b[off];
    if (p[0] & obx::kPageLeaf) continue;
    const std::uint32_t n = obx::get16(p + obx::kBrCount);
    todo.push_back(obx::get32(p + obx::kBrFirstChild));
    for (std::uint32_t d = 0; d < n; ++d) {
      const std::uint8_t* e = p + obx::kBrEntries + d * (L + 8);
      todo.push_back(obx::get32(e));
      out.insert(obx::get32(e + 4));
    }
  }
  return out;
}

class LongKeys : public IndexDriverTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    IndexDriverTest::SetUp();
    const bool built = GetParam();
    ASSERT_EQ(db::createTable("LONG", {db::field("K", 'C', kKeyLength), db::field("N", 'N', 5)}), 0);
    ASSERT_EQ(db::useArea("ORBOBX", "LONG"), 0);
    if (!built) {
      ASSERT_EQ(db::ordCreate("", "K", "K"), 0);
    }
    codes = recordCodes();
    for (std::size_t i = 0; i < codes.size(); ++i) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut("K", Value::string(keyOf(codes[i]))), 0);
      ASSERT_EQ(db::fieldPut("N", Value::number(codes[i], 5)), 0);
    }
    if (built) {
      ASSERT_EQ(db::ordCreate("", "K", "K"), 0);
    }
    ASSERT_EQ(db::commit(), 0);
    ASSERT_EQ(db::ordSetFocus(Value::string("K")), 0);
    rebuildExpected();
  }
  void rebuildExpected() {
    std::vector<std::pair<int, std::uint32_t>> pairs;
    for (std::size_t i = 0; i < codes.size(); ++i) pairs.emplace_back(codes[i], static_cast<std::uint32_t>(i + 1));
    std::sort(pairs.begin(), pairs.end());
    order.clear();
    for (auto& p : pairs) order.push_back(p.second);
  }
  // The first record (in key order) with this code, or 0.
  std::uint32_t firstWith(int code) const {
    for (std::uint32_t r : order)
      if (codes[r - 1] == code) return r;
    return 0;
  }
  std::vector<int> codes;            // code of record r at r - 1
  std::vector<std::uint32_t> order;  // record numbers in key order
};

TEST_P(LongKeys, WalksAndSkipsCrossBranchKeysBothWays) {
  const auto bytesNow = bytes("LONG.OBX");
  ASSERT_GE(bytesNow.size(), 3 * obx::kPage);
  const auto branches = branchRecords(bytesNow, obx::get32(&bytesNow[obx::kDirectory + obx::kDirHeaderPage]));
  ASSERT_GE(branches.size(), 5u) << "the tree should have several branch keys";

  EXPECT_EQ(walk(1), order);
  std::vector<std::uint32_t> back(order.rbegin(), order.rend());
  EXPECT_EQ(walk(-1), back);

  const int n = static_cast<int>(order.size());
  for (int start = 0; start < n; ++start)
    for (int k : {1, 3, 7, -1, -4, -9}) {
      SCOPED_TRACE("from " + std::to_string(start) + " by " + std::to_string(k));
      ASSERT_EQ(db::goTop(), 0);
      if (start) {
        ASSERT_EQ(db::skip(start), 0);
      }
      ASSERT_EQ(db::recno(), order[start]);
      ASSERT_EQ(db::skip(k), 0);
      const int to = start + k;
      if (to >= n) {
        EXPECT_TRUE(db::eof());
      } else if (to < 0) {
        EXPECT_TRUE(db::bof());
        EXPECT_EQ(db::recno(), order[0]);
      } else {
        EXPECT_FALSE(db::eof() || db::bof());
        EXPECT_EQ(db::recno(), order[to]);
      }
    }
}

TEST_P(LongKeys, SoftSeeksLandOnTheNextKeyAlsoWhenItIsABranchKey) {
  const auto b = bytes("LONG.OBX");
  const auto branches = branchRecords(b, obx::get32(&b[obx::kDirectory + obx::kDirHeaderPage]));
  int onBranch = 0;
  for (int code = 10; code <= 600; code += 10) {
    SCOPED_TRACE("code " + std::to_string(code));
    char probe[8];
    // Partial exact seek: four bytes compared; duplicates give the first.
    std::snprintf(probe, sizeof probe, "%04d", code);
    EXPECT_TRUE(db::seek(Value::string(probe)));
    EXPECT_EQ(db::recno(), firstWith(code));
    // The whole key is found too.
    EXPECT_TRUE(db::seek(Value::string(keyOf(code))));
    EXPECT_EQ(db::recno(), firstWith(code));
    // Between this key and the next: soft lands on the next, not found.
    std::snprintf(probe, sizeof probe, "%04d", code + 5);
    EXPECT_FALSE(db::seek(Value::string(probe), true));
    if (code == 600) {
      EXPECT_TRUE(db::eof());
    } else {
      EXPECT_FALSE(db::eof());
      EXPECT_EQ(db::recno(), firstWith(code + 10));
      onBranch += branches.count(db::recno()) ? 1 : 0;
      // The order goes on from where the seek landed.
      ASSERT_EQ(db::skip(1), 0);
      auto at = std::find(order.begin(), order.end(), firstWith(code + 10)) + 1;
      if (at == order.end()) EXPECT_TRUE(db::eof());
      else EXPECT_EQ(db::recno(), *at);
    }
    // An exact seek between keys finds nothing and ends at end of file.
    EXPECT_FALSE(db::seek(Value::string(probe)));
    EXPECT_TRUE(db::eof());
  }
  EXPECT_GE(onBranch, 3) << "some soft seeks should have landed on branch keys";
  // Below every key: the first; from end of file one step back: the last.
  EXPECT_FALSE(db::seek(Value::string("0001"), true));
  EXPECT_EQ(db::recno(), order.front());
  EXPECT_FALSE(db::seek(Value::string("9"), true));
  ASSERT_TRUE(db::eof());
  ASSERT_EQ(db::skip(-1), 0);
  EXPECT_EQ(db::recno(), order.back());
  ASSERT_EQ(db::goBottom(), 0);
  ASSERT_EQ(db::skip(1), 0);
  ASSERT_TRUE(db::eof());
  ASSERT_EQ(db::skip(-1), 0);
  EXPECT_FALSE(db::eof());
  EXPECT_EQ(db::recno(), order.back());
}

TEST_P(LongKeys, EditingOneOfSeveralDuplicatesMovesThatRecordOnly) {
  // The middle one of the three records with code 100.
  std::vector<std::uint32_t> dups;
  for (std::uint32_t r : order)
    if (codes[r - 1] == 100) dups.push_back(r);
  ASSERT_EQ(dups.size(), 3u);
  ASSERT_EQ(db::goTo(dups[1]), 0);
  ASSERT_EQ(db::fieldPut("K", Value::string(keyOf(605))), 0);
  codes[dups[1] - 1] = 605;
  // And a key moved onto the duplicates goes after them.
  ASSERT_EQ(db::goTo(firstWith(20)), 0);
  const std::uint32_t moved = db::recno();
  ASSERT_EQ(db::fieldPut("K", Value::string(keyOf(100))), 0);
  codes[moved - 1] = 100;
  ASSERT_EQ(db::commit(), 0);
  std::vector<std::uint32_t> now;
  for (std::uint32_t r : walk(1))
    if (codes[r - 1] == 100) now.push_back(r);
  EXPECT_EQ(now, (std::vector<std::uint32_t>{dups[0], dups[2], moved}));
  EXPECT_TRUE(db::seek(Value::string("0100")));
  EXPECT_EQ(db::recno(), dups[0]);
  ASSERT_EQ(db::goBottom(), 0);
  EXPECT_EQ(db::recno(), dups[1]);
  expectClean();
}

INSTANTIATE_TEST_SUITE_P(BuiltOrInserted, LongKeys, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Built" : "Inserted"; });

}  // namespace
}  // namespace orb::test
