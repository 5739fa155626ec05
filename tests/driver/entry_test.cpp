#include "tests/support/unit_fixture.h"

namespace tq::test {
namespace {

using EntryTest = UnitFixture;

TEST_F(EntryTest, RegistersEveryRoutineWithTheRecordSize) {
  ASSERT_EQ(driver.entryStatus(), STATUS_SUCCESS);
  ASSERT_TRUE(driver.registered());
  EXPECT_EQ(driver.routines().InitDataSize, sizeof(MCD_INIT_DATA));
  EXPECT_EQ(driver.routines().ChangerAdditionalExtensionSize(), 172u);
  EXPECT_EQ(driver.routines().ChangerReinitializeUnit, driver.routines().ChangerQueryVolumeTags);
  EXPECT_EQ(unit.driverData().size(), 172u);
}

TEST(DriverEntry, ReturnsTheClassDriversRefusalUnchanged) {
  Pool pool;
  ClassDriver refusing(STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(refusing.entryStatus(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(refusing.registered());
}

TEST_F(EntryTest, GetStatusSendsTestUnitReady) {
  startLibrary();
  EXPECT_EQ(call(Operation::GetStatus).status, STATUS_SUCCESS);
  ASSERT_EQ(device.commands().size(), 1u);
  EXPECT_EQ(device.commands()[0].cdb, Bytes(6, 0));
  EXPECT_EQ(device.commands()[0].timeoutSeconds, 20u);
  EXPECT_EQ(device.commands()[0].direction, Direction::None);
}

TEST_F(EntryTest, GetStatusReportsTheStatusTheErrorHookChose) {
  startLibrary();
  device.on(0x00, checkCondition(0x2, 0x04, 0x83));
  const RequestResult result = call(Operation::GetStatus);
  EXPECT_EQ(result.status, STATUS_DEVICE_DOOR_OPEN);
  EXPECT_EQ(result.information, 0u);
  EXPECT_EQ(device.commands().size(), 1u) << "an open door is not retried";
}

TEST_F(EntryTest, GetStatusWithoutARequestBlockSendsNothing) {
  startLibrary();
  pool.failPoolType(NonPagedPool);
  EXPECT_EQ(call(Operation::GetStatus).status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(device.commands().empty());
}

TEST_F(EntryTest, UnsupportedOperationsTouchNothing) {
  startLibrary();
  const LIBRARY_DATA before = library();
  const unsigned allocationsBefore = pool.allocations();
  for (Operation operation : {Operation::ReinitializeUnit, Operation::QueryVolumeTags}) {
    const RequestResult result = call(operation, 16);
    EXPECT_EQ(result.status, STATUS_INVALID_DEVICE_REQUEST) << toString(operation);
    EXPECT_EQ(result.information, 0u);
    EXPECT_EQ(result.systemBuffer, Bytes(16, 0));
  }
  EXPECT_TRUE(device.commands().empty());
  EXPECT_EQ(std::memcmp(&before, &library(), sizeof before), 0);
  EXPECT_EQ(pool.allocations(), allocationsBefore);
}

}  // namespace
}  // namespace tq::test
