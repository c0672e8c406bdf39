// Driver registry and method-table inheritance.
#include <gtest/gtest.h>

#include "host/rdd/areas.h"
#include "host/rdd/registry.h"
#include "host/rdd/workarea.h"

namespace orb {
namespace {

// Two layered test drivers: PARENTD overrides goTop and sysName; CHILDD
// inherits PARENTD and overrides sysName again, calling the parent's
// routine through its super table.
MethodTable gParentSuper, gChildSuper;
int gParentGoTopCalls = 0;

ErrCode parentGoTop(WorkArea*) { ++gParentGoTopCalls; return 0; }
ErrCode parentSysName(WorkArea*, std::string* n) { *n = "PARENTD"; return 0; }
// Works once childGetFuncTable has filled gChildSuper; before that the super slot is empty.
ErrCode childSysName(WorkArea* a, std::string* n) {
  std::string inner;
  gChildSuper.sysName(a, &inner);
  *n = "CHILD(" + inner + ")";
  return 0;
}

ErrCode parentGetFuncTable(std::uint16_t* count, MethodTable* table) {
  *count = kMethodSlotCount;
  // Returns before inheritTable, so asking for the count does not take a reference on a parent.
  if (!table) return 0;
  MethodTable own;
  own.goTop = parentGoTop;
  own.sysName = parentSysName;
  return rdd::inheritTable(table, &own, &gParentSuper, "");
}

ErrCode childGetFuncTable(std::uint16_t* count, MethodTable* table) {
  *count = kMethodSlotCount;
  if (!table) return 0;
  MethodTable own;
  own.sysName = childSysName;
  // PARENTD's finished table becomes the base, a copy of it goes to gChildSuper, and the one slot
  // set in `own` is laid over it.
  return rdd::inheritTable(table, &own, &gChildSuper, "PARENTD");
}

// Names a parent that is not registered and passes no super table, to reach the failure path of
// inheritTable.
ErrCode orphanGetFuncTable(std::uint16_t* count, MethodTable* table) {
  *count = kMethodSlotCount;
  if (!table) return 0;
  MethodTable own;
  own.sysName = childSysName;
  return rdd::inheritTable(table, &own, nullptr, "NOSUCH");
}

const rdd::DriverLibrary kParent{"PARENTD", parentGetFuncTable, nullptr, nullptr};
const rdd::DriverLibrary kChild{"CHILDD", childGetFuncTable, nullptr, nullptr};
const rdd::DriverLibrary kOrphan{"ORPHAN", orphanGetFuncTable, nullptr, nullptr};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdd::resetForTests();
    ASSERT_TRUE(rdd::registerDriver("PARENTD", 255, &kParent));
    ASSERT_TRUE(rdd::registerDriver("CHILDD", 1, &kChild));
  }
  void TearDown() override { rdd::resetForTests(); }
};

TEST_F(RegistryTest, LayersOverrideAndKeepSuperTables) {
  // The lookup ignores case. Building this table also builds the parent's, which fills both super
  // tables checked below.
  const MethodTable* child = rdd::finishedTable("childd");
  ASSERT_NE(child, nullptr);
  const MethodTable& host = rdd::defaultTable();
  // The child's own slot, the parent's slot, and host defaults elsewhere.
  EXPECT_EQ(child->sysName, childSysName);
  EXPECT_EQ(child->goTop, parentGoTop);
  EXPECT_EQ(child->skip, host.skip);
  EXPECT_EQ(child->raiseError, host.raiseError);
  // The super tables hold the untouched parent tables.
  EXPECT_EQ(gChildSuper.sysName, parentSysName);
  EXPECT_EQ(gChildSuper.goTop, parentGoTop);
  EXPECT_EQ(gParentSuper.sysName, host.sysName);
  EXPECT_EQ(gParentSuper.goTop, host.goTop);
  // Compares slot by slot: PARENTD's two overrides must not have leaked into the table saved
  // before they were applied.
  for (int s = 0; s < kMethodSlotCount; ++s) EXPECT_TRUE(sameSlot(gParentSuper, host, s)) << s;
  // No slot stays null after inheritance, so callers can call through the table without checking
  // first.
  EXPECT_EQ(filledSlots(*child), kMethodSlotCount);

  // A bare area is enough here, as neither sysName routine reads it.
  WorkArea area;
  area.methods = child;
  std::string name;
  child->sysName(&area, &name);
  EXPECT_EQ(name, "CHILD(PARENTD)");
  // Inheriting raised the parent's reference count once; release lowers it.
  EXPECT_EQ(rdd::referenceCount("PARENTD"), 1);
  rdd::releaseDriver("PARENTD");
  EXPECT_EQ(rdd::referenceCount("PARENTD"), 0);
}

TEST_F(RegistryTest, GetFuncTableWithNullTableOnlyWritesCount) {
  std::uint16_t count = 0;
  EXPECT_EQ(childGetFuncTable(&count, nullptr), 0);
  EXPECT_EQ(count, kMethodSlotCount);
  EXPECT_EQ(rdd::referenceCount("PARENTD"), 0);
}

TEST_F(RegistryTest, MissingParentAnswers8AndDriverIsRefused) {
  // Registration succeeds although the parent is missing, because the parent is looked up when the
  // table is built.
  ASSERT_TRUE(rdd::registerDriver("ORPHAN", 1, &kOrphan));
  MethodTable table;
  table.goTop = parentGoTop;  // left as it was
  std::uint16_t count = 0;
  EXPECT_EQ(orphanGetFuncTable(&count, &table), rdd::kParentMissing);
  EXPECT_EQ(table.goTop, parentGoTop);
  // The override in `own` was not copied either: a failed inheritance leaves the caller's whole
  // table alone, not half filled.
  EXPECT_EQ(table.sysName, nullptr);
  EXPECT_EQ(rdd::finishedTable("ORPHAN"), nullptr);
}

TEST_F(RegistryTest, RegistrationLimits) {
  EXPECT_FALSE(rdd::registerDriver("TOOLONGNM", 1, &kParent));  // 9 characters
  EXPECT_TRUE(rdd::registerDriver("EIGHTCHR", 1, &kParent));
  EXPECT_FALSE(rdd::registerDriver("parentd", 1, &kParent));    // already there
  EXPECT_FALSE(rdd::registerDriver("", 1, &kParent));
  // 3 registered; fill to 50, then the 51st is refused.
  for (int i = 3; i < 50; ++i) EXPECT_TRUE(rdd::registerDriver("D" + std::to_string(i), 1, &kParent)) << i;
  // The name is short and new, so the full registry is the sole reason for the refusal.
  EXPECT_FALSE(rdd::registerDriver("ONEMORE", 1, &kParent));
  // The type is the number given at registration; an unknown driver answers 0.
  EXPECT_EQ(rdd::driverType("PARENTD"), 255);
  EXPECT_EQ(rdd::driverType("UNKNOWN"), 0);
}

TEST(AreaTable, NumbersAliasesAndTemporaryEntries) {
  auto a = std::make_unique<WorkArea>();
  a->aliasName = "CUST";
  // The table takes ownership, so `raw` stays valid until remove hands the same object back.
  WorkArea* raw = areas::install(3, std::move(a));
  EXPECT_EQ(raw->areaNumber, 3);
  EXPECT_EQ(areas::findAlias("cust"), 3);
  // Area 3 is taken and 1 is free, so 1 is chosen and also becomes the current area.
  EXPECT_EQ(areas::select(0), 1);  // lowest unused
  {
    WorkArea temp;
    // Declared after `temp`, so it is destroyed first and takes the pointer out of slot 1 while
    // the area still exists. The selection stays at 1 with nothing in it.
    areas::TemporaryEntry entry(1, &temp);
    EXPECT_EQ(areas::current(), &temp);
  }
  EXPECT_EQ(areas::current(), nullptr);
  EXPECT_EQ(areas::currentNumber(), 1);
  auto back = areas::remove(3);
  EXPECT_EQ(back.get(), raw);
  EXPECT_EQ(areas::findAlias("CUST"), 0);
}

}  // namespace
}  // namespace orb
