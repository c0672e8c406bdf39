// Record bitmaps: geometry, members across block boundaries, counts, the
// cursor, joins, inversion, the handle list and memory.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "optimizer/record_bitmap.h"

namespace orb::optimizer {
namespace {

// Destroys the bitmaps a test made, whatever it asserts.
struct Bitmaps {
  // Entries keep the order of the make calls, and resetting one leaves an empty slot, so held[n]
  // is still the bitmap of call n + 1 after earlier ones are destroyed.
  std::vector<OwnedBitmap> held;
  // The returned pointer is borrowed: it dangles once its entry in held is reset or the struct
  // goes out of scope.
  RecordBitmap* make(std::uint32_t n) {
    RecordBitmap* b = bitmaps().create(n);
    EXPECT_NE(b, nullptr);
    held.emplace_back(b);
    return b;
  }
};

std::vector<std::uint32_t> members(RecordBitmap& b) {
  std::vector<std::uint32_t> out;
  // Cursor 0 stands before record 1, so the first step can return record 1 itself. Records count
  // from 1, which leaves 0 free to mean that no member is left.
  b.setCursor(0);
  for (std::uint32_t r; (r = b.step(1)) != 0;) out.push_back(r);
  return out;
}

TEST(RecordBitmap, CapacityHasTheMarginAndRefusesRecordsBeyondIt) {
  Bitmaps t;
  RecordBitmap* b = t.make(0);
  EXPECT_EQ(b->capacity(), 1024u);
  EXPECT_EQ(b->set(1024), 0);
  EXPECT_EQ(b->set(1025), -1);
  EXPECT_EQ(lastError(), kOutOfRange);
  EXPECT_EQ(b->set(0), -1);
  EXPECT_EQ(b->clear(1025), -1);
  // Out of range, test answers 0 as for a record that is not a member, while set and clear fail
  // with -1.
  EXPECT_EQ(b->test(1025), 0);
  // The refused calls changed nothing: record 1024 is still the one member.
  EXPECT_EQ(b->count(), 1u);

  RecordBitmap* limited = t.make(100);
  // The capacity here is 100 + 1024 = 1124, so record 101 would fit; the lower recordLimit is what
  // refuses it.
  limited->recordLimit = 100;
  EXPECT_EQ(limited->set(100), 0);
  EXPECT_EQ(limited->set(101), -1);
  EXPECT_EQ(lastError(), kOutOfRange);
}

// Record r is bit (r - 1) % 65536 of block (r - 1) / 65536. Record 65,536 gives 65535 / 65536 = 0
// and stays in block 0; record 65,537 gives 1 and opens block 1.
TEST(RecordBitmap, GeometryAtTheFirstBlockBoundary) {
  Bitmaps t;
  RecordBitmap* b = t.make(65536 - 1024);  // capacity 65,536: a second block of one byte
  EXPECT_EQ(b->capacity(), 65536u);
  EXPECT_EQ(b->allocatedBlocks(), 0u);
  for (const std::uint32_t r : {65535u, 65536u, 1u}) ASSERT_EQ(b->set(r), 0);
  EXPECT_EQ(b->allocatedBlocks(), 1u);  // 65,536 is the last bit of block 0
  EXPECT_EQ(members(*b), (std::vector<std::uint32_t>{1, 65535, 65536}));

  RecordBitmap* c = t.make(65536 - 1024 + 8);  // now record 65,537 exists, in block 1
  ASSERT_EQ(c->set(65537), 0);
  // Block 1 is allocated alone; block 0 has no members and stays absent.
  EXPECT_EQ(c->allocatedBlocks(), 1u);
  EXPECT_EQ(members(*c), (std::vector<std::uint32_t>{65537}));
}

TEST(RecordBitmap, SetClearTestAndCounts) {
  Bitmaps t;
  RecordBitmap* b = t.make(200000);
  EXPECT_EQ(b->test(150000), 0);
  EXPECT_EQ(b->allocatedBlocks(), 0u);  // test never allocates
  ASSERT_EQ(b->set(7), 0);
  // Setting a member again, or clearing a record that is not one, succeeds and leaves the count
  // alone.
  ASSERT_EQ(b->set(7), 0);
  ASSERT_EQ(b->clear(8), 0);
  EXPECT_EQ(b->count(), 1u);
  EXPECT_FALSE(b->isEmpty());
  ASSERT_EQ(b->clear(7), 0);
  EXPECT_EQ(b->count(), 0u);
  EXPECT_TRUE(b->isEmpty());
  ASSERT_EQ(b->clear(150000), 0);  // a block never touched stays absent
  // The one block came from set(7). Clearing its last member does not free it, unlike andWith,
  // which drops blocks that end up empty.
  EXPECT_EQ(b->allocatedBlocks(), 1u);
}

TEST(RecordBitmap, StepsForwardAndBackwardAcrossBlocks) {
  Bitmaps t;
  RecordBitmap* b = t.make(300000);
  // The members sit on the edges: 8 and 9 on two sides of a byte, 65536 and 65537 on two sides of
  // a block, 131072 at the end of block 1, and 301024 at the capacity. Block 2 (131,073 to
  // 196,608) has none, so a step must pass over an absent block.
  const std::vector<std::uint32_t> want{1, 8, 9, 65536, 65537, 131072, 200001, 301024};
  for (const auto r : want) ASSERT_EQ(b->set(r), 0);
  b->setCursor(0);
  EXPECT_EQ(b->step(-1), 0u);  // nothing before record 1
  EXPECT_EQ(members(*b), want);
  EXPECT_EQ(b->step(1), 0u);
  EXPECT_EQ(b->position(), 301024u);  // the cursor stays on the last member

  std::vector<std::uint32_t> back;
  // One past the capacity mirrors cursor 0: starting on 301024 itself would leave that member out
  // of the backward walk.
  b->setCursor(b->capacity() + 1);
  for (std::uint32_t r; (r = b->step(-1)) != 0;) back.push_back(r);
  EXPECT_EQ(back, std::vector<std::uint32_t>(want.rbegin(), want.rend()));
}

TEST(RecordBitmap, AndFreesBlocksOrMovesThem) {
  Bitmaps t;
  RecordBitmap* a = t.make(200000);
  RecordBitmap* b = t.make(200000);
  // These fall in blocks 0, 1 and 2. In block 1, b holds 70001 but not 70000, so both sides have
  // the block and still share no record.
  for (const auto r : {5u, 70000u, 140000u}) ASSERT_EQ(a->set(r), 0);
  for (const auto r : {5u, 70001u}) ASSERT_EQ(b->set(r), 0);
  EXPECT_EQ(a->andWith(*b), kJoinNonEmpty);
  EXPECT_EQ(members(*a), (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(a->allocatedBlocks(), 1u);  // block 1 became empty, block 2 had no partner

  RecordBitmap* c = t.make(200000);
  ASSERT_EQ(c->set(6), 0);
  RecordBitmap* d = t.make(200000);
  ASSERT_EQ(d->set(140000), 0);
  ASSERT_EQ(d->set(7), 0);
  // orWith may change its source: c has no block 2, so it takes d's instead of copying it, and d
  // loses record 140000.
  EXPECT_EQ(c->orWith(*d), kJoinNonEmpty);
  EXPECT_EQ(members(*c), (std::vector<std::uint32_t>{6, 7, 140000}));
  EXPECT_EQ(d->test(140000), 0);  // the block moved to c
  EXPECT_EQ(d->test(7), 1);       // a shared block was joined, not moved
  EXPECT_EQ(d->count(), 1u);      // the source counts what it kept
  ASSERT_EQ(c->set(9), 0);
  EXPECT_EQ(c->count(), 4u);  // the stale count is recounted

  RecordBitmap* e = t.make(100);
  RecordBitmap* f = t.make(100);
  ASSERT_EQ(e->set(1), 0);
  ASSERT_EQ(f->set(2), 0);
  EXPECT_EQ(e->andWith(*f), kJoinEmpty);
  EXPECT_TRUE(e->isEmpty());
  EXPECT_EQ(e->allocatedBlocks(), 0u);
}

TEST(RecordBitmap, JoinsOfDifferentCapacityStayInsideTheTarget) {
  Bitmaps t;
  RecordBitmap* small = t.make(10);
  RecordBitmap* big = t.make(100000);
  for (const auto r : {3u, 1034u, 1035u, 90000u}) ASSERT_EQ(big->set(r), 0);
  EXPECT_EQ(small->orWith(*big), kJoinNonEmpty);
  EXPECT_EQ(members(*small), (std::vector<std::uint32_t>{3, 1034}));  // 1034 = capacity; 1035 is past it
  // big still holds 3 and 1034, so this orWith did not take block 0 away from its source. The and
  // then drops 1035 and 90000, which small cannot hold.
  EXPECT_EQ(big->andWith(*small), kJoinNonEmpty);
  EXPECT_EQ(members(*big), (std::vector<std::uint32_t>{3, 1034}));
}

TEST(RecordBitmap, XorAndInvert) {
  Bitmaps t;
  RecordBitmap* a = t.make(100);
  // Only records 1 to 10 flip; the rest of the capacity of 1124 stays clear, so a second
  // invert(10) empties the bitmap.
  EXPECT_EQ(a->invert(10), kJoinNonEmpty);
  EXPECT_EQ(members(*a), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(a->invert(10), kJoinEmpty);
  EXPECT_EQ(a->count(), 0u);

  RecordBitmap* b = t.make(100);
  RecordBitmap* c = t.make(100);
  ASSERT_EQ(b->set(1), 0);
  ASSERT_EQ(b->set(2), 0);
  ASSERT_EQ(c->set(2), 0);
  ASSERT_EQ(c->set(3), 0);
  EXPECT_EQ(b->xorWith(*c), kJoinNonEmpty);
  EXPECT_EQ(members(*b), (std::vector<std::uint32_t>{1, 3}));

  RecordBitmap* full = t.make(1000000);
  EXPECT_EQ(full->invert(5000000), kJoinNonEmpty);  // cut to the capacity
  EXPECT_EQ(full->count(), full->capacity());
  full->setCursor(full->capacity());
  EXPECT_EQ(full->step(1), 0u);
}

// Random members, joins and inversions against std::set.
TEST(RecordBitmap, MatchesASetModel) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(0, 200000)(rng);
    Bitmaps t;
    RecordBitmap* a = t.make(n);
    RecordBitmap* b = t.make(n);
    std::set<std::uint32_t> ma, mb;
    // The range includes the margin of 1024 past n, so members above n occur and joins must carry
    // them too.
    std::uniform_int_distribution<std::uint32_t> rec(1, n + 1024);
    for (int i = 0; i < 500; ++i) {
      const std::uint32_t r = rec(rng), s = rec(rng);
      ASSERT_EQ(a->set(r), 0);
      ma.insert(r);
      ASSERT_EQ(b->set(s), 0);
      mb.insert(s);
      if (i % 3 == 0) {
        // s is often no member of a, and may equal r; the model erases after inserting, in the
        // same order, so both agree.
        ASSERT_EQ(a->clear(s), 0);
        ma.erase(s);
      }
    }
    // Twenty seeds give each operation five runs. Only a is compared afterwards, since a join may
    // take blocks out of b.
    switch (seed % 4) {
      case 0: (void)a->andWith(*b); std::erase_if(ma, [&](auto r) { return !mb.count(r); }); break;
      case 1: (void)a->orWith(*b); ma.insert(mb.begin(), mb.end()); break;
      case 2: (void)a->xorWith(*b); for (auto r : mb) if (!ma.erase(r)) ma.insert(r); break;
      // Members between n + 1 and n + 1024 are outside the inversion and must survive it, so the
      // model flips 1 to n only.
      case 3: (void)a->invert(n); for (std::uint32_t r = 1; r <= n; ++r) if (!ma.erase(r)) ma.insert(r); break;
    }
    EXPECT_EQ(a->count(), ma.size());
    EXPECT_EQ(members(*a), std::vector<std::uint32_t>(ma.begin(), ma.end()));
  }
}

TEST(BitmapList, HandlesAreReusedLowestFirstAndRunOutAt999) {
  Bitmaps t;
  const std::size_t before = bitmaps().size();
  // The list is shared by the whole process, and the exact handles below hold only if it starts
  // empty.
  ASSERT_EQ(before, 0u) << "another test left bitmaps behind";
  RecordBitmap* one = t.make(1);
  RecordBitmap* two = t.make(1);
  RecordBitmap* three = t.make(1);
  EXPECT_EQ(one->handle(), 1);
  EXPECT_EQ(three->handle(), 3);
  EXPECT_EQ(bitmaps().find(2), two);
  t.held[1].reset();
  EXPECT_EQ(bitmaps().find(2), nullptr);
  EXPECT_EQ(t.make(1)->handle(), 2);
  int stranger = 0;
  // The pointer leads to an int, not a bitmap, so destroy has to find it in the list before
  // reading through it.
  EXPECT_EQ(bitmaps().destroy(reinterpret_cast<RecordBitmap*>(&stranger)), -1);  // not in the list

  while (bitmaps().size() < kMaxHandle) t.make(0);
  RecordBitmap* extra1 = t.make(0);
  RecordBitmap* extra2 = t.make(0);
  // With 1 to 999 taken, further bitmaps are still created but share handle 1000, so find cannot
  // reach the second one.
  EXPECT_EQ(extra1->handle(), 1000);
  EXPECT_EQ(extra2->handle(), 1000);
  EXPECT_EQ(bitmaps().find(1000), extra1);  // the oldest of them
  const std::uint16_t freed = t.held[5]->handle();
  t.held[5].reset();
  // The list still holds 1000 bitmaps here, yet the new one gets the freed handle: a free number
  // counts, not the size of the list.
  EXPECT_EQ(t.make(0)->handle(), freed);
}

TEST(RecordBitmap, MemoryFollowsTheSetBlocks) {
  Bitmaps t;
  RecordBitmap* sparse = t.make(1000000);
  // Taken before any set, this is the cost of an empty bitmap, without blocks.
  const std::size_t table = sparse->memoryBytes();
  ASSERT_EQ(sparse->set(500000), 0);
  EXPECT_EQ(sparse->memoryBytes(), table + kBlockBytes);

  RecordBitmap* full = t.make(1000000);
  ASSERT_EQ(full->invert(1000000), kJoinNonEmpty);
  EXPECT_EQ(full->count(), 1000000u);
  // A million bits are 125,000 bytes; the bound of 128,000 plus the empty bitmap's cost leaves
  // some 3,000 for the margin and rounding.
  EXPECT_LE(full->memoryBytes(), 125u * 1024 + table);
}

}  // namespace
}  // namespace orb::optimizer
