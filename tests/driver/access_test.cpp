// SPDX-License-Identifier: Apache-2.0
#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/opcodes.h"
#include "tests/support/requests.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// Differs from the 10 that the lock and unlock rows expect, so a command sent with the wrong one
// of the two time-outs fails its row.
constexpr ULONG unitTimeOut = 321;

// Two import/export elements from 10h.
const LibraryShape station{.ieFirst = 0x10, .ieCount = 2};

// Byte 4 alone tells lock (1) from unlock (0). No byte names an element, so unlocking element 1
// expects the same command as unlocking element 0.
const Bytes lockCdb{opcode::kPreventAllowMediumRemoval, 0x00, 0x00, 0x00, 0x01, 0x00};
const Bytes unlockCdb{opcode::kPreventAllowMediumRemoval, 0x00, 0x00, 0x00, 0x00, 0x00};
// Bytes 2 and 3 hold the address 0x0010, the station's first element, high byte first. Byte 4 is 0
// to open and 1 to close.
const Bytes openCdb{opcode::kOpenCloseImportExport, 0x00, 0x00, 0x10, 0x00, 0x00};
const Bytes closeCdb{opcode::kOpenCloseImportExport, 0x00, 0x00, 0x10, 0x01, 0x00};
const Bytes nothingSent{};

struct Access {
  const char* name;
  bool recognised;
  Request request;
  NTSTATUS status;
  Bytes cdb;                      // the command sent; none when refused
  std::uint32_t timeout;          // its time-out
  // Also tells how far a request gets: noMemory means that it reaches its one allocation, another
  // status that it is turned away before.
  NTSTATUS withoutMemory;         // when no request block can be had
  friend void PrintTo(const Access& access, std::ostream* os) { *os << access.name; }
};

constexpr NTSTATUS noMemory = STATUS_INSUFFICIENT_RESOURCES;

// Requests wrong in two ways fix the order of the tests: control 4 on element 2 of a two-element
// station gives the address error, so the range is tested before the control. 0x10001 keeps 1 in
// its low 16 bits, which is below 2 and passes.
const Access accesses[] = {
    {"LockOnRecognisedModel", true, setAccess(ieport(0), LOCK_ELEMENT), STATUS_SUCCESS, lockCdb, 10, noMemory},
    {"UnlockOnRecognisedModel", true, setAccess(ieport(1), UNLOCK_ELEMENT), STATUS_SUCCESS, unlockCdb, 10, noMemory},
    {"LockOnOtherModel", false, setAccess(ieport(0), LOCK_ELEMENT), STATUS_SUCCESS, lockCdb, 10, noMemory},
    {"UnlockOnOtherModel", false, setAccess(ieport(0), UNLOCK_ELEMENT), STATUS_SUCCESS, unlockCdb, 10, noMemory},
    {"ExtendOnRecognisedModel", true, setAccess(ieport(0), EXTEND_IEPORT), STATUS_SUCCESS, openCdb, unitTimeOut,
     noMemory},
    {"RetractOnRecognisedModel", true, setAccess(ieport(0), RETRACT_IEPORT), STATUS_SUCCESS, closeCdb, unitTimeOut,
     noMemory},
    {"ExtendSecondElementOpensTheFirst", true, setAccess(ieport(1), EXTEND_IEPORT), STATUS_SUCCESS, openCdb,
     unitTimeOut, noMemory},
    {"LockTakesTheLow16BitsOfTheNumber", true, setAccess(ieport(0x10001), LOCK_ELEMENT), STATUS_SUCCESS, lockCdb,
     10, noMemory},
    {"ExtendOnOtherModel", false, setAccess(ieport(0), EXTEND_IEPORT), STATUS_INVALID_PARAMETER, nothingSent, 0,
     noMemory},
    {"RetractOnOtherModel", false, setAccess(ieport(0), RETRACT_IEPORT), STATUS_INVALID_PARAMETER, nothingSent, 0,
     noMemory},
    {"Control4OnRecognisedModel", true, setAccess(ieport(0), 4), STATUS_INVALID_PARAMETER, nothingSent, 0, noMemory},
    {"Control4OnOtherModel", false, setAccess(ieport(0), 4), STATUS_INVALID_PARAMETER, nothingSent, 0, noMemory},
    {"LockSlot", true, setAccess(slot(0), LOCK_ELEMENT), STATUS_INVALID_PARAMETER, nothingSent, 0, noMemory},
    {"ExtendDrive", true, setAccess(drive(0), EXTEND_IEPORT), STATUS_INVALID_PARAMETER, nothingSent, 0, noMemory},
    // Refused before anything is allocated.
    {"LockDoor", true, setAccess(typed(ChangerDoor, 0), LOCK_ELEMENT), STATUS_ILLEGAL_ELEMENT_ADDRESS, nothingSent,
     0, STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"LockPastTheLastElement", true, setAccess(ieport(2), LOCK_ELEMENT), STATUS_ILLEGAL_ELEMENT_ADDRESS,
     nothingSent, 0, STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"Control4PastTheLastElement", true, setAccess(ieport(2), 4), STATUS_ILLEGAL_ELEMENT_ADDRESS, nothingSent, 0,
     STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"LockUnknownType", true, setAccess(typed(7, 0), LOCK_ELEMENT), STATUS_INVALID_PARAMETER, nothingSent, 0,
     STATUS_INVALID_PARAMETER},
};

class AccessTest : public UnitFixture, public ::testing::WithParamInterface<Access> {
 protected:
  void SetUp() override {
    startLibrary(station, GetParam().recognised ? "VOLMARA TQ 60LX " : "VOLMARA TQ 40");
    setUnitTimeOut(unit, unitTimeOut);
  }
};

TEST_P(AccessTest, SendsTheCommandOfTheControl) {
  const Access& access = GetParam();
  // Taken after SetUp, so that what starting the library allocates is not counted.
  const unsigned allocationsBefore = pool.allocations();

  const auto result = send(unit, access.request);

  EXPECT_STATUS(access.status, result.status);
  EXPECT_EQ(result.information, NT_SUCCESS(access.status) ? 12u : 0u);
  EXPECT_EQ(result.systemBuffer, access.request.record) << "the request record changed";
  // A refused control on an element in range still costs one allocation; only the rows with
  // another withoutMemory status expect none.
  EXPECT_EQ(pool.allocations() - allocationsBefore, access.withoutMemory == noMemory ? 1u : 0u);
  if (access.cdb.empty()) {
    EXPECT_TRUE(device.commands().empty()) << "sent although refused";
    return;
  }
  expectOnlyCommand(device, access.cdb, access.timeout);
}

// Runs the same rows without memory. A row that reaches the allocation now fails there, even one
// that succeeds otherwise, while a row refused earlier keeps its own status. Neither kind sends a
// command.
TEST_P(AccessTest, ShortageOfMemoryComesAfterTheRangeTestOnly) {
  const Access& access = GetParam();
  // Set only after SetUp has started the library, so the request is the first to meet the
  // shortage.
  pool.failPoolType(NonPagedPool);

  const auto result = send(unit, access.request);

  pool.clearFaults();
  EXPECT_EQ(result.status, access.withoutMemory);
  EXPECT_EQ(result.information, 0u);
  EXPECT_TRUE(device.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, AccessTest, ::testing::ValuesIn(accesses), caseName<Access>);

using AccessFailureTest = UnitFixture;

// The status has warning severity, for which NT_SUCCESS is false, so the information stays 0
// although the command reached the device. The single command shows that it is not sent again.
TEST_F(AccessFailureTest, WarningFromTheSendIsReturnedWithoutReportingTheRecord) {
  startLibrary(station);
  device.on(opcode::kPreventAllowMediumRemoval, checkCondition(0x2, 0x04, 0x83));  // the door is open

  const auto result = send(unit, setAccess(ieport(0), LOCK_ELEMENT));

  EXPECT_STATUS(STATUS_DEVICE_DOOR_OPEN, result.status);
  EXPECT_EQ(result.information, 0u);
  EXPECT_EQ(device.commands().size(), 1u);
}

}  // namespace
}  // namespace tq::test
