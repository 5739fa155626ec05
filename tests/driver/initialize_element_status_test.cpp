// SPDX-License-Identifier: Apache-2.0
#include "tests/support/case_name.h"
#include "tests/support/opcodes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// Checks that an initialize-element-status request becomes one SCSI command without data, and what
// comes back when it is refused or fails. input() builds a record, the fixture submits it to a
// started library, and the scripted device's command log and the returned buffer are compared with
// what is expected. A table drives the command bytes; separate tests cover the time-out, a device
// error, unknown types and a failed allocation. Answers are scripted before the request is sent.
CHANGER_INITIALIZE_ELEMENT_STATUS input(ELEMENT_TYPE type, ULONG first, ULONG count, bool barCodes) {
  CHANGER_INITIALIZE_ELEMENT_STATUS record{};
  record.ElementList.Element.ElementType = type;
  record.ElementList.Element.ElementAddress = first;
  record.ElementList.NumberOfElements = count;
  record.BarCodeScan = barCodes ? TRUE : FALSE;
  return record;
}

class InitializeElementStatusTest : public UnitFixture {
 protected:
  void SetUp() override { startLibrary(); }

  RequestResult initialize(const CHANGER_INITIALIZE_ELEMENT_STATUS& record) {
    return call(Operation::InitializeElementStatus, record);
  }
  static Bytes bufferHolding(const CHANGER_INITIALIZE_ELEMENT_STATUS& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    return Bytes(bytes, bytes + sizeof record);
  }
};

struct InitializeCase {
  const char* name;
  ELEMENT_TYPE type;
  ULONG first;
  ULONG count;
  bool barCodes;
  // False makes the test force a failed map read first; the request is still expected to succeed.
  bool mapValid;
  Bytes cdb;
  friend void PrintTo(const InitializeCase& c, std::ostream* os) { *os << c.name; }
};

class InitializeCdbTest : public InitializeElementStatusTest, public ::testing::WithParamInterface<InitializeCase> {};

TEST_P(InitializeCdbTest, SendsOneCommandWithoutData) {
  const InitializeCase& c = GetParam();
  if (!c.mapValid) {
    // A failed map read: every first address unknown, and the map is not read again.
    device.on(opcode::kModeSense6, checkCondition(0x04, 0x44, 0x00));
    ASSERT_NE(ReadAddressAssignment(unit.deviceObject()), STATUS_SUCCESS);
    // Drops the mode sense just sent, since exactly one command is expected in the log below.
    device.clearCommands();
  }
  // Both forms get a good answer, so a wrong choice between them shows up as different command
  // bytes rather than as a failed request.
  device.on(opcode::kInitializeElementStatus, Answer{});
  device.on(opcode::kInitializeElementStatusWithRange, Answer{});

  const auto record = input(c.type, c.first, c.count, c.barCodes);
  const RequestResult result = initialize(record);
  EXPECT_STATUS(STATUS_SUCCESS, result.status);
  EXPECT_EQ(result.information, sizeof(CHANGER_INITIALIZE_ELEMENT_STATUS));
  EXPECT_EQ(result.systemBuffer, bufferHolding(record)) << "nothing is written back";

  ASSERT_EQ(device.commands().size(), 1u);
  const RecordedCommand& sent = device.commands()[0];
  EXPECT_EQ(sent.cdb, c.cdb);
  EXPECT_EQ(sent.direction, Direction::None);
  EXPECT_EQ(sent.bufferSize, 0u);
  EXPECT_EQ(sent.timeoutSeconds, HostSettings{}.timeOutValue) << "the unit's robot time-out";
}

// Ranged rows carry the type's first address plus the requested number in bytes 2 and 3, and the
// count in bytes 6 and 7. Slots start at 1000h, so slot 3 gives 1003h and slot 500 (1F4h) gives
// 11F4h. Drive 65543 keeps 7 and gives 0107h, and the count 65836 is cut to 300, or 012Ch. With no
// map the first address acts as FFFFh, so adding 1 wraps to 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, InitializeCdbTest,
    ::testing::Values(
        // The whole library: the no-bar-code bit stays clear whatever the request says.
        InitializeCase{"AllWithoutBarCodes", AllElements, 5, 9, false, true,
                       {opcode::kInitializeElementStatus, 0, 0, 0, 0, 0x00}},
        InitializeCase{"AllWithBarCodes", AllElements, 0, 0, true, true,
                       {opcode::kInitializeElementStatus, 0, 0, 0, 0, 0x00}},
        InitializeCase{"SlotsWithoutBarCodes", ChangerSlot, 3, 5, false, true,
                       {opcode::kInitializeElementStatusWithRange, 0x01, 0x10, 0x03, 0, 0, 0x00, 0x05, 0, 0x80}},
        InitializeCase{"SlotsWithBarCodes", ChangerSlot, 3, 5, true, true,
                       {opcode::kInitializeElementStatusWithRange, 0x01, 0x10, 0x03, 0, 0, 0x00, 0x05, 0, 0x00}},
        // Neither number is tested against the map; both carry their low 16 bits.
        InitializeCase{"Low16Bits", ChangerDrive, 65536 + 7, 65536 + 300, true, true,
                       {opcode::kInitializeElementStatusWithRange, 0x01, 0x01, 0x07, 0, 0, 0x01, 0x2C, 0, 0x00}},
        InitializeCase{"PastTheLastSlot", ChangerSlot, 500, 1, true, true,
                       {opcode::kInitializeElementStatusWithRange, 0x01, 0x11, 0xF4, 0, 0, 0x00, 0x01, 0, 0x00}},
        InitializeCase{"DoorStartsAtItsNumber", ChangerDoor, 2, 1, true, true,
                       {opcode::kInitializeElementStatusWithRange, 0x01, 0x00, 0x02, 0, 0, 0x00, 0x01, 0, 0x00}},
        InitializeCase{"UnknownFirstAddressWraps", ChangerSlot, 1, 1, false, false,
                       {opcode::kInitializeElementStatusWithRange, 0x01, 0x00, 0x00, 0, 0, 0x00, 0x01, 0, 0x80}}),
    caseName<InitializeCase>);

TEST_F(InitializeElementStatusTest, UsesTheUnitsOwnTimeOut) {
  ScriptedDevice other;
  Unit slow(driver, other, HostSettings{.timeOutValue = 1234});
  // The new device needs its answers before start(); the commands of the start are cleared
  // afterwards so that index 0 is the request's own.
  scriptLibrary(other);
  ASSERT_STATUS(STATUS_SUCCESS, slow.start());
  other.clearCommands();

  const auto record = input(ChangerSlot, 0, 1, true);
  const RequestResult result =
      slow.requestUnchecked(Operation::InitializeElementStatus, bufferHolding(record), sizeof record, 0);
  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  ASSERT_EQ(other.commands().size(), 1u);
  EXPECT_EQ(other.commands()[0].timeoutSeconds, 1234u);
}

// Sense key 2 with codes 04h/83h has to come back as the door-open status, with zero bytes
// reported and the record unchanged.
TEST_F(InitializeElementStatusTest, FailureReturnsTheStatusTheErrorHookChose) {
  device.on(opcode::kInitializeElementStatus, checkCondition(0x02, 0x04, 0x83));  // door open
  const auto record = input(AllElements, 0, 0, true);
  const RequestResult result = initialize(record);
  EXPECT_STATUS(STATUS_DEVICE_DOOR_OPEN, result.status);
  EXPECT_EQ(result.information, 0u);
  EXPECT_EQ(result.systemBuffer, bufferHolding(record));
}

TEST_F(InitializeElementStatusTest, UnknownTypeRefusedBeforeAnythingIsAllocated) {
  const unsigned allocations = pool.allocations();
  // 7 is the first value past ChangerKeypad. 0x80000000 is negative as a signed 32-bit number, so
  // a signed check of the upper bound alone would let it through.
  for (ULONG type : {7u, 0x80000000u}) {
    const RequestResult result = initialize(input(static_cast<ELEMENT_TYPE>(type), 0, 1, true));
    EXPECT_STATUS(STATUS_INVALID_PARAMETER, result.status) << type;
  }
  EXPECT_EQ(pool.allocations(), allocations);
  EXPECT_TRUE(device.commands().empty());
}

TEST_F(InitializeElementStatusTest, NoRequestBlockNothingSent) {
  device.on(opcode::kInitializeElementStatusWithRange, Answer{});
  // The sweep makes one allocation fail per run until a run succeeds. Only k = 1 may occur, which
  // shows that the request needs a single allocation, and the one command left at the end comes
  // from the successful run.
  sweepAllocationFailures(
      pool, [&] { return initialize(input(ChangerSlot, 0, 1, true)).status; },
      [&](unsigned k, NTSTATUS status) {
        EXPECT_EQ(k, 1u);
        EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, status);
        EXPECT_TRUE(device.commands().empty());
      });
  EXPECT_EQ(device.commands().size(), 1u);
}

}  // namespace
}  // namespace tq::test
