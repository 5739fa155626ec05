#include "tests/support/unit_fixture.h"

namespace tq::test {
namespace {

using EntryTest = UnitFixture;

TEST_F(EntryTest, RegistersEveryRoutine) {
  ASSERT_EQ(driver.entryStatus(), STATUS_SUCCESS);
  ASSERT_TRUE(driver.registered());
  EXPECT_EQ(driver.routines().InitDataSize, sizeof(MCD_INIT_DATA));
  EXPECT_EQ(driver.routines().ChangerAdditionalExtensionSize(), 172u);
  EXPECT_EQ(driver.routines().ChangerReinitializeUnit, driver.routines().ChangerQueryVolumeTags);
}

}  // namespace
}  // namespace tq::test
