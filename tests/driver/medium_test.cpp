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

// Checks how move, exchange and position requests are validated, translated into element addresses
// and sent. The fixture starts a library of a given shape, requests go through send(), and the
// device's log, the pool's counters and the returned record show what happened. One table lists
// requests with their exact command bytes, another lists requests with the status of the first
// check that stops them. The remaining tests cover the direction flag, device errors, and an
// address map that is stale or was never read.
constexpr ULONG unitTimeOut = 321;
const char* const recognisedModel = "VOLMARA TQ 60LX ";
// The exchange row that uses this product expects an ordinary exchange command, so the model does
// not decide whether an exchange is sent.
const char* const otherModel = "VOLMARA TQ 40";

// Transport at 0Ah, 24 slots from 1000h, 2 import/export elements from 10h, 2 drives from 100h.
const LibraryShape robot{.transportFirst = 0x0A, .transportCount = 1, .slotFirst = 0x1000, .slotCount = 24,
                         .ieFirst = 0x10, .ieCount = 2, .driveFirst = 0x100, .driveCount = 2};

// Slots near the top of the address space, so that addresses wrap.
const LibraryShape wrapping{.transportFirst = 0x0A, .slotFirst = 0xFFF0, .slotCount = 0x40};

class MediumTest : public UnitFixture {
 protected:
  // The time-out is set after the start, to a value that differs from the 200 seconds expected for
  // a position. A command that took the wrong one of the two would therefore fail its row.
  void start(const LibraryShape& shape = robot, const char* product = recognisedModel) {
    startLibrary(shape, product);
    setUnitTimeOut(unit, unitTimeOut);
  }
  void SetUp() override { start(); }
};

// ---- the commands ------------------------------------------------------------------

struct Sent {
  const char* name;
  Request request;
  Bytes cdb;
  std::uint32_t timeout;
  // The size of the request record, reported although no data moves. An element takes 8 bytes: a
  // move has three and a flip byte, padded to 28; an exchange has four and two flip bytes, padded
  // to 36; a position has two and a flip byte, padded to 20.
  ULONG information;
  // Rows that leave out the last two fields run on the robot library with the recognised model.
  LibraryShape shape = robot;
  const char* product = recognisedModel;
  friend void PrintTo(const Sent& sent, std::ostream* os) { *os << sent.name; }
};

// Each address is the type's first address plus the low 16 bits of the number, again cut to 16
// bits. In robot, slot(3) is 1003h and drive(1) is 0101h; slot(0x10003) is also taken as 3, so it
// passes the limit of 24 slots. In wrapping, slot(0x20) is FFF0h + 20h = 10010h, sent as 0010h.
// The transport's type is ignored: slot(0) in that place still gives 0Ah. For an exchange, byte 10
// holds the first flip in bit 0 and the second in bit 1, so FEh and 03h give 02h.
const Sent sentCommands[] = {
    {"MoveSlotToDrive", move(slot(3), drive(1)),
     {opcode::kMoveMedium, 0x00, 0x00, 0x0A, 0x10, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, unitTimeOut, 28},
    {"MoveTakesTheLow16BitsOfEveryNumber", move(slot(0x10003), drive(0x20001), FALSE, transport(0x30000)),
     {opcode::kMoveMedium, 0x00, 0x00, 0x0A, 0x10, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, unitTimeOut, 28},
    {"MoveTransportGivenAsSlotIsTheRobot", move(slot(0), ieport(1), FALSE, slot(0)),
     {opcode::kMoveMedium, 0x00, 0x00, 0x0A, 0x10, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00}, unitTimeOut, 28},
    {"MoveTransportOfUnknownTypeIsTheRobot", move(slot(0), ieport(1), FALSE, typed(0x99, 0)),
     {opcode::kMoveMedium, 0x00, 0x00, 0x0A, 0x10, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00}, unitTimeOut, 28},
    {"MoveAddressesWrapAt16Bits", move(slot(0x20), slot(0x0F)),
     {opcode::kMoveMedium, 0x00, 0x00, 0x0A, 0x00, 0x10, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, unitTimeOut, 28,
     wrapping},
    {"ExchangeWithoutFlips", exchange(slot(0), drive(0), ieport(1)),
     {opcode::kExchangeMedium, 0x00, 0x00, 0x0A, 0x10, 0x00, 0x01, 0x00, 0x00, 0x11, 0x00, 0x00}, unitTimeOut, 36},
    {"ExchangeBothFlips", exchange(slot(0), drive(0), ieport(1), TRUE, TRUE),
     {opcode::kExchangeMedium, 0x00, 0x00, 0x0A, 0x10, 0x00, 0x01, 0x00, 0x00, 0x11, 0x03, 0x00}, unitTimeOut, 36},
    {"ExchangeFirstFlip", exchange(slot(0), drive(0), ieport(1), TRUE, FALSE),
     {opcode::kExchangeMedium, 0x00, 0x00, 0x0A, 0x10, 0x00, 0x01, 0x00, 0x00, 0x11, 0x01, 0x00}, unitTimeOut, 36},
    {"ExchangeSecondFlip", exchange(slot(0), drive(0), ieport(1), FALSE, TRUE),
     {opcode::kExchangeMedium, 0x00, 0x00, 0x0A, 0x10, 0x00, 0x01, 0x00, 0x00, 0x11, 0x02, 0x00}, unitTimeOut, 36},
    {"ExchangeTakesTheLowBitOfEachFlip", exchange(slot(0), drive(0), ieport(1), 0xFE, 0x03),
     {opcode::kExchangeMedium, 0x00, 0x00, 0x0A, 0x10, 0x00, 0x01, 0x00, 0x00, 0x11, 0x02, 0x00}, unitTimeOut, 36},
    {"ExchangeAddressesWrapAt16Bits", exchange(slot(0x10), slot(0x11), slot(0x3F)),
     {opcode::kExchangeMedium, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2F, 0x00, 0x00}, unitTimeOut, 36,
     wrapping},
    {"ExchangeOnAnotherModel", exchange(slot(23), slot(0), drive(1)),
     {opcode::kExchangeMedium, 0x00, 0x00, 0x0A, 0x10, 0x17, 0x10, 0x00, 0x01, 0x01, 0x00, 0x00}, unitTimeOut, 36,
     robot, otherModel},
    {"PositionToDrive", position(drive(1)),
     {opcode::kPositionToElement, 0x00, 0x00, 0x0A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, 200, 20},
    {"PositionTakesTheLow16BitsOfEveryNumber", position(ieport(0x10001), FALSE, transport(0x10000)),
     {opcode::kPositionToElement, 0x00, 0x00, 0x0A, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00}, 200, 20},
};

class MediumCommandTest : public MediumTest, public ::testing::WithParamInterface<Sent> {
 protected:
  // Replaces the default start, because the shape and product of the row must be in place when the
  // library is first started.
  void SetUp() override { start(GetParam().shape, GetParam().product); }
};

TEST_P(MediumCommandTest, SendsOneCommandWithoutDataAndReportsTheRecordSize) {
  const Sent& sent = GetParam();

  const auto result = send(unit, sent.request);

  ASSERT_STATUS(STATUS_SUCCESS, result.status);
  EXPECT_EQ(result.information, sent.information);
  // The request and the reply share one buffer, so an unchanged record shows that nothing was
  // written into it.
  EXPECT_EQ(result.systemBuffer, sent.request.record) << "the request record changed";
  expectOnlyCommand(device, sent.cdb, sent.timeout);
}

INSTANTIATE_TEST_SUITE_P(Requests, MediumCommandTest, ::testing::ValuesIn(sentCommands), caseName<Sent>);

// None of these commands moves data: their direction shows only in what the class driver is handed.
TEST_F(MediumTest, OnlyAPositionGoesAsAWrite) {
  const struct {
    Request request;
    // The flag expected from the class driver's side. It is true for a position alone, although a
    // position carries no data either.
    bool write;
  } sends[] = {{move(slot(3), drive(1)), false},
               {exchange(slot(0), drive(0), ieport(1)), false},
               {setAccess(ieport(0), LOCK_ELEMENT), false},
               {setAccess(ieport(0), EXTEND_IEPORT), false},
               {position(drive(1)), true}};
  for (const auto& sent : sends) {
    SCOPED_TRACE(toString(sent.request.operation));
    ASSERT_STATUS(STATUS_SUCCESS, send(unit, sent.request).status);
    EXPECT_EQ(unit.lastWriteToDevice(), sent.write);
  }
}

// ---- the exits, in order --------------------------------------------------------

struct Exit {
  const char* name;
  Request request;
  // Also selects the expectations: a success row must send one command, any other row must send
  // and allocate nothing.
  NTSTATUS status;
  friend void PrintTo(const Exit& exit, std::ostream* os) { *os << exit.name; }
};

// Ranges of the robot library: 1 transport, 24 slots, 2 import/export elements, 2 drives.
const Exit exits[] = {
    {"MoveTransportOutOfRangeBeforeFlip", move(slot(0), drive(0), TRUE, transport(1)),
     STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"MoveSourceOutOfRangeBeforeFlip", move(slot(24), drive(0), TRUE), STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"MoveDestinationOutOfRangeBeforeFlip", move(slot(0), drive(2), TRUE), STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"MoveFlip", move(slot(0), drive(0), TRUE), STATUS_INVALID_PARAMETER},
    {"MoveFlipAnyNonzeroByte", move(slot(0), drive(0), 0x80), STATUS_INVALID_PARAMETER},
    {"MoveSourceAllElements", move(typed(AllElements, 0), drive(0)), STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"MoveSourceDoor", move(typed(ChangerDoor, 0), drive(0)), STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"MoveDestinationKeypad", move(slot(0), typed(ChangerKeypad, 0)), STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"MoveSourceUnknownType", move(typed(7, 0), drive(0)), STATUS_INVALID_PARAMETER},
    {"MoveDestinationUnknownType", move(slot(0), typed(0xFFFFFFFF, 0)), STATUS_INVALID_PARAMETER},
    {"MoveEarlierOutOfRangeBeforeUnknownType", move(slot(24), typed(7, 0)), STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"MoveUnknownTypeBeforeLaterOutOfRange", move(typed(8, 0), drive(5)), STATUS_INVALID_PARAMETER},
    {"MoveInRange", move(slot(23), drive(1)), STATUS_SUCCESS},
    {"ExchangeTransportOutOfRange", exchange(slot(0), drive(0), ieport(0), FALSE, FALSE, transport(1)),
     STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"ExchangeSecondDestinationOutOfRange", exchange(slot(0), drive(0), ieport(2), TRUE, TRUE),
     STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"ExchangeFirstDestinationUnknownType", exchange(slot(0), typed(7, 0), ieport(5)), STATUS_INVALID_PARAMETER},
    {"ExchangeSecondDestinationUnknownTypeAfterSourceOutOfRange", exchange(slot(99), drive(0), typed(7, 0)),
     STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"ExchangeFlipsAccepted", exchange(slot(0), drive(0), ieport(1), TRUE, TRUE), STATUS_SUCCESS},
    {"PositionTransportOutOfRangeBeforeFlip", position(slot(0), TRUE, transport(1)), STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"PositionDestinationOutOfRangeBeforeFlip", position(slot(24), TRUE), STATUS_ILLEGAL_ELEMENT_ADDRESS},
    {"PositionFlip", position(slot(0), TRUE), STATUS_INVALID_PARAMETER},
    {"PositionDestinationUnknownType", position(typed(7, 0)), STATUS_INVALID_PARAMETER},
    {"PositionInRange", position(slot(23)), STATUS_SUCCESS},
};

class MediumExitTest : public MediumTest, public ::testing::WithParamInterface<Exit> {};

// Elements are checked in the order transport, source, destinations, and each is finished before
// the next is looked at. So slot(24) followed by type 7 gives the address error, while type 8
// followed by drive(5) gives the invalid parameter. Known types that cannot take part, such as a
// door, count as an address out of range. The flip of a move or position is tested last, and any
// nonzero byte is refused; an exchange accepts its flips.
TEST_P(MediumExitTest, FirstExitThatAppliesDecides) {
  const Exit& exit = GetParam();
  // Starting the library may already have allocated, so the counter is compared with this value
  // and not with zero.
  const unsigned allocationsBefore = pool.allocations();

  const auto result = send(unit, exit.request);

  EXPECT_STATUS(exit.status, result.status);
  EXPECT_EQ(result.systemBuffer, exit.request.record) << "the request record changed";
  if (NT_SUCCESS(exit.status)) {
    EXPECT_EQ(device.commands().size(), 1u);
    return;
  }
  EXPECT_TRUE(device.commands().empty()) << "sent although refused";
  EXPECT_EQ(pool.allocations(), allocationsBefore) << "allocated before refusing";
  EXPECT_EQ(result.information, 0u);
}

// Runs the same rows with no nonpaged memory to be had. A refused request must keep its own
// status, and only a request that passed all checks may report the shortage.
TEST_P(MediumExitTest, ShortageOfMemoryComesAfterTheChecksOfTheRequest) {
  const Exit& exit = GetParam();
  pool.failPoolType(NonPagedPool);

  const auto result = send(unit, exit.request);

  // Ends the shortage before the results are examined, so that later work on the pool is not
  // affected.
  pool.clearFaults();
  EXPECT_STATUS(NT_SUCCESS(exit.status) ? STATUS_INSUFFICIENT_RESOURCES : exit.status, result.status);
  EXPECT_TRUE(device.commands().empty());
  EXPECT_EQ(result.information, 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, MediumExitTest, ::testing::ValuesIn(exits), caseName<Exit>);

TEST_F(MediumTest, FailedSendReturnsItsStatusAndReportsNothing) {
  struct Failure {
    Request request;
    // The command to be failed; it has to match the one that the request beside it produces.
    std::uint8_t opcode;
  };
  const Failure failures[] = {
      {move(drive(0), slot(0)), opcode::kMoveMedium},
      {exchange(drive(0), slot(0), slot(1)), opcode::kExchangeMedium},
      {position(drive(0)), opcode::kPositionToElement},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(toString(failure.request.operation));
    // Medium removal prevented by the drive: a status of the error hook's choosing.
    device.on(failure.opcode, checkCondition(0x5, 0x53, 0x03));

    const auto result = send(unit, failure.request);

    EXPECT_STATUS(STATUS_UNABLE_TO_UNLOAD_MEDIA, result.status);
    // Zero here, unlike a successful request, which reports the record's size.
    EXPECT_EQ(result.information, 0u);
    EXPECT_EQ(result.systemBuffer, failure.request.record);
  }
}

// ---- the map as it stands ------------------------------------------------------------

TEST_F(MediumTest, StaleMapStillTranslatesAndIsNotReadAgain) {
  // Mode parameters changed, then the retry goes through.
  device.then(opcode::kMoveMedium, checkCondition(0x6, 0x2A, 0x01));
  // The queued unit attention is used up by the first attempt, so the retry succeeds. The request
  // therefore returns success while the map is left marked as invalid, which is the state the rest
  // of the test needs.
  ASSERT_STATUS(STATUS_SUCCESS, send(unit, move(slot(3), drive(1))).status);
  ASSERT_FALSE(map().Valid);
  device.clearCommands();

  EXPECT_STATUS(STATUS_SUCCESS, send(unit, move(slot(3), drive(1))).status);
  EXPECT_STATUS(STATUS_SUCCESS, send(unit, exchange(slot(3), drive(1), ieport(1))).status);
  EXPECT_STATUS(STATUS_SUCCESS, send(unit, position(drive(1))).status);

  // Being invalid is not enough to trigger a read: the three requests send three commands and no
  // mode sense, using the addresses already held.
  EXPECT_TRUE(device.commands(opcode::kModeSense6).empty()) << "the map was read again";
  ASSERT_EQ(device.commands().size(), 3u);
  EXPECT_EQ(device.commands()[0].cdb,
            (Bytes{opcode::kMoveMedium, 0x00, 0x00, 0x0A, 0x10, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(map().Valid);
}

// Differs from a stale map in that no usable entries exist. The start succeeds although the mode
// sense fails, and afterwards even number 0 of each type is out of range, so nothing is sent.
TEST_F(MediumTest, MapThatCouldNotBeReadRefusesEveryElement) {
  device.on(opcode::kModeSense6, checkCondition(0x4, 0x40, 0x81));
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  device.clearCommands();

  // One request of each kind, all with number 0, the lowest there is, so the refusal cannot come
  // from the number being too high for a known library.
  for (const Request& request : {move(slot(0), drive(0)), exchange(slot(0), drive(0), ieport(0)), position(slot(0))}) {
    SCOPED_TRACE(toString(request.operation));
    EXPECT_STATUS(STATUS_ILLEGAL_ELEMENT_ADDRESS, send(unit, request).status);
  }
  EXPECT_TRUE(device.commands().empty());
}

}  // namespace
}  // namespace tq::test
