// SPDX-License-Identifier: Apache-2.0
#include <cctype>
#include <fstream>
#include <sstream>

#include "host/changer_client.h"
#include "host/status_names.h"
#include "tests/support/case_name.h"
#include "tests/support/opcodes.h"
#include "tests/support/status.h"
#include "tests/support/unit_fixture.h"

namespace tq::test {
namespace {

// ---- registration -----------------------------------------------------------

TEST(Registration, RefusesAWrongSizeOrAMissingRoutine) {
  Pool pool;
  ClassDriver driver;
  // A complete table, as registered. Each broken copy changes one field of it, so each refusal has
  // a single cause: the size gives STATUS_REVISION_MISMATCH, the missing routine
  // STATUS_INVALID_PARAMETER.
  MCD_INIT_DATA init = driver.routines();

  MCD_INIT_DATA wrongSize = init;
  wrongSize.InitDataSize = 64 + 4;
  EXPECT_STATUS(STATUS_REVISION_MISMATCH, driver.registerRoutines(wrongSize));

  MCD_INIT_DATA missing = init;
  missing.ChangerQueryVolumeTags = nullptr;
  EXPECT_STATUS(STATUS_INVALID_PARAMETER, driver.registerRoutines(missing));
  EXPECT_NE(driver.routines().ChangerQueryVolumeTags, nullptr) << "the registered table is kept";
}

// ---- units ------------------------------------------------------------------

TEST(Units, CarryAZeroFilledDataBlockAndThePerUnitTimeOut) {
  Pool pool;
  ClassDriver driver;
  ScriptedDevice device;
  Unit unit(driver, device, HostSettings{.timeOutValue = 1234});
  EXPECT_EQ(unit.driverData().size(), 172u);
  for (std::uint8_t byte : unit.driverData()) ASSERT_EQ(byte, 0);
  EXPECT_EQ(GetUnitTimeOut(unit.deviceObject()), 1234u);
  // The driver must get the block itself and not a copy: what it writes through this pointer is
  // what the tests read back from driverData().
  EXPECT_EQ(GetLibraryData(unit.deviceObject()), static_cast<void*>(unit.driverData().data()));
}

// ---- the send path ----------------------------------------------------------

class SendTest : public UnitFixture {
 protected:
  // One MODE SENSE of 24 bytes through the class driver's send.
  NTSTATUS send(ULONG length = 24) {
    // Cleared before each send, so that the status, count and sense data read afterwards come from
    // this send.
    std::memset(&srb, 0, sizeof srb);
    srb.CdbLength = 6;
    srb.Cdb[0] = opcode::kModeSense6;
    srb.TimeOutValue = 20;
    buffer.assign(length, 0);
    // FALSE is the write flag: the data comes from the device, which the first test sees as
    // Direction::In.
    return ChangerClassSendSrbSynchronous(unit.deviceObject(), &srb, buffer.data(), length, FALSE);
  }

  // Kept as a member so that the tests can read the status, transfer count and sense data after
  // the send. It holds nothing meaningful before the first send.
  SCSI_REQUEST_BLOCK srb;
  Bytes buffer;
};

TEST_F(SendTest, AFullTransferSucceeds) {
  device.on(opcode::kModeSense6, withData(Bytes(24, 0x11)));
  EXPECT_STATUS(STATUS_SUCCESS, send());
  EXPECT_EQ(srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(srb.DataTransferLength, 24u);
  EXPECT_EQ(buffer, Bytes(24, 0x11));
  ASSERT_EQ(device.commands().size(), 1u);
  EXPECT_EQ(device.commands()[0].direction, Direction::In);
  EXPECT_EQ(device.commands()[0].timeoutSeconds, 20u);
}

TEST_F(SendTest, ShortAndLongTransfersAreOverrunsWithTheTrueCount) {
  // The counts lie on both sides of the 24 bytes asked for, and too few and too many get the same
  // verdict. DataTransferLength carries the device's own count even when, as with 4096, it exceeds
  // the buffer, so it must be bounded before it serves as a length into the buffer.
  for (std::uint32_t moved : {4u, 23u, 25u, 4096u}) {
    Answer answer = withData(Bytes(24, 0x22));
    answer.bytesTransferred = moved;
    device.on(opcode::kModeSense6, answer);
    EXPECT_STATUS(STATUS_DATA_OVERRUN, send()) << moved;
    EXPECT_EQ(srb.SrbStatus, SRB_STATUS_DATA_OVERRUN) << moved;
    EXPECT_EQ(srb.DataTransferLength, moved);
  }
  EXPECT_EQ(device.commands().size(), 4u) << "an overrun is not retried";
}

TEST_F(SendTest, AFilledBufferWithMoreUnsentIsAnOverrunOfTheWholeCount) {
  device.on(opcode::kModeSense6, withOverrun(Bytes(40, 0x33)));
  EXPECT_STATUS(STATUS_DATA_OVERRUN, send());
  EXPECT_EQ(srb.SrbStatus, SRB_STATUS_DATA_OVERRUN);
  // 40 bytes were there and 24 fitted: the count is what the buffer took, unlike in the test
  // above, where the device states a count of its own.
  EXPECT_EQ(srb.DataTransferLength, 24u);
  EXPECT_EQ(buffer, Bytes(24, 0x33));
}

struct VerdictCase {
  const char* name;
  std::uint8_t senseKey, asc, ascq;
  NTSTATUS status;
  unsigned attempts;  // with the default three retries
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class SenseVerdictTest : public SendTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(SenseVerdictTest, DefaultVerdictThenTheDriversHook) {
  const VerdictCase& c = GetParam();
  // The answer stands for each attempt, so a sense code that is retried meets it on the first send
  // and on three retries, 4 attempts in all.
  device.on(opcode::kModeSense6, checkCondition(c.senseKey, c.asc, c.ascq));
  EXPECT_STATUS(c.status, send());
  EXPECT_EQ(device.commands().size(), c.attempts);
  EXPECT_NE(srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID, 0);
  EXPECT_GE(srb.SenseInfoBufferLength, 18);
  // Fixed-format sense data has the additional sense code at byte 12, within the 18 bytes checked
  // above.
  EXPECT_EQ(static_cast<const std::uint8_t*>(srb.SenseInfoBuffer)[12], c.asc);
}

// Two pairs of rows show the hook at work. NOT READY with 04h/83h becomes STATUS_DEVICE_DOOR_OPEN
// where 04h/01h stays STATUS_DEVICE_NOT_READY, and unit attention 28h/01h becomes
// STATUS_MEDIA_CHANGED where 29h/00h stays STATUS_IO_DEVICE_ERROR. The number of attempts is the
// same within each pair.
INSTANTIATE_TEST_SUITE_P(
    Table, SenseVerdictTest,
    ::testing::Values(VerdictCase{"IllegalRequest", 0x5, 0x24, 0x00, STATUS_INVALID_DEVICE_REQUEST, 1},
                      VerdictCase{"NotReady", 0x2, 0x04, 0x01, STATUS_DEVICE_NOT_READY, 1},
                      VerdictCase{"DoorOpenFromTheHook", 0x2, 0x04, 0x83, STATUS_DEVICE_DOOR_OPEN, 1},
                      VerdictCase{"HardwareError", 0x4, 0x40, 0x80, STATUS_IO_DEVICE_ERROR, 1},
                      VerdictCase{"MediumError", 0x3, 0x30, 0x00, STATUS_DEVICE_DATA_ERROR, 1},
                      VerdictCase{"PersistentUnitAttention", 0x6, 0x29, 0x00, STATUS_IO_DEVICE_ERROR, 4},
                      VerdictCase{"PersistentMediaChange", 0x6, 0x28, 0x01, STATUS_MEDIA_CHANGED, 4},
                      VerdictCase{"AbortedCommand", 0xB, 0x47, 0x00, STATUS_IO_DEVICE_ERROR, 4}),
    [](const ::testing::TestParamInfo<VerdictCase>& c) { return std::string(c.param.name); });

// ---- commands that move the robot -------------------------------------------

struct RepeatCase {
  const char* name;
  std::uint8_t opcode;
  std::uint8_t senseKey, asc, ascq;  // the answer to every attempt
  NTSTATUS status;
  unsigned attempts;  // with the default three retries
  friend void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }
};

class RobotCommandTest : public SendTest, public ::testing::WithParamInterface<RepeatCase> {
 protected:
  // A command without data of this operation code, as long as its group makes it.
  NTSTATUS sendCommand(std::uint8_t opcode) {
    std::memset(&srb, 0, sizeof srb);
    // The top three bits of an operation code name its group, and the group fixes the length: 6
    // bytes below 20h, 10 below 60h, and 12 for the higher codes used here. MOVE MEDIUM, A5h, gets
    // 12.
    srb.CdbLength = opcode < 0x20 ? 6 : opcode < 0x60 ? 10 : 12;
    srb.Cdb[0] = opcode;
    srb.TimeOutValue = 600;
    return ChangerClassSendSrbSynchronous(unit.deviceObject(), &srb, nullptr, 0, FALSE);
  }
};

// After NO SENSE or ABORTED COMMAND the robot may have moved: a second MOVE
// MEDIUM would find the source empty, a second EXCHANGE MEDIUM would swap the
// media back. A UNIT ATTENTION is reported instead of executing the command.
TEST_P(RobotCommandTest, IsSentAgainOnlyWhenItCannotHaveRun) {
  const RepeatCase& c = GetParam();
  device.on(c.opcode, checkCondition(c.senseKey, c.asc, c.ascq));
  EXPECT_STATUS(c.status, sendCommand(c.opcode));
  EXPECT_EQ(device.commands(c.opcode).size(), c.attempts) << "times " << commandName(Bytes{c.opcode}) << " was sent";
}

// The last two rows give the answers that stop a robot command after one attempt to commands that
// move nothing, and expect 4 attempts. A rule that gave up retrying altogether would fail there.
INSTANTIATE_TEST_SUITE_P(
    Table, RobotCommandTest,
    ::testing::Values(
        RepeatCase{"MoveMediumAborted", opcode::kMoveMedium, 0xB, 0x47, 0x00, STATUS_IO_DEVICE_ERROR, 1},
        RepeatCase{"MoveMediumWithoutSense", opcode::kMoveMedium, 0x0, 0x00, 0x00, STATUS_IO_DEVICE_ERROR, 1},
        RepeatCase{"ExchangeMediumAborted", opcode::kExchangeMedium, 0xB, 0x00, 0x00, STATUS_IO_DEVICE_ERROR, 1},
        RepeatCase{"PositionToElementAborted", opcode::kPositionToElement, 0xB, 0x00, 0x00, STATUS_IO_DEVICE_ERROR, 1},
        RepeatCase{"InitializeElementStatusAborted", opcode::kInitializeElementStatus, 0xB, 0x00, 0x00,
                   STATUS_IO_DEVICE_ERROR, 1},
        RepeatCase{"InitializeWithRangeWithoutSense", opcode::kInitializeElementStatusWithRange, 0x0, 0x00, 0x00,
                   STATUS_IO_DEVICE_ERROR, 1},
        RepeatCase{"OpenCloseImportExportAborted", opcode::kOpenCloseImportExport, 0xB, 0x00, 0x00,
                   STATUS_IO_DEVICE_ERROR, 1},
        RepeatCase{"SelfTestAborted", opcode::kSendDiagnostic, 0xB, 0x00, 0x00, STATUS_IO_DEVICE_ERROR, 1},
        RepeatCase{"MoveMediumUnitAttention", opcode::kMoveMedium, 0x6, 0x29, 0x00, STATUS_IO_DEVICE_ERROR, 4},
        RepeatCase{"MoveMediumMediaChanged", opcode::kMoveMedium, 0x6, 0x28, 0x01, STATUS_MEDIA_CHANGED, 4},
        // Commands that move nothing are sent again.
        RepeatCase{"ReadElementStatusAborted", opcode::kReadElementStatus, 0xB, 0x47, 0x00, STATUS_IO_DEVICE_ERROR, 4},
        RepeatCase{"TestUnitReadyWithoutSense", opcode::kTestUnitReady, 0x0, 0x00, 0x00, STATUS_IO_DEVICE_ERROR, 4}),
    caseName<RepeatCase>);

TEST_F(RobotCommandTest, RunsAfterTheUnitAttentionItMet) {
  // Answers queued with then() are used up before the standing one of on(), so the first MOVE
  // MEDIUM meets the unit attention and the second gets GOOD.
  device.then(opcode::kMoveMedium, checkCondition(0x6, 0x29, 0x00));
  device.on(opcode::kMoveMedium, Answer{});
  EXPECT_STATUS(STATUS_SUCCESS, sendCommand(opcode::kMoveMedium));
  EXPECT_EQ(device.commands(opcode::kMoveMedium).size(), 2u);
}

TEST_F(SendTest, AUnitAttentionIsRetriedOnce) {
  device.then(opcode::kModeSense6, checkCondition(0x6, 0x29, 0x00));
  device.on(opcode::kModeSense6, withData(Bytes(24, 0x33)));
  EXPECT_STATUS(STATUS_SUCCESS, send());
  EXPECT_EQ(device.commands().size(), 2u);
  // The block shows the last attempt alone: the success carries no autosense flag from the
  // attention before it.
  EXPECT_EQ(srb.SrbStatus, SRB_STATUS_SUCCESS);
}

// The retry hides them from the routine, not from whoever follows the library.
TEST_F(SendTest, TheUnitAttentionsAnsweredAreKeptUntilTaken) {
  scriptLibrary(device);
  // Met by the start's map read. The retry gets the page that scriptLibrary left standing, so the
  // start succeeds.
  device.then(opcode::kModeSense6, checkCondition(0x6, 0x29, 0x00));
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  device.then(opcode::kModeSense6, checkCondition(0x6, 0x28, 0x01));
  device.then(opcode::kModeSense6, checkCondition(0x6, 0x2A, 0x01));
  device.then(opcode::kModeSense6, checkCondition(0x2, 0x04, 0x01));  // not an attention
  // Takes three attempts: the two attentions are retried, and the NOT READY ends the send. The
  // list below holds the attentions and not the NOT READY.
  EXPECT_STATUS(STATUS_DEVICE_NOT_READY, send());
  const std::vector<std::pair<int, int>> expected = {{0x29, 0x00}, {0x28, 0x01}, {0x2A, 0x01}};
  std::vector<std::pair<int, int>> taken;
  for (const SenseFields& attention : unit.takeUnitAttentions()) taken.emplace_back(attention.asc, attention.ascq);
  EXPECT_EQ(taken, expected) << "the start's, then the sends', oldest first";
  EXPECT_TRUE(unit.takeUnitAttentions().empty()) << "each is taken once";
}

TEST_F(SendTest, RecoveredErrorCountsAsSuccess) {
  Answer recovered = checkCondition(0x1, 0x17, 0x01);
  // With the full count the send is no overrun, so the sense key alone decides the result.
  recovered.bytesTransferred = 24;
  device.on(opcode::kModeSense6, recovered);
  EXPECT_STATUS(STATUS_SUCCESS, send());
}

TEST_F(SendTest, TransportFailuresAreClearAndNotRetried) {
  const struct {
    TransportError error;
    NTSTATUS status;
  } cases[] = {{TransportError::Timeout, STATUS_IO_TIMEOUT},
               {TransportError::Disconnected, STATUS_DEVICE_NOT_CONNECTED},
               {TransportError::Refused, STATUS_IO_DEVICE_ERROR}};
  for (const auto& c : cases) {
    device.clearCommands();
    Answer answer;
    answer.error = c.error;
    device.on(opcode::kModeSense6, answer);
    EXPECT_STATUS(c.status, send()) << toString(c.error);
    EXPECT_EQ(device.commands().size(), 1u);
    EXPECT_EQ(srb.DataTransferLength, 0u);
  }
}

TEST_F(SendTest, ATransportThatThrowsCountsAsDisconnected) {
  struct Throwing : Transport {
    // The exception must not leave the send: it has to come back as a status, the same one that
    // TransportError::Disconnected gives.
    ScsiResult execute(const ScsiCommand&) override { throw std::runtime_error("cable pulled"); }
  } throwing;
  Unit other(driver, throwing);
  // A zeroed 6-byte CDB is a TEST UNIT READY, code 00h, so the send needs no buffer.
  SCSI_REQUEST_BLOCK block{};
  block.CdbLength = 6;
  EXPECT_STATUS(STATUS_DEVICE_NOT_CONNECTED,
                ChangerClassSendSrbSynchronous(other.deviceObject(), &block, nullptr, 0, FALSE));
}

TEST_F(SendTest, ABusyLibraryIsReportedAtOnceWithoutAWait) {
  device.on(opcode::kTestUnitReady, withStatus(scsi::status::kBusy));
  startLibrary();
  EXPECT_STATUS(STATUS_DEVICE_BUSY, call(Operation::GetStatus).status);
  EXPECT_EQ(device.commands().size(), 1u) << "BUSY is sent again only after a pause, and the bound is 0";
}

// ---- waiting for a library that is busy or becoming ready ---------------------

using std::chrono::milliseconds;
using Pauses = std::vector<milliseconds>;

// Takes no time: keeps the pauses, and can stop the program at one of them.
struct RecordingWaiter : Waiter {
  bool stopping() const override { return stopNow; }
  bool pause(WaitReason why, milliseconds length, milliseconds) override {
    pauses.push_back(length);
    reasons.push_back(why);
    // Returning false ends the wait. The pause is recorded first, so the size is at least 1 and a
    // stopAtPause of 0 does not match; with 2, the first pause returns true and the second false.
    return pauses.size() != stopAtPause;
  }
  // Called when a wait ends; an `outcome` that stays empty is how a test sees that no wait took
  // place.
  void waited(WaitReason, milliseconds total, WaitOutcome end) override {
    waitedInAll = total;
    outcome = end;
  }
  Pauses pauses;
  std::vector<WaitReason> reasons;
  std::size_t stopAtPause = 0;  // 0: never
  bool stopNow = false;
  milliseconds waitedInAll{0};
  std::optional<WaitOutcome> outcome;
};

struct WaitCase {
  const char* name;
  std::uint8_t opcode;
  Answer answer;         // the first `times` answers; GOOD after them
  unsigned times;
  milliseconds bound;
  Pauses pauses;
  NTSTATUS status;
  std::optional<WaitOutcome> outcome;  // nullopt: no wait was told
  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class WaitTest : public SendTest, public ::testing::WithParamInterface<WaitCase> {
 protected:
  // A unit of its own, whose waits the test sees and bounds.
  NTSTATUS sendWithWaits(std::uint8_t opcode, milliseconds bound) {
    // The fixture's own unit has a bound of 0 and does not wait. This one shares its driver and
    // device but has its own bound and reports to `waiter`. emplace replaces the unit of an
    // earlier call.
    waiting.emplace(driver, device, HostSettings{.waits = {.bound = bound}, .waiter = &waiter});
    std::memset(&srb, 0, sizeof srb);
    srb.CdbLength = opcode < 0x20 ? 6 : 12;
    srb.Cdb[0] = opcode;
    return ChangerClassSendSrbSynchronous(waiting->deviceObject(), &srb, nullptr, 0, FALSE);
  }

  // Declared before `waiting`, so that it is destroyed after the unit that was given its address.
  RecordingWaiter waiter;
  std::optional<Unit> waiting;
};

// Neither answer ran the command, so even a move is sent again, after pauses
// that double from 1 s to 10 s while they stay within the bound.
TEST_P(WaitTest, SendsAgainAfterGrowingPausesWithinTheBound) {
  const WaitCase& c = GetParam();
  // TheBoundCutsTheLastPause queues 100 answers, far more than the attempts its bound allows, so
  // that the GOOD standing behind them is not reached.
  for (unsigned i = 0; i < c.times; ++i) device.then(c.opcode, c.answer);
  device.on(c.opcode, Answer{});
  EXPECT_STATUS(c.status, sendWithWaits(c.opcode, c.bound));
  EXPECT_EQ(waiter.pauses, c.pauses);
  EXPECT_EQ(device.commands(c.opcode).size(), c.pauses.size() + 1) << "an attempt before each pause and one after";
  EXPECT_EQ(waiter.outcome, c.outcome);
}

constexpr auto s = [](long seconds) { return milliseconds(seconds * 1000); };

// In BusyFiveTimes the pauses double up to 8 s, and the fifth, which would be 16 s, is capped at
// 10. In TheBoundCutsTheLastPause 1 + 2 = 3 s of the 5 are spent, so the next pause of 4 s is cut
// to 2; the attempt after it fails too, and the wait ends OutOfTime.
INSTANTIATE_TEST_SUITE_P(
    Table, WaitTest,
    ::testing::Values(
        WaitCase{"BusyFiveTimes", opcode::kMoveMedium, withStatus(scsi::status::kBusy), 5, s(300),
                 {s(1), s(2), s(4), s(8), s(10)}, STATUS_SUCCESS, WaitOutcome::Answered},
        WaitCase{"BecomingReadyThreeTimes", opcode::kReadElementStatus, checkCondition(0x2, 0x04, 0x01), 3, s(300),
                 {s(1), s(2), s(4)}, STATUS_SUCCESS, WaitOutcome::Answered},
        WaitCase{"TheBoundCutsTheLastPause", opcode::kTestUnitReady, checkCondition(0x2, 0x04, 0x01), 100, s(5),
                 {s(1), s(2), s(2)}, STATUS_DEVICE_NOT_READY, WaitOutcome::OutOfTime},
        WaitCase{"NoBoundNoWait", opcode::kMoveMedium, checkCondition(0x2, 0x04, 0x01), 1, s(0), {},
                 STATUS_DEVICE_NOT_READY, std::nullopt},
        // Any other NOT READY, and a reservation another host holds, do not pass by waiting.
        WaitCase{"OtherNotReady", opcode::kMoveMedium, checkCondition(0x2, 0x04, 0x03), 1, s(300), {},
                 STATUS_DEVICE_NOT_READY, std::nullopt},
        WaitCase{"ReservationConflict", opcode::kMoveMedium, withStatus(scsi::status::kReservationConflict), 1,
                 s(300), {}, STATUS_DEVICE_BUSY, std::nullopt}),
    caseName<WaitCase>);

TEST_F(WaitTest, TheUnitAttentionAfterTheWaitIsRetriedAsEver) {
  // Four sends in all: two NOT READY answers, each followed by a pause, a unit attention sent
  // again at once, and the GOOD. The waits before it do not use up the unit attention's retry.
  device.then(opcode::kMoveMedium, checkCondition(0x2, 0x04, 0x01));
  device.then(opcode::kMoveMedium, checkCondition(0x2, 0x04, 0x01));
  device.then(opcode::kMoveMedium, checkCondition(0x6, 0x28, 0x00));
  device.on(opcode::kMoveMedium, Answer{});
  EXPECT_STATUS(STATUS_SUCCESS, sendWithWaits(opcode::kMoveMedium, s(300)));
  EXPECT_EQ(waiter.pauses, (Pauses{s(1), s(2)})) << "no pause before the unit attention's retry";
  EXPECT_EQ(device.commands(opcode::kMoveMedium).size(), 4u);
}

TEST_F(WaitTest, AStopEndsTheWaitAndSendsNothingMore) {
  device.on(opcode::kMoveMedium, checkCondition(0x2, 0x04, 0x01));
  // The first send is followed by a whole pause of 1 s, the second by one of 2 s that is cut
  // short. There is no third send, and the status is that of the last answer rather than
  // STATUS_CANCELLED.
  waiter.stopAtPause = 2;
  EXPECT_STATUS(STATUS_DEVICE_NOT_READY, sendWithWaits(opcode::kMoveMedium, s(300)));
  EXPECT_EQ(device.commands(opcode::kMoveMedium).size(), 2u);
  EXPECT_EQ(waiter.outcome, WaitOutcome::Stopped);
  EXPECT_EQ(waiter.waitedInAll, s(1)) << "the pause that was cut short does not count";

  device.clearCommands();
  // The program is now stopping before the first attempt. With no answer to report, the result is
  // STATUS_CANCELLED.
  waiter.stopNow = true;
  EXPECT_STATUS(STATUS_CANCELLED, sendWithWaits(opcode::kMoveMedium, s(300)));
  EXPECT_TRUE(device.commands().empty()) << "a program that is stopping sends nothing";
}

// A path that failed with the command outstanding: it may have reached the
// library and run, so only a command that moves nothing is sent again.
TEST_F(RobotCommandTest, IsNotSentAgainAfterThePathDroppedUnderIt) {
  const struct {
    std::uint8_t opcode;
    std::size_t sent;
  } cases[] = {{opcode::kMoveMedium, 1}, {opcode::kExchangeMedium, 1}, {opcode::kReadElementStatus, 4}};
  for (const auto& c : cases) {
    device.on(c.opcode, noAnswer(TransportError::Dropped));
    EXPECT_STATUS(STATUS_DEVICE_NOT_CONNECTED, sendCommand(c.opcode));
    EXPECT_EQ(device.commands(c.opcode).size(), c.sent) << "times " << commandName(Bytes{c.opcode}) << " was sent";
  }
}

TEST_F(SendTest, AnAnswerTheProgramStoppedWaitingForIsCancelled) {
  // A dropped path lets a command that moves nothing be sent again; an interrupted one does not.
  // MODE SENSE goes out once, and its block is marked aborted.
  device.on(opcode::kModeSense6, noAnswer(TransportError::Interrupted));
  EXPECT_STATUS(STATUS_CANCELLED, send());
  EXPECT_EQ(srb.SrbStatus, SRB_STATUS_ABORTED);
  EXPECT_EQ(device.commands().size(), 1u);
}

// ---- the class driver's own verdict, without the driver's hook ----------------

// The verdict on sense data before the driver's ChangerError, which the tests
// above see refined: one row per row of docs/host.md's table of it.
struct DefaultCase {
  // Has to match the cell in docs/host.md character for character, backticks aside. Its letters
  // and digits also make the test's name, so two rows must differ in those.
  const char* row;  // the table's first cell
  std::uint8_t senseKey;
  scsi::AdditionalSense code;
  NTSTATUS status;
  unsigned robotSends;  // a MOVE MEDIUM answered so every time
  unsigned otherSends;  // a TEST UNIT READY answered so every time
  friend void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.row; }
};

// With the default three retries, and a bound of 3 s on the pauses: 1 s and 2 s.
constexpr unsigned kOnce = 1, kRetried = 4, kAfterPauses = 3;

namespace sense_key = scsi::sense_key;
namespace asc = scsi::asc;

// The rows keep the order of the documented table, because the doc test compares whole lists.
// Without the driver's hook the door-open code gives plain STATUS_DEVICE_NOT_READY. kAfterPauses
// is 3 sends: the first, one after 1 s, and one after 2 s more, when the bound of 3 s is used up.
const DefaultCase defaultCases[] = {
    {"0h NO SENSE", sense_key::kNoSense, asc::kNoAdditionalSense, STATUS_IO_DEVICE_ERROR, kOnce, kRetried},
    // The command completed: a move made again would find its source empty.
    {"1h RECOVERED ERROR", sense_key::kRecoveredError, {0x17, 0x01}, STATUS_SUCCESS, kOnce, kOnce},
    {"2h NOT READY, 04h/01h (becoming ready)", sense_key::kNotReady, asc::kBecomingReady, STATUS_DEVICE_NOT_READY,
     kAfterPauses, kAfterPauses},
    {"2h NOT READY, any other", sense_key::kNotReady, asc::kNotReadyDoorOpen, STATUS_DEVICE_NOT_READY, kOnce, kOnce},
    {"3h MEDIUM ERROR", sense_key::kMediumError, {0x30, 0x00}, STATUS_DEVICE_DATA_ERROR, kOnce, kOnce},
    {"4h HARDWARE ERROR", sense_key::kHardwareError, asc::kDiagnosticFailure, STATUS_IO_DEVICE_ERROR, kOnce, kOnce},
    {"5h ILLEGAL REQUEST", sense_key::kIllegalRequest, asc::kUnloadTapeFailure, STATUS_INVALID_DEVICE_REQUEST, kOnce,
     kOnce},
    {"6h UNIT ATTENTION", sense_key::kUnitAttention, asc::kNotReadyToReadyChange, STATUS_IO_DEVICE_ERROR, kRetried,
     kRetried},
    {"7h DATA PROTECT", sense_key::kDataProtect, {0x27, 0x00}, STATUS_MEDIA_WRITE_PROTECTED, kOnce, kOnce},
    {"Bh ABORTED COMMAND", sense_key::kAbortedCommand, {0x47, 0x00}, STATUS_IO_DEVICE_ERROR, kOnce, kRetried},
    {"any other", 0xE, {0x1D, 0x00}, STATUS_IO_DEVICE_ERROR, kOnce, kOnce},  // MISCOMPARE
};

// The hook of a driver that refines nothing.
VOID NTAPI leavesTheVerdict(PDEVICE_OBJECT, PSCSI_REQUEST_BLOCK, NTSTATUS*, BOOLEAN*) {}

class DefaultVerdictTest : public ::testing::TestWithParam<DefaultCase> {
 protected:
  void SetUp() override {
    // The hook is replaced by one that does nothing and not by null, since registration refuses a
    // table with a missing routine. The table is registered before the unit is built, so the
    // unit's sends meet the new hook from the first one on.
    MCD_INIT_DATA routines = driver.routines();
    routines.ChangerError = leavesTheVerdict;
    ASSERT_STATUS(STATUS_SUCCESS, driver.registerRoutines(routines));
    unit.emplace(driver, device, HostSettings{.waits = {.bound = std::chrono::seconds(3)}, .waiter = &waiter});
  }

  // A command without data, answered with the case's sense every time.
  NTSTATUS send(std::uint8_t opcode) {
    device.on(opcode, checkCondition(GetParam().senseKey, GetParam().code.asc, GetParam().code.ascq));
    SCSI_REQUEST_BLOCK srb{};
    srb.CdbLength = opcode < 0x20 ? 6 : 12;
    srb.Cdb[0] = opcode;
    return ChangerClassSendSrbSynchronous(unit->deviceObject(), &srb, nullptr, 0, FALSE);
  }

  Pool pool;
  ClassDriver driver;
  ScriptedDevice device;
  RecordingWaiter waiter;
  // Optional, because it is built only after SetUp has registered the table; last, so that it is
  // destroyed before the waiter, device and driver it was given.
  std::optional<Unit> unit;
};

TEST_P(DefaultVerdictTest, SendsARobotCommandAndAnotherAsTheTableSays) {
  const DefaultCase& c = GetParam();
  EXPECT_STATUS(c.status, send(opcode::kMoveMedium));
  EXPECT_EQ(device.commands(opcode::kMoveMedium).size(), c.robotSends) << "times MOVE MEDIUM was sent";
  // The second command has retries and a bound of its own: in the becoming-ready row it is sent 3
  // times again, although the first command has used up its 3 s.
  EXPECT_STATUS(c.status, send(opcode::kTestUnitReady));
  EXPECT_EQ(device.commands(opcode::kTestUnitReady).size(), c.otherSends) << "times TEST UNIT READY was sent";
}

TEST_P(DefaultVerdictTest, IsTheVerdictTheClassDriverGives) {
  const DefaultCase& c = GetParam();
  const Bytes sense = fixedSense(c.senseKey, c.code.asc, c.code.ascq);
  for (const auto& [opcode, sends] : {std::pair{opcode::kMoveMedium, c.robotSends},
                                      std::pair{opcode::kTestUnitReady, c.otherSends}}) {
    // Asks for the verdict directly, without a unit or a wait. Six bytes stand in for both
    // commands, whose expected verdicts differ by operation code.
    const SenseVerdict verdict = defaultSenseVerdict(Bytes{opcode, 0, 0, 0, 0, 0}, sense);
    EXPECT_STATUS(c.status, verdict.status) << commandName(Bytes{opcode});
    EXPECT_EQ(verdict.retry, sends > 1) << commandName(Bytes{opcode});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DefaultVerdictTest, ::testing::ValuesIn(defaultCases),
                         [](const ::testing::TestParamInfo<DefaultCase>& c) {
                           // GoogleTest takes letters, digits and underscores in a parameter's
                           // name, so "0h NO SENSE" becomes "0hNOSENSE".
                           std::string name;
                           for (char ch : std::string(c.param.row)) {
                             // std::isalnum is undefined for negative values other than EOF, which
                             // a plain char can hold; hence the cast.
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

// What the retried column of docs/host.md's table says of a row's sends.
std::string retriedText(const DefaultCase& c) {
  if (c.robotSends == kAfterPauses) return "after a pause (below)";
  if (c.robotSends == kRetried) return "yes";
  // ABORTED COMMAND, with 1 robot send and 4 others, gets the longer text here. A row sent once
  // for both commands gets an empty cell.
  return c.otherSends == kRetried ? "yes, but not a robot command" : "";
}

// The rows of the table under the heading-like line that introduces it.
std::vector<std::vector<std::string>> docTable(const std::string& introduction) {
  std::ifstream doc(TQ_HOST_DOC);
  std::vector<std::vector<std::string>> rows;
  bool found = false;
  for (std::string line; std::getline(doc, line);) {
    if (line == introduction) found = true;
    // Lines between the introduction and the table are skipped while `rows` is empty. Once it has
    // rows, the first line without a leading bar ends the table, which keeps later tables out. A
    // file that cannot be opened, or lacks the introduction, gives an empty list.
    if (!found || !line.starts_with("|")) {
      if (!rows.empty()) break;
      continue;
    }
    std::vector<std::string> cells;
    // The leading bar is dropped, or each row would begin with an empty cell. The closing bar adds
    // no cell, since getline finds nothing after it.
    std::stringstream cellsOf(line.substr(1));
    for (std::string cell; std::getline(cellsOf, cell, '|');) {
      // In a cell of blanks nothing is found, so npos erases it whole; the next line then computes
      // npos + 1 = 0 and erases nothing more. The result is the empty string that retriedText
      // gives for a row that is not retried.
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      std::erase(cell, '`');
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(DefaultVerdictDoc, TheTableOfDocsHostMdIsTheTestsTable) {
  auto rows = docTable("The class driver's own verdict on sense data, before the driver's hook:");
  // Has to be an ASSERT: the next line steps over two rows, which is undefined on a shorter list.
  ASSERT_GE(rows.size(), 2u) << "no table found in " << TQ_HOST_DOC;
  rows.erase(rows.begin(), rows.begin() + 2);  // the heading and its rule
  for (auto& row : rows) {
    // A cell without a space is kept whole, because find gives npos and substr then runs to the
    // end.
    if (row.size() > 1) row[1] = row[1].substr(0, row[1].find(' '));  // the status without its comment
  }
  std::vector<std::vector<std::string>> expected;
  for (const DefaultCase& c : defaultCases) expected.push_back({c.row, statusName(c.status), retriedText(c)});
  EXPECT_EQ(rows, expected);
}

// ---- the typed API ----------------------------------------------------------

TEST(ChangerApi, StartsTheUnitAndAnswersThroughTheRoutines) {
  ScriptedDevice device;
  scriptLibrary(device);
  Changer changer(device);
  ASSERT_STATUS(STATUS_SUCCESS, changer.startStatus());
  const auto product = changer.getProductData();
  ASSERT_TRUE(product.ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(product.value.ProductId), 13), "VOLMARA TQ 60");
  EXPECT_STATUS(STATUS_SUCCESS, changer.getStatus());
  // The driver refuses these two itself: their records got past the class driver's checks.
  EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, changer.queryVolumeTags().status);
  EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, changer.reinitializeUnit());
  const auto selfTest = changer.performDiagnostics();
  EXPECT_STATUS(STATUS_SUCCESS, selfTest.status);
  // Each allocation has been given back by now, those of the two refused requests included.
  EXPECT_EQ(changer.pool().outstanding(), 0u);
}

// ---- what a start did not manage --------------------------------------------

struct StartCase {
  const char* name;
  std::uint8_t opcode;
  std::vector<Answer> answers;  // one-shot answers to the first commands of that code
  // The failed command the start reports, if any: its code and its verdict.
  std::optional<std::pair<std::uint8_t, NTSTATUS>> failed;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

Answer transportError(TransportError error) {
  Answer answer;
  answer.error = error;
  return answer;
}

// A queued answer spoils one command and scriptLibrary's answers serve the rest, so a row has at
// most one failure. For kInquiry the spoiled command is the standard INQUIRY, which is sent first.
// The 36 of 96 bytes in short_inquiry make an overrun, which counts as a success for an INQUIRY.
const StartCase startCases[] = {
    {"clean", opcode::kModeSense6, {}, std::nullopt},
    {"map_read_refused_by_the_transport", opcode::kModeSense6, {transportError(TransportError::Refused)},
     std::pair{opcode::kModeSense6, STATUS_IO_DEVICE_ERROR}},
    {"map_read_timed_out", opcode::kModeSense6, {transportError(TransportError::Timeout)},
     std::pair{opcode::kModeSense6, STATUS_IO_TIMEOUT}},
    {"inquiry_refused_by_the_library", opcode::kInquiry, {checkCondition(0x5, 0x24, 0x00)},
     std::pair{opcode::kInquiry, STATUS_INVALID_DEVICE_REQUEST}},
    {"map_read_not_ready", opcode::kModeSense6, {checkCondition(0x2, 0x04, 0x01)},
     std::pair{opcode::kModeSense6, STATUS_DEVICE_NOT_READY}},
    // What the class driver retries or forgives is no failure of the start.
    {"unit_attention_then_answered", opcode::kModeSense6, {checkCondition(0x6, 0x29, 0x00)}, std::nullopt},
    {"recovered_error", opcode::kInquiry, {checkCondition(0x1, 0x00, 0x00)}, std::nullopt},
    {"short_inquiry", opcode::kInquiry, {withData(Bytes(36, 0x20))},
     std::nullopt},
};

class StartFailures : public UnitFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFailures, AreKeptWhileTheStartItselfSucceeds) {
  scriptLibrary(device);
  for (const Answer& answer : GetParam().answers) device.then(GetParam().opcode, answer);
  ASSERT_STATUS(STATUS_SUCCESS, unit.start()) << "the driver starts the unit whatever its commands answer";
  const auto& failures = unit.startFailures();
  if (!GetParam().failed) {
    EXPECT_TRUE(failures.empty()) << failures.size() << " failure(s), the first of command "
                                  << int{failures.empty() ? 0 : failures.front().cdb.at(0)};
    return;
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].cdb.at(0), GetParam().failed->first);
  EXPECT_STATUS(GetParam().failed->second, failures[0].status);
  // The rows that expect a failure have an answer, so back() is valid here. A failure keeps the
  // device's own answer beside the status, so that its transport error or sense data can still be
  // read.
  const Answer& answer = GetParam().answers.back();
  EXPECT_EQ(failures[0].answer.error, answer.error);
  EXPECT_EQ(failures[0].answer.sense, answer.sense);
}

INSTANTIATE_TEST_SUITE_P(Table, StartFailures, ::testing::ValuesIn(startCases),
                         [](const ::testing::TestParamInfo<StartCase>& c) { return std::string(c.param.name); });

TEST_F(StartFailures, OnlyTheLastStartCountsAndLaterRequestsDoNot) {
  scriptLibrary(device);
  // Used up by the first start, so the second meets nothing but the answers of scriptLibrary.
  device.then(opcode::kModeSense6, transportError(TransportError::Refused));
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  EXPECT_EQ(unit.startFailures().size(), 1u);
  ASSERT_STATUS(STATUS_SUCCESS, unit.start());
  EXPECT_TRUE(unit.startFailures().empty()) << "a start that went well forgets the one before";
  device.on(opcode::kTestUnitReady, transportError(TransportError::Disconnected));
  // The failed request returns its status to its caller; the list is left to the commands of a
  // start.
  EXPECT_STATUS(STATUS_DEVICE_NOT_CONNECTED, call(Operation::GetStatus).status);
  EXPECT_TRUE(unit.startFailures().empty());
}

TEST(CommandNames, NameTheCommandAndItsPage) {
  // 5Fh masked with 3Fh is 1Fh. A page with no name here, such as 83h, gives its number alone, and
  // an unknown operation code gives its value in hex.
  const std::pair<Bytes, const char*> cases[] = {
      {{opcode::kModeSense6, 0x08, 0x1D, 0, 0x18, 0}, "MODE SENSE of page 1Dh (element address assignment)"},
      // The page control bits are masked.
      {{opcode::kModeSense6, 0x08, 0x5F, 0, 0x18, 0}, "MODE SENSE of page 1Fh (device capabilities)"},
      {{opcode::kInquiry, 0x00, 0x00, 0, 0x60, 0}, "INQUIRY"},
      {{opcode::kInquiry, 0x01, 0x80, 0, 0x24, 0}, "INQUIRY of page 80h (unit serial number)"},
      {{opcode::kInquiry, 0x01, 0x83, 0, 0x24, 0}, "INQUIRY of page 83h"},
      {{opcode::kMoveMedium, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "MOVE MEDIUM"},
      {{0xEE}, "command EEh"},
      {{opcode::kModeSense6}, "MODE SENSE"},  // too short to name a page
      {{}, "an empty command"},
  };
  for (const auto& [cdb, name] : cases) EXPECT_EQ(commandName(cdb), name);
}

}  // namespace
}  // namespace tq::test
