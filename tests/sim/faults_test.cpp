// SPDX-License-Identifier: Apache-2.0
// Injected faults: not-ready conditions, self-test failure, aborted moves,
// unit attentions, refused commands and short transfers.
#include <gtest/gtest.h>

#include <deque>

#include "sim/library.h"
#include "tests/sim/support.h"

namespace tq::sim::test {
namespace {

// Tests plant faults in a SimulatedLibrary through library.faults(), send CDBs with run, and check
// the status, sense data or transport error in the Answer, often followed by the inventory.
// Together they fix an order of precedence: a refused command comes first, then a pending unit
// attention, then a bad CDB, then a not-ready condition. Conditions last until they are cleared,
// while unit attentions, refusals and short transfers are used up by the commands that meet them.
// The order of the run calls within a test therefore matters.
struct NotReadyCase {
  Condition condition;
  AdditionalSense code;
  // GoogleTest finds this friend by argument-dependent lookup and prints the condition's name in
  // failure messages instead of raw bytes.
  friend void PrintTo(const NotReadyCase& c, std::ostream* os) { *os << info(c.condition).name; }
};

class NotReadyCondition : public ::testing::TestWithParam<NotReadyCase> {};

TEST_P(NotReadyCondition, StopsTheRobotButNotTheQuestions) {
  SimulatedLibrary library;
  library.faults().set(GetParam().condition);
  // The CDBs name elements that exist, so the injected condition is what stops them. SEND
  // DIAGNOSTIC is in the list because its self-test needs a ready device too.
  for (const Bytes& cdb : {testUnitReadyCdb(), moveCdb(0, 0x1000, 0x0100), exchangeCdb(0, 0x1000, 0x1001, 0x1000),
                           positionCdb(0, 0x1000), initializeElementStatusCdb(), initializeRangeCdb(0x1000, 2),
                           openCloseCdb(0x0010, 0), sendDiagnosticCdb()}) {
    const Answer answer = run(library, cdb);
    // The cast to int makes the opcode print as a number; a byte would be streamed as a character.
    EXPECT_EQ(answer.senseKey(), sense_key::kNotReady) << "opcode " << int{cdb[0]};
    EXPECT_EQ(answer.code(), GetParam().code) << "opcode " << int{cdb[0]};
  }
  // These commands only read or set what the library keeps in memory, so they must succeed while
  // the robot is stopped.
  EXPECT_TRUE(run(library, inquiryCdb(false, 0, 96), 96).good());
  EXPECT_TRUE(run(library, modeSenseCdb(0x1D, true, 24), 24).good());
  EXPECT_TRUE(run(library, readElementStatusCdb(0, 0, 100, 1000), 1000).good());
  EXPECT_TRUE(run(library, preventCdb(true)).good());
  // REQUEST SENSE itself ends GOOD and carries the condition as data. In fixed format the sense
  // key is in byte 2 and the additional sense code and qualifier are in bytes 12 and 13.
  const Answer sense = run(library, requestSenseCdb(), 18);
  ASSERT_TRUE(sense.good());
  EXPECT_EQ(sense.data[2], sense_key::kNotReady);
  // The extra parentheses stop the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((AdditionalSense{sense.data[12], sense.data[13]}), GetParam().code);
  EXPECT_EQ(library.inventory().find(0x1000)->medium->tag, "TQ0001") << "nothing moved";

  // Clearing the condition queues no unit attention, so the very next TEST UNIT READY is good.
  library.faults().set(GetParam().condition, false);
  EXPECT_TRUE(run(library, testUnitReadyCdb()).good());
}

INSTANTIATE_TEST_SUITE_P(Conditions, NotReadyCondition,
                         ::testing::Values(NotReadyCase{Condition::DoorOpen, {0x04, 0x83}},
                                           NotReadyCase{Condition::Offline, {0x04, 0x12}},
                                           NotReadyCase{Condition::NotConnected, {0x04, 0x8E}}));

// Conditions add up instead of replacing one another, and the sense data names just the
// highest-ranking one that is set.
TEST(NotReady, NotConnectedOutranksOfflineOutranksDoorOpen) {
  SimulatedLibrary library;
  library.faults().set(Condition::DoorOpen);
  library.faults().set(Condition::Offline);
  EXPECT_EQ(run(library, testUnitReadyCdb()).code(), asc::kNotReadyOffline);
  library.faults().set(Condition::NotConnected);
  EXPECT_EQ(run(library, testUnitReadyCdb()).code(), asc::kNotReadyNotConnected);
}

TEST(NotReady, AnInvalidCdbIsReportedBeforeReadiness) {
  SimulatedLibrary library;
  library.faults().set(Condition::DoorOpen);
  // The last byte is the CONTROL byte. The 1 in it makes the CDB invalid, and that must win over
  // the open door.
  EXPECT_EQ(run(library, {opcode::kTestUnitReady, 0, 0, 0, 0, 0x01}).senseKey(), sense_key::kIllegalRequest);
}

TEST(SelfTest, PassesFailsOnTheInjectedFaultAndOnlyWhenRun) {
  SimulatedLibrary library;
  EXPECT_TRUE(run(library, sendDiagnosticCdb()).good());
  library.faults().set(Condition::SelfTestFailure);
  // Running the self-test does not use the fault up, which is why the same command fails again
  // below.
  const Answer failed = run(library, sendDiagnosticCdb());
  EXPECT_EQ(failed.result.status, scsi::status::kCheckCondition);
  EXPECT_EQ(failed.senseKey(), sense_key::kHardwareError);
  EXPECT_EQ(failed.code(), asc::kDiagnosticFailure);
  EXPECT_EQ(run(library, sendDiagnosticCdb()).senseKey(), sense_key::kHardwareError) << "the fault lasts";
  EXPECT_TRUE(run(library, sendDiagnosticCdb(false)).good()) << "no self-test asked for";
  // SelfTestFailure shares the Condition enum with the not-ready conditions, so readiness checks
  // must not treat every set condition alike.
  EXPECT_TRUE(run(library, testUnitReadyCdb()).good()) << "a failing self-test is no readiness problem";
}

// The robot does the work, then the command's end is lost: the media are where
// a good answer would have left them, and the initiator is told ABORTED COMMAND.
TEST(AbortedMove, CarriesMovesAndExchangesOutThenAbortsThem) {
  SimulatedLibrary library;
  library.faults().set(Condition::AbortedMove);
  // Gives a printable value for an empty element, so that medium is read only when there is one.
  // The address must be that of an existing element.
  const auto tagAt = [&](std::uint16_t address) {
    const Element* element = library.inventory().find(address);
    return element->full() ? element->medium->tag : std::string("(empty)");
  };

  const Answer move = run(library, moveCdb(0, 0x1000, 0x0100));
  EXPECT_EQ(move.result.status, scsi::status::kCheckCondition);
  EXPECT_EQ(move.senseKey(), sense_key::kAbortedCommand);
  EXPECT_EQ(move.code(), asc::kNoAdditionalSense);
  EXPECT_EQ(tagAt(0x1000), "(empty)");
  EXPECT_EQ(tagAt(0x0100), "TQ0001");

  // TQ0002 goes from 1001h to 0100h, and TQ0001, displaced from there, goes to 1001h because the
  // second destination is also the source.
  EXPECT_EQ(run(library, exchangeCdb(0, 0x1001, 0x0100, 0x1001)).senseKey(), sense_key::kAbortedCommand);
  EXPECT_EQ(tagAt(0x0100), "TQ0002");
  EXPECT_EQ(tagAt(0x1001), "TQ0001");

  // The same move again is refused before the robot starts.
  const Answer again = run(library, moveCdb(0, 0x1000, 0x0101));
  // 1000h has been empty since the first move. The check on the source comes before the abort, so
  // the initiator can tell a move that was never started from one that was carried out.
  EXPECT_EQ(again.senseKey(), sense_key::kIllegalRequest);
  EXPECT_EQ(again.code(), asc::kSourceElementEmpty);
  EXPECT_TRUE(run(library, positionCdb(0, 0x1000)).good()) << "positioning moves no medium";

  library.faults().set(Condition::AbortedMove, false);
  // Takes TQ0002 back to 1000h, which is still empty.
  EXPECT_TRUE(run(library, moveCdb(0, 0x0100, 0x1000)).good());
}

TEST(UnitAttention, EachIsReportedOnceInOrderAndNotToInquiry) {
  SimulatedLibrary library;
  // The front of the deque is reported first, one entry for each command that reports it.
  library.faults().unitAttentions = {UnitAttention::PowerOn, UnitAttention::ModeParametersChanged,
                                     UnitAttention::ImportExportAccessed};
  EXPECT_TRUE(run(library, inquiryCdb(false, 0, 96), 96).good());
  const Answer first = run(library, testUnitReadyCdb());
  EXPECT_EQ(first.senseKey(), sense_key::kUnitAttention);
  EXPECT_EQ(first.code(), asc::kPowerOn);
  const Answer second = run(library, modeSenseCdb(0x1D, true, 24), 24);
  EXPECT_EQ(second.code(), asc::kModeParametersChanged);
  // The command that reports an attention is not executed, so MODE SENSE returns no data and has
  // to be sent again.
  EXPECT_EQ(second.result.bytesTransferred, 0u);
  const Answer third = run(library, moveCdb(0, 0x1000, 0x0100));
  EXPECT_EQ(third.code(), asc::kImportExportAccessed);
  EXPECT_FALSE(library.inventory().find(0x0100)->full()) << "the command was not carried out";
  EXPECT_TRUE(run(library, testUnitReadyCdb()).good());
}

TEST(UnitAttention, RequestSenseDeliversItAsData) {
  SimulatedLibrary library;
  library.faults().unitAttentions = {UnitAttention::NotReadyToReady};
  const Answer sense = run(library, requestSenseCdb(), 18);
  ASSERT_TRUE(sense.good());
  // 70h is the response code for current errors in fixed format.
  EXPECT_EQ(sense.data[0], 0x70);
  EXPECT_EQ(sense.data[2], sense_key::kUnitAttention);
  EXPECT_EQ((AdditionalSense{sense.data[12], sense.data[13]}), asc::kNotReadyToReadyChange);
  // Delivery as data counts as reporting, so the attention leaves the queue and the second REQUEST
  // SENSE finds nothing.
  EXPECT_TRUE(library.faults().unitAttentions.empty());
  const Answer none = run(library, requestSenseCdb(), 18);
  EXPECT_EQ(none.data[2], sense_key::kNoSense);
  EXPECT_EQ(none.data[12], 0);
}

TEST(UnitAttention, OutranksNotReadyAndInvalidCommands) {
  SimulatedLibrary library;
  library.faults().set(Condition::DoorOpen);
  // Assigning the deque directly keeps duplicates, so two commands are answered with an attention
  // before the third meets the open door.
  library.faults().unitAttentions = {UnitAttention::PowerOn, UnitAttention::PowerOn};
  EXPECT_EQ(run(library, testUnitReadyCdb()).senseKey(), sense_key::kUnitAttention);
  // The attention is reported before the opcode is looked up; otherwise this would be an ILLEGAL
  // REQUEST.
  EXPECT_EQ(run(library, {0x08, 0, 0, 0, 0, 0}).senseKey(), sense_key::kUnitAttention) << "unknown opcode";
  EXPECT_EQ(run(library, testUnitReadyCdb()).senseKey(), sense_key::kNotReady);
}

// 28h/01h for the import/export element, 28h/00h (the door) for any other;
// however often the operator reaches in, the next command hears of it once.
TEST(UnitAttention, TheOperatorsHandsRaiseEachKindOnce) {
  SimulatedLibrary library;
  library.loadMedium(0x0010, "MAIL01");
  library.noteOperatorAccess(0x0010);
  library.unloadMedium(0x0010);
  library.noteOperatorAccess(0x0010);
  library.noteOperatorAccess(0x1003);
  library.noteOperatorAccess(0x0101);
  // Four accesses leave two entries: both at 0010h merge into the first, and those at 1003h and
  // 0101h merge into the second. The order is that of first occurrence.
  const std::deque<UnitAttention> expected = {UnitAttention::ImportExportAccessed, UnitAttention::NotReadyToReady};
  EXPECT_EQ(library.faults().unitAttentions, expected);
  EXPECT_EQ(run(library, testUnitReadyCdb()).code(), asc::kImportExportAccessed);
  EXPECT_EQ(run(library, testUnitReadyCdb()).code(), asc::kNotReadyToReadyChange);
  EXPECT_TRUE(run(library, testUnitReadyCdb()).good());
  EXPECT_THROW(library.noteOperatorAccess(0x0011), Error) << "no element at 11h";
}

TEST(RefusedCommands, TheNextNFailBelowScsiThenTheLibraryAnswers) {
  SimulatedLibrary library;
  // The count drops by one for each refused command, here from 2 to 0. The answer is a transport
  // error, not sense data.
  library.faults().refuseCommands = 2;
  library.faults().unitAttentions = {UnitAttention::PowerOn};
  EXPECT_EQ(run(library, testUnitReadyCdb()).result.error, TransportError::Refused);
  EXPECT_EQ(run(library, moveCdb(0, 0x1000, 0x0100)).result.error, TransportError::Refused);
  EXPECT_FALSE(library.inventory().find(0x0100)->full());
  EXPECT_EQ(library.faults().refuseCommands, 0u);
  EXPECT_EQ(run(library, testUnitReadyCdb()).senseKey(), sense_key::kUnitAttention)
      << "refused commands never reached the device";
}

TEST(ShortTransfer, TheNextDataInCommandDeliversFewerBytesOnce) {
  SimulatedLibrary library;
  library.faults().shortTransferBytes = 10;
  // A command without a data-in phase leaves the fault armed, and so does the INQUIRY with
  // allocation length 0 below.
  EXPECT_TRUE(run(library, testUnitReadyCdb()).good());
  EXPECT_TRUE(run(library, inquiryCdb(false, 0, 0), 96).good()) << "nothing to shorten";
  const Answer shortened = run(library, inquiryCdb(false, 0, 96), 96);
  ASSERT_TRUE(shortened.good());
  // 96 bytes less the 10 held back. The status stays GOOD, so the byte count is the only sign of
  // the loss.
  EXPECT_EQ(shortened.result.bytesTransferred, 86u);
  EXPECT_EQ(run(library, inquiryCdb(false, 0, 96), 96).result.bytesTransferred, 96u);
  library.faults().shortTransferBytes = 1000;
  // Holding back 1000 of 96 bytes must clamp to 0, not wrap around in unsigned arithmetic.
  EXPECT_EQ(run(library, inquiryCdb(false, 0, 96), 96).result.bytesTransferred, 0u) << "never below zero";
}

TEST(Faults, ClearRemovesEveryFault) {
  SimulatedLibrary library;
  Faults& faults = library.faults();
  faults.set(Condition::Offline);
  faults.unitAttentions = {UnitAttention::PowerOn};
  faults.refuseCommands = 3;
  faults.shortTransferBytes = 4;
  faults.clear();
  // Comparing with a default-constructed Faults also covers members that this test does not set.
  EXPECT_EQ(faults, Faults{});
  EXPECT_TRUE(run(library, testUnitReadyCdb()).good());
}

TEST(Faults, NamesRoundTrip) {
  // Converting each table name back catches a name shared by two entries, since only one of them
  // could be found again.
  for (const ConditionInfo& entry : kConditions) EXPECT_EQ(conditionFromString(entry.name), entry.condition);
  for (const UnitAttentionInfo& entry : kUnitAttentions) {
    EXPECT_EQ(unitAttentionFromString(entry.name), entry.attention);
  }
  // A name that is not in the table gives nullopt, not an exception.
  EXPECT_EQ(conditionFromString("door"), std::nullopt);
  EXPECT_EQ(unitAttentionFromString(""), std::nullopt);
}

}  // namespace
}  // namespace tq::sim::test
