// The finished method tables fill exactly the slots each layer owns: OBDBF's
// differ from the host's defaults in its own slots only, ORBOBX's from
// OBDBF's in its own slots only; every other slot is inherited untouched.
#include <set>
#include <string>

#include "driver/obdbf.h"
#include "host/rdd/registry.h"
#include "orbobx_fixture.h"

namespace orb::test {
namespace {

using MethodSlots = IndexDriverTest;

// The slots each layer fills itself (by slot number).
const std::set<int> kOwnDbf = {0,  1,  2,  3,  4,  5,  6,  8,  10, 11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                               26, 27, 29, 30, 31, 32, 33, 35, 36, 38, 39, 40, 41, 42, 43, 44, 45, 48, 66, 72, 73};
const std::set<int> kOwnIndex = {3,  4,  5,  6,  7,  10, 17, 20, 21, 29, 32, 33, 35,
                                 36, 38, 39, 42, 48, 53, 54, 56, 57, 58, 59, 60, 61};
// Own slots the index driver does not fill yet (none now). Whoever adds
// such a slot removes it here.
const std::set<int> kIndexGaps = {};

void expectOwnSlots(const char* layer, const MethodTable& finished, const MethodTable& parent, const std::set<int>& own,
                    const std::set<int>& gaps) {
  for (int s = 0; s < kMethodSlotCount; ++s) {
    const bool filled = !sameSlot(finished, parent, s);
    const std::string slot = std::string(layer) + " slot " + std::to_string(s) + " " + kMethodSlotNames[s];
    if (gaps.count(s)) {
      EXPECT_FALSE(filled) << slot << " is filled now: remove it from the known gaps";
      continue;
    }
    EXPECT_EQ(filled, own.count(s) == 1) << slot << (filled ? " is filled but not the layer's own"
                                                            : " is the layer's own but inherited");
  }
}

TEST_F(MethodSlots, EachLayerFillsExactlyItsOwnSlots) {
  MethodTable dbf, index;
  ASSERT_EQ(obdbf::getFuncTable(nullptr, &dbf), 0);
  ASSERT_EQ(orbobx::getFuncTable(nullptr, &index), 0);
  expectOwnSlots("OBDBF", dbf, rdd::defaultTable(), kOwnDbf, {});
  expectOwnSlots("ORBOBX", index, dbf, kOwnIndex, kIndexGaps);
}

}  // namespace
}  // namespace orb::test
