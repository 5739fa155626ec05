// SPDX-License-Identifier: Apache-2.0
#include "tests/support/opcodes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

using EntryTest = UnitFixture;

// The 172 bytes the size routine asks for and the length of the unit's driver data are checked
// apart, so a change in the size of the driver data has to show up in both.
TEST_F(EntryTest, RegistersEveryRoutineWithTheRecordSize) {
  ASSERT_STATUS(STATUS_SUCCESS, driver.entryStatus());
  ASSERT_TRUE(driver.registered());
  EXPECT_EQ(driver.routines().InitDataSize, sizeof(MCD_INIT_DATA));
  EXPECT_EQ(driver.routines().ChangerAdditionalExtensionSize(), 172u);
  // One routine serves both unsupported operations; UnsupportedOperationsTouchNothing below calls
  // it through each of them.
  EXPECT_EQ(driver.routines().ChangerReinitializeUnit, driver.routines().ChangerQueryVolumeTags);
  EXPECT_EQ(unit.driverData().size(), 172u);
}

TEST(DriverEntry, ReturnsTheClassDriversRefusalUnchanged) {
  // A plain TEST has no fixture to supply the pool. Declared before the driver, it is also
  // destroyed after it.
  Pool pool;
  ClassDriver refusing(STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, refusing.entryStatus());
  EXPECT_FALSE(refusing.registered());
}

TEST_F(EntryTest, GetStatusSendsTestUnitReady) {
  startLibrary();
  EXPECT_STATUS(STATUS_SUCCESS, call(Operation::GetStatus).status);
  ASSERT_EQ(device.commands().size(), 1u);
  EXPECT_EQ(device.commands()[0].cdb, Bytes(6, 0));
  EXPECT_EQ(device.commands()[0].timeoutSeconds, 20u);
  EXPECT_EQ(device.commands()[0].direction, Direction::None);
}

TEST_F(EntryTest, GetStatusReportsTheStatusTheErrorHookChose) {
  startLibrary();
  // Sense 02/04/83 is the DoorOpen row of the ChangerError table: the hook sets the status and
  // clears retry, hence the single command below.
  device.on(opcode::kTestUnitReady, checkCondition(0x2, 0x04, 0x83));
  const RequestResult result = call(Operation::GetStatus);
  EXPECT_STATUS(STATUS_DEVICE_DOOR_OPEN, result.status);
  EXPECT_EQ(result.information, 0u);
  EXPECT_EQ(device.commands().size(), 1u) << "an open door is not retried";
}

TEST_F(EntryTest, GetStatusWithoutARequestBlockSendsNothing) {
  startLibrary();
  // The fault is set after the library has started, so it meets the request and not the start.
  pool.failPoolType(NonPagedPool);
  EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, call(Operation::GetStatus).status);
  EXPECT_TRUE(device.commands().empty());
}

TEST_F(EntryTest, UnsupportedOperationsTouchNothing) {
  startLibrary();
  // A copy rather than a reference, so that a write made by the calls shows up in the comparison.
  const LIBRARY_DATA before = library();
  const unsigned allocationsBefore = pool.allocations();
  for (Operation operation : {Operation::ReinitializeUnit, Operation::QueryVolumeTags}) {
    const RequestResult result = call(operation, 16);
    EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, result.status) << toString(operation);
    EXPECT_EQ(result.information, 0u);
    EXPECT_EQ(result.systemBuffer, Bytes(16, Pool::kPoisonByte)) << "the buffer as it came";
  }
  EXPECT_TRUE(device.commands().empty());
  EXPECT_EQ(std::memcmp(&before, &library(), sizeof before), 0);
  EXPECT_EQ(pool.allocations(), allocationsBefore);
}

}  // namespace
}  // namespace tq::test
