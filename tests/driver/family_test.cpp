// The driver-family tests that host-callable functions run before touching
// a work area, with the last-error codes they leave.
#include "driver/errors.h"
#include "driver/family.h"
#include "driver_fixture.h"
#include "host/rdd/registry.h"

namespace orb::test {
namespace {

std::string gFakeName;
ErrCode fakeSysName(WorkArea*, std::string* n) { *n = gFakeName; return 0; }

class FamilyTest : public DriverTest {};

TEST_F(FamilyTest, ByNameAndByInformation) {
  MethodTable table = rdd::defaultTable();
  table.sysName = fakeSysName;
  struct Case { const char* name; bool accepted; };
  const Case cases[] = {{"ORBOBX", true}, {"DBFORB", true}, {"ORBFOO", true},
                        {"DBF", false},   {"DBFNTX", false}, {"OBDBF", false}};
  for (const Case& c : cases) {
    gFakeName = c.name;
    auto area = std::make_unique<WorkArea>();
    area->methods = &table;
    areas::install(7, std::move(area));
    driver::setLastError(0);
    EXPECT_EQ(driver::familyByName(7), c.accepted) << c.name;
    EXPECT_EQ(driver::lastError(), c.accepted ? 0 : 634) << c.name;
    // The host default info answers nothing for 999, so the info test fails.
    driver::setLastError(0);
    EXPECT_FALSE(driver::familyByInfo(7));
    EXPECT_EQ(driver::lastError(), 634);
    areas::remove(7);
  }

  // An unused area: 620 from both.
  driver::setLastError(0);
  EXPECT_FALSE(driver::familyByName(9));
  EXPECT_EQ(driver::lastError(), 620);
  driver::setLastError(0);
  EXPECT_FALSE(driver::familyByInfo(9));
  EXPECT_EQ(driver::lastError(), 620);

  // A real OBDBF table: its name is not of the family, its info 999 is.
  makeSample("FAM", 1);
  ASSERT_EQ(db::useArea("OBDBF", "FAM"), 0);
  EXPECT_FALSE(driver::familyByName(db::currentArea()));
  EXPECT_TRUE(driver::familyByInfo(db::currentArea()));
}

}  // namespace
}  // namespace orb::test
