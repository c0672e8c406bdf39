// The B-tree against a model: random inserts and removals compared with a
// std::multimap after every batch (checker, full scans both ways, seeks),
// for key lengths 1 to 250, unique and not; builds from sorted pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "engine_fixture.h"
#include "index/key_codec.h"

namespace orb::obx {
namespace {

using Key = std::vector<std::uint8_t>;
using Pairs = std::vector<std::pair<Key, std::uint32_t>>;

struct Config {
  const char* name;
  std::uint16_t L;
  bool unique;
  int alphabet;       // distinct byte values drawn for keys
  int maxSignificant; // bytes before the fill
  std::uint16_t keyType = 0x0400;
};

class KeyMaker {
 public:
  KeyMaker(const Config& c, std::uint32_t seed) : c_(c), rng_(seed) {}
  Key make() {
    Key k(c_.L, fillFor(c_.keyType));
    if (c_.keyType == 0x0008) {
      double v = std::uniform_int_distribution<int>(-c_.alphabet, c_.alphabet)(rng_) / 4.0;
      encodeNumber(v, k.data());
      return k;
    }
    int n = std::uniform_int_distribution<int>(1, c_.maxSignificant)(rng_);
    // Shared prefixes and runs are common in real keys: repeat bytes often.
    std::uint8_t last = 'A';
    for (int i = 0; i < n && i < c_.L; ++i) {
      if (std::uniform_int_distribution<int>(0, 3)(rng_) != 0 || i == 0)
        last = static_cast<std::uint8_t>(c_.alphabet >= 256 ? std::uniform_int_distribution<int>(0, 255)(rng_)
                                                             : 'A' + std::uniform_int_distribution<int>(0, c_.alphabet - 1)(rng_));
      k[i] = last;
    }
    return k;
  }
  std::mt19937& rng() { return rng_; }

 private:
  Config c_;
  std::mt19937 rng_;
};

// The tree's keys in order, by full forward and backward scans.
Pairs scanForward(TagTree& t) {
  Pairs out;
  for (std::uint32_t r = t.first(); r != 0; r = t.skip(1)) {
    out.emplace_back(Key(t.currentKey(), t.currentKey() + t.keyLength()), r);
    if (out.size() > 10'000'000) break;
  }
  return out;
}
Pairs scanBackward(TagTree& t) {
  Pairs out;
  for (std::uint32_t r = t.last(); r != 0; r = t.skip(-1)) {
    out.emplace_back(Key(t.currentKey(), t.currentKey() + t.keyLength()), r);
    if (out.size() > 10'000'000) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void expectMatchesModel(test::ScratchIndex& ix, const std::multimap<Key, std::uint32_t>& model,
                        std::mt19937& rng, KeyMaker& keys) {
  TagTree& t = *ix.tree;
  Pairs expect(model.begin(), model.end());
  auto byKeyRec = [](Pairs p) { std::sort(p.begin(), p.end()); return p; };
  ix.sync();
  auto r = checkIndex(*ix.file, [&](const CheckedTag& tag) -> std::string {
    Pairs got;
    for (std::size_t i = 0; i < tag.keys.size(); ++i)
      got.emplace_back(Key(tag.keys.key(i), tag.keys.key(i) + tag.keys.keyLength()), tag.keys.record(i));
    auto a = byKeyRec(got), b = byKeyRec(expect);
    if (a == b) return "";
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    auto show = [](const std::pair<Key, std::uint32_t>& p) {
      std::string s;
      for (auto c : p.first) { char x[4]; std::snprintf(x, 4, "%02X", c); s += x; }
      return s + "/" + std::to_string(p.second);
    };
    return "keys differ from the model at " + std::to_string(i) + ": tree " + (i < a.size() ? show(a[i]) : "-") +
           " model " + (i < b.size() ? show(b[i]) : "-");
  });
  ASSERT_TRUE(r.ok()) << r.issues[0].text();
  Pairs fwd = scanForward(t);
  ASSERT_FALSE(t.failed());
  ASSERT_EQ(byKeyRec(fwd), byKeyRec(expect));
  for (std::size_t i = 1; i < fwd.size(); ++i) ASSERT_LE(fwd[i - 1].first, fwd[i].first);
  ASSERT_EQ(scanBackward(t), fwd);
  // Seeks: exact finds the first of equal keys, soft lands on the lower bound.
  for (int i = 0; i < 30; ++i) {
    Key k = (!model.empty() && i % 2) ? std::next(model.begin(), rng() % model.size())->first : keys.make();
    auto lb = std::lower_bound(fwd.begin(), fwd.end(), k, [](auto& p, const Key& x) { return p.first < x; });
    bool has = lb != fwd.end() && lb->first == k;
    ASSERT_EQ(t.seek(k.data(), t.keyLength(), false), has ? 0 : 2);
    if (has) {
      ASSERT_EQ(t.currentRecord(), lb->second);
      std::size_t at = static_cast<std::size_t>(lb - fwd.begin());
      if (at + 1 < fwd.size()) {
        ASSERT_EQ(t.skip(1), fwd[at + 1].second);
      }
    }
    t.seek(k.data(), t.keyLength(), true);
    ASSERT_EQ(t.currentRecord(), lb == fwd.end() ? 0u : lb->second);
    if (lb != fwd.end()) {
      ASSERT_EQ(Key(t.currentKey(), t.currentKey() + t.keyLength()), lb->first);
      std::size_t at = static_cast<std::size_t>(lb - fwd.begin());
      ASSERT_EQ(t.skip(-1), at == 0 ? 0u : fwd[at - 1].second);
    }
  }
}

class TreeModel : public ::testing::TestWithParam<Config> {};

TEST_P(TreeModel, RandomInsertsAndRemovals) {
  const Config c = GetParam();
  std::uint32_t seed = std::getenv("ORB_TEST_SEED") ? static_cast<std::uint32_t>(std::atoll(std::getenv("ORB_TEST_SEED")))
                                                    : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  test::FatalRecorder fatal;
  test::ScratchIndex ix(c.L, c.keyType, c.unique);
  ix.build({});
  KeyMaker keys(c, seed);
  std::multimap<Key, std::uint32_t> model;
  std::uint32_t nextRec = 1;
  TagTree& t = *ix.tree;
  t.setTableRecords(1000);
  const std::uint32_t root = ix.header.root;
  const int rounds = 6, perRound = c.L >= 100 ? 400 : 1500;
  for (int round = 0; round < rounds; ++round) {
    // Grow, then shrink in the later rounds, to empty in the last one.
    bool shrink = round >= 3;
    for (int i = 0; i < perRound; ++i) {
      if (!shrink || (model.empty() ? false : keys.rng()() % 4 == 0)) {
        Key k = keys.make();
        std::uint32_t rec = nextRec++;
        ASSERT_EQ(t.insert(k.data(), rec), kSuccess);
        if (!c.unique || model.find(k) == model.end()) model.emplace(k, rec);
      } else if (!model.empty()) {
        auto it = std::next(model.begin(), keys.rng()() % model.size());
        ASSERT_EQ(t.remove(it->first.data(), it->second), kSuccess) << "record " << it->second;
        model.erase(it);
      }
      // ORB_TEST_PARANOID=1 checks the file after every operation.
      if (std::getenv("ORB_TEST_PARANOID")) {
        ix.sync();
        auto r = checkIndex(*ix.file);
        ASSERT_TRUE(r.ok()) << "after op " << i << " of round " << round << ": " << r.issues[0].text();
      }
    }
    if (round == rounds - 1) {
      while (!model.empty()) {
        auto it = std::next(model.begin(), keys.rng()() % model.size());
        ASSERT_EQ(t.remove(it->first.data(), it->second), kSuccess);
        model.erase(it);
      }
    }
    expectMatchesModel(ix, model, keys.rng(), keys);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(fatal.numbers.empty());
  // Emptied: the root is an empty leaf in place; the tree grows again.
  auto page = ix.file->page(root);
  ASSERT_TRUE(page);
  EXPECT_EQ(page.data()[0], 0x03);
  EXPECT_EQ(get16(page.data() + 2), 0);
  page.reset();
  EXPECT_EQ(t.first(), 0u);
  for (int i = 0; i < 500; ++i) {
    Key k = keys.make();
    ASSERT_EQ(t.insert(k.data(), nextRec), kSuccess);
    if (!c.unique || model.find(k) == model.end()) model.emplace(k, nextRec);
    ++nextRec;
  }
  expectMatchesModel(ix, model, keys.rng(), keys);
  EXPECT_EQ(ix.header.root, root);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TreeModel,
    ::testing::Values(Config{"L1", 1, false, 6, 1}, Config{"L1unique", 1, true, 26, 1},
                      Config{"L8numeric", 8, false, 400, 8, 0x0008}, Config{"L8unique", 8, true, 3000, 8, 0x0008},
                      Config{"L20", 20, false, 4, 20}, Config{"L20bytes", 20, false, 256, 20},
                      Config{"L20unique", 20, true, 5, 20}, Config{"L100", 100, false, 3, 100},
                      Config{"L250", 250, false, 26, 250}, Config{"L250unique", 250, true, 2, 250}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TreeEvents, RandomWorkloadsReachEverySplitPath) {
  // The model tests above are only as good as the paths they reach.
  const auto& s = treeStats();
  test::ScratchIndex ix(100);
  ix.build({});
  KeyMaker keys(Config{"L100", 100, false, 26, 100}, 7);
  TreeStats before = s;
  for (std::uint32_t r = 1; r <= 3000; ++r) {
    Key k = keys.make();
    ASSERT_EQ(ix.tree->insert(k.data(), r), kSuccess);
  }
  EXPECT_GT(s.rootMoves, before.rootMoves);
  EXPECT_GT(s.split2, before.split2);
  EXPECT_GT(s.split3, before.split3);
  EXPECT_GT(s.branchSplits, before.branchSplits);
}

TEST(TreeEvents, RemovingALeafsOnlyKeyFreesThePage) {
  test::ScratchIndex ix(20);
  ix.build({});
  TagTree& t = *ix.tree;
  std::vector<Key> ks;
  for (std::uint32_t r = 1; r <= 400; ++r) {
    char buf[21];
    std::snprintf(buf, sizeof buf, "K%05u", r * 7 % 400);
    Key k(20, ' ');
    std::memcpy(k.data(), buf, std::strlen(buf));
    ks.push_back(k);
    ASSERT_EQ(t.insert(k.data(), r), kSuccess);
  }
  auto before = treeStats().pagesFreed;
  std::uint32_t freeBefore = ix.file->freeList();
  EXPECT_EQ(freeBefore, kNoPage);
  // Remove keys in key order: leaves empty one after the other.
  std::vector<std::pair<Key, std::uint32_t>> order;
  for (std::uint32_t r = 1; r <= 400; ++r) order.emplace_back(ks[r - 1], r);
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(t.remove(order[i].first.data(), order[i].second), kSuccess);
  EXPECT_GT(treeStats().pagesFreed, before);
  EXPECT_NE(ix.file->freeList(), kNoPage);
  auto pagesBefore = ix.file->nextPage();
  // Freed pages are used again before the file grows.
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(t.insert(order[i].first.data(), order[i].second), kSuccess);
  EXPECT_EQ(ix.file->nextPage(), pagesBefore);
  ix.sync();
  auto r = checkIndex(*ix.file);
  EXPECT_TRUE(r.ok()) << r.issues[0].text();
}

TEST(RecordWidth, PagesWidenPast65535Records) {
  test::ScratchIndex ix(10);
  Pairs sorted;
  for (std::uint32_t r = 1; r <= 3000; ++r) {
    char buf[11];
    std::snprintf(buf, sizeof buf, "%010u", r * 2);
    sorted.emplace_back(Key(buf, buf + 10), r);
  }
  ix.build(sorted, 2);
  TagTree& t = *ix.tree;
  t.setTableRecords(70000);
  auto widenedBefore = treeStats().widened;
  std::multimap<Key, std::uint32_t> model(sorted.begin(), sorted.end());
  for (std::uint32_t r = 65536; r < 65536 + 600; ++r) {
    char buf[11];
    std::snprintf(buf, sizeof buf, "%010u", (r * 37) % 400 + 1);  // the first leaves only
    Key k(buf, buf + 10);
    ASSERT_EQ(t.insert(k.data(), r), kSuccess);
    model.emplace(k, r);
  }
  EXPECT_GT(treeStats().widened, widenedBefore);
  // Both widths are in the file now; readers take each page's own.
  std::set<int> widths;
  ix.sync();
  auto r = checkIndex(*ix.file);
  ASSERT_TRUE(r.ok()) << r.issues[0].text();
  for (std::uint32_t off = 2048; off < ix.file->nextPage(); off += 1024) {
    auto p = ix.file->page(off);
    if (p && (p.data()[0] & 2)) widths.insert(p.data()[1]);
  }
  EXPECT_EQ(widths, (std::set<int>{2, 3}));
  KeyMaker km(Config{"", 10, false, 10, 10}, 1);
  std::mt19937 rng(3);
  expectMatchesModel(ix, model, rng, km);
}

struct BuildCase {
  std::uint32_t count;
  std::uint16_t L;
  bool unique;
};

TEST(Build, BottomUpTreesAreSoundAndComplete) {
  std::vector<BuildCase> cases = {{0, 10, false},  {1, 10, false},   {60, 10, false},   {5000, 10, false},
                                  {5000, 10, true}, {40000, 4, false}, {3000, 256, false}, {20000, 1, false}};
  for (auto c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " L " + std::to_string(c.L));
    test::ScratchIndex ix(c.L, 0x0400, c.unique, 256);
    Pairs sorted;
    std::mt19937 rng(c.count);
    for (std::uint32_t r = 1; r <= c.count; ++r) {
      Key k(c.L, ' ');
      std::uint32_t v = rng() % (c.count / 2 + 1);
      for (std::uint16_t i = 0; i < c.L && i < 6; ++i) k[i] = static_cast<std::uint8_t>('0' + (v >> (3 * (5 - i))) % 8);
      sorted.emplace_back(k, r);
    }
    std::sort(sorted.begin(), sorted.end());
    ix.build(sorted);
    std::uint32_t root = ix.header.root;
    EXPECT_EQ(ix.file->nextPage(), root + 1024);  // the root is the last page written
    ix.sync();
    Pairs expect;
    for (auto& p : sorted)
      if (!c.unique || expect.empty() || expect.back().first != p.first) expect.push_back(p);  // lowest record kept
    auto r = checkIndex(*ix.file);
    ASSERT_TRUE(r.ok()) << r.issues[0].text();
    Pairs got = scanForward(*ix.tree);
    EXPECT_EQ(got, expect);
    // Then the built tree takes changes like any other.
    std::multimap<Key, std::uint32_t> model(expect.begin(), expect.end());
    for (std::uint32_t i = 0; i < 300; ++i) {
      Key k(c.L, ' ');
      k[0] = static_cast<std::uint8_t>('0' + rng() % 8);
      ASSERT_EQ(ix.tree->insert(k.data(), c.count + 1 + i), kSuccess);
      if (!c.unique || model.find(k) == model.end()) model.emplace(k, c.count + 1 + i);
      if (!model.empty() && i % 3 == 0) {
        auto it = std::next(model.begin(), rng() % model.size());
        ASSERT_EQ(ix.tree->remove(it->first.data(), it->second), kSuccess);
        model.erase(it);
      }
    }
    KeyMaker km(Config{"", c.L, c.unique, 8, 1}, 1);
    expectMatchesModel(ix, model, rng, km);
  }
}

TEST(Build, OneFullLeafIsARootLeaf) {
  // 10-byte keys of distinct first bytes take 2 + 1 + 1 + 2 bytes each (the
  // byte after the differing one is kept); a leaf takes entries while at
  // least L + 8 bytes stay free: 167 of them.
  for (std::uint32_t n : {167u, 168u}) {
    test::ScratchIndex ix(10);
    Pairs sorted;
    for (std::uint32_t r = 1; r <= n; ++r) {
      Key k(10, ' ');
      k[0] = static_cast<std::uint8_t>(r + 40);
      sorted.emplace_back(k, r);
    }
    ix.build(sorted);
    auto p = ix.file->page(ix.header.root);
    ASSERT_TRUE(p);
    EXPECT_EQ(p.data()[0], n == 167 ? 0x03 : 0x01);
    EXPECT_EQ(get16(p.data() + 2), n == 167 ? 167 : 1);
    if (n == 168) {
      // The last key is never a separator: the last leaf holds it.
      EXPECT_EQ(get32(p.data() + 8 + 4), 167u);
    }
  }
}

TEST(Build, ExternalSortSpillsWithinASmallBudget) {
  test::ScratchIndex ix(12, 0x0400, false, 512);
  SortedBuild sb(*ix.file, 2048, 12, ' ', false, 3);
  const std::uint32_t n = 120000;
  ASSERT_EQ(sb.start(n, 256 * 1024), kSuccess);
  std::mt19937 rng(5);
  for (std::uint32_t r = 1; r <= n; ++r) {
    char buf[13];
    std::snprintf(buf, sizeof buf, "%012u", static_cast<unsigned>(rng() % 50000));
    ASSERT_EQ(sb.add(reinterpret_cast<std::uint8_t*>(buf), r), kSuccess);
  }
  std::uint32_t root = 0, next = 0;
  ASSERT_EQ(sb.finish(&root, &next), kSuccess);
  EXPECT_GT(sb.runs(), 1u);
  ix.header.root = root;
  ix.file->setNextPage(next);
  ASSERT_EQ(ix.file->writeTag(1024, ix.header, "K", ""), kSuccess);
  ASSERT_EQ(ix.file->writeDirectory({{"K", 1024}}), kSuccess);
  ix.sync();
  auto r = checkIndex(*ix.file);
  ASSERT_TRUE(r.ok()) << r.issues[0].text();
  ASSERT_EQ(r.tags.size(), 1u);
  EXPECT_EQ(r.tags[0].keys.size(), n);
  // Equal keys come in record order.
  for (std::size_t i = 1; i < r.tags[0].keys.size(); ++i)
    if (std::memcmp(r.tags[0].keys.key(i - 1), r.tags[0].keys.key(i), 12) == 0) {
      ASSERT_LT(r.tags[0].keys.record(i - 1), r.tags[0].keys.record(i));
    }
}

// A seek that comes back to a leaf, or follows a forward walk over it,
// searches the leaf decoded whole: the first, second and later seeks of
// each key (whole, partial, absent, past a leaf's last key onto the branch
// key above) land on the same entry and step on alike, and a key added to
// a decoded leaf is found at once.
TEST(Seek, RepeatedSeeksIntoALeafAgreeAndSeeChanges) {
  test::ScratchIndex ix(12, 0x0400, false, 256);
  Pairs sorted;
  for (std::uint32_t r = 1; r <= 3000; ++r) {
    Key k(12, ' ');
    std::snprintf(reinterpret_cast<char*>(k.data()), 13, "K%05u", (r * 7919) % 1500);
    k[6] = ' ';
    sorted.emplace_back(k, r);
  }
  std::sort(sorted.begin(), sorted.end());
  ix.build(sorted);
  TagTree& t = *ix.tree;
  struct Probe {
    std::string text;
    bool soft;
  };
  std::vector<Probe> probes = {{"K00000", false}, {"K00750", false}, {"K01499", false}, {"K0075", false},
                               {"K0075", true},   {"K00750A", true}, {"K007505", false}, {"K", true},
                               {"K01500", true},  {"A", true},       {"Z", true},        {"K00999Z", true}};
  // Just past every distinct key, so that some probes pass a leaf's last
  // entry and land on the branch key above.
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (i + 1 == sorted.size() || sorted[i + 1].first != sorted[i].first) {
      Key past = sorted[i].first;
      past[11] = '~';
      probes.push_back({std::string(past.begin(), past.end()), true});
    }
  // A forward walk decodes the leaves it passes whole, as seeks do.
  ASSERT_EQ(scanForward(t), sorted);
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.text);
    Key k(12, ' ');
    std::memcpy(k.data(), p.text.data(), std::min<std::size_t>(p.text.size(), 12));
    const auto c = static_cast<std::uint32_t>(p.text.size());
    std::vector<std::tuple<int, std::uint32_t, Key, std::uint32_t, std::uint32_t>> seen;
    for (int round = 0; round < 4; ++round) {
      int st = t.seek(k.data(), c, p.soft);
      std::uint32_t rec = t.currentRecord();
      Key at(t.currentKey(), t.currentKey() + 12);
      std::uint32_t next = rec ? t.skip(1) : 0;
      t.seek(k.data(), c, p.soft);
      std::uint32_t prev = t.valid() ? t.skip(-1) : 0;
      seen.emplace_back(st, rec, rec ? at : Key{}, next, prev);
      ASSERT_FALSE(t.failed());
    }
    for (int round = 1; round < 4; ++round) EXPECT_EQ(seen[round], seen[0]) << "round " << round;
    auto lb = std::lower_bound(sorted.begin(), sorted.end(), k, [c](const auto& e, const Key& x) {
      return std::memcmp(e.first.data(), x.data(), c) < 0;
    });
    bool has = lb != sorted.end() && std::memcmp(lb->first.data(), k.data(), c) == 0;
    EXPECT_EQ(std::get<0>(seen[0]), has ? 0 : 2);
    if (has || (p.soft && lb != sorted.end())) {
      EXPECT_EQ(std::get<1>(seen[0]), lb->second);
    } else {
      EXPECT_EQ(std::get<1>(seen[0]), 0u);
    }
  }
  // A key added into a leaf that seeks have decoded.
  Key k(12, ' ');
  std::memcpy(k.data(), "K00750B", 7);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.seek(k.data(), 12, false), 2);
  ASSERT_EQ(t.insert(k.data(), 9001), kSuccess);
  EXPECT_EQ(t.seek(k.data(), 12, false), 0);
  EXPECT_EQ(t.currentRecord(), 9001u);
  ASSERT_EQ(t.remove(k.data(), 9001), kSuccess);
  EXPECT_EQ(t.seek(k.data(), 12, false), 2);
}

}  // namespace
}  // namespace orb::obx
