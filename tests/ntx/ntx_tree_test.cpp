// The NTX tree worked on in place: random inserts and removes against a
// model, with pages so small (long keys) that every split, borrow, merge
// and root change happens often; after each batch the file, read whole and
// checked, holds exactly the model, and walks both ways give it back.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>

#include "ntx/ntx_index.h"
#include "ntx/ntx_tree.h"
#include "table_fixture.h"

namespace orb::test {
namespace {

using Model = std::set<std::pair<std::string, std::uint32_t>>;

std::vector<std::pair<std::string, std::uint32_t>> walk(ntx::Tree& t, bool back) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  ntx::Path p;
  ntx::TreeEntry e;
  for (bool on = back ? t.last(p) : t.first(p); on; on = back ? t.prev(p) : t.next(p)) {
    EXPECT_TRUE(t.entryAt(p, e));
    out.emplace_back(e.key, e.record);
  }
  if (back) std::reverse(out.begin(), out.end());
  return out;
}

// The fewest items of any page but the root (the root's count for a tree
// of one page), read from the file's bytes.
std::size_t fewestItems(const std::vector<std::uint8_t>& b) {
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::size_t fewest = SIZE_MAX;
  std::function<void(std::uint32_t, bool)> visit = [&](std::uint32_t page, bool root) {
    const std::uint32_t n = u16(page);
    if (!root) fewest = std::min<std::size_t>(fewest, n);
    for (std::uint32_t i = 0; i <= n; ++i)
      if (const std::uint32_t child = u32(page + u16(page + 2 + 2 * i))) visit(child, false);
  };
  visit(u32(4), true);
  return fewest == SIZE_MAX ? u16(u32(4)) : fewest;
}

TEST_F(TableTest, TreeChangesInPlaceKeepTheFileBalancedAndComplete) {
  // Key length 250: 2 items a page (the smallest page); 100: 8; 12: 45.
  for (const std::uint16_t keyLength : {250, 100, 12}) {
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    const fileio::Handle h = fileio::create(path("T.NTX"), "", fileio::kReadWrite | fileio::kCreate);
    ASSERT_NE(h, fileio::kInvalidHandle);
    ntx::IndexImage empty;
    empty.keyLength = keyLength;
    empty.keyText = "K";
    ASSERT_TRUE(ntx::writeIndex(h, empty));
    ntx::Tree tree;
    ASSERT_TRUE(tree.attach(h, keyLength));
    std::mt19937 rng(keyLength);
    Model model;
    std::int64_t peak = 0;
    for (int batch = 0; batch < 30; ++batch) {
      // Grow for the first half, then mostly shrink down to empty.
      const bool grow = batch < 15;
      for (int op = 0; op < 60; ++op) {
        if (grow ? rng() % 4 != 0 : model.empty() || rng() % 4 == 0) {
          std::string key(keyLength, ' ');
          key[0] = static_cast<char>('a' + rng() % 6);  // many equal keys
          key[keyLength - 1] = static_cast<char>('a' + rng() % 26);
          const std::uint32_t rec = 1 + rng() % 5000;
          if (!model.insert({key, rec}).second) continue;
          ASSERT_TRUE(tree.insert({key, rec}));
        } else if (!model.empty()) {
          auto it = model.begin();
          std::advance(it, rng() % model.size());
          ASSERT_TRUE(tree.remove({it->first, it->second}));
          model.erase(it);
        }
      }
      EXPECT_FALSE(tree.remove({std::string(keyLength, 'z'), 1}));  // not there: nothing changes
      if (batch == 29)
        while (!model.empty()) {
          ASSERT_TRUE(tree.remove({model.begin()->first, model.begin()->second}));
          model.erase(model.begin());
        }
      ASSERT_TRUE(tree.flush());
      ASSERT_FALSE(tree.damaged());
      ntx::IndexImage image;
      std::string why;
      ASSERT_TRUE(ntx::readIndex(h, image, &why)) << why << " after batch " << batch;
      const std::vector<std::pair<std::string, std::uint32_t>> want(model.begin(), model.end());
      std::vector<std::pair<std::string, std::uint32_t>> got;
      for (const auto& e : image.entries) got.emplace_back(e.key, e.record);
      ASSERT_EQ(got, want) << "file after batch " << batch;
      ASSERT_EQ(walk(tree, false), want) << "walk after batch " << batch;
      ASSERT_EQ(walk(tree, true), want) << "walk back after batch " << batch;
      // Every page but the root stays at least half full.
      if (model.size() > ntx::maxItems(keyLength)) {
        EXPECT_GE(fewestItems(bytes("T.NTX")), ntx::maxItems(keyLength) / 2u) << "after batch " << batch;
      }
      peak = std::max(peak, fileio::size(h));
    }
    // Pages freed while shrinking are used again before the file grows.
    for (std::uint32_t r = 1; r <= 200; ++r) ASSERT_TRUE(tree.insert({std::string(keyLength, 'q'), r}));
    ASSERT_TRUE(tree.flush());
    EXPECT_LE(fileio::size(h), peak);
    ntx::IndexImage image;
    ASSERT_TRUE(ntx::readIndex(h, image));
    EXPECT_EQ(image.entries.size(), 200u);
    fileio::close(h);
  }
}

}  // namespace
}  // namespace orb::test
