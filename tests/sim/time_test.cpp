// SPDX-License-Identifier: Apache-2.0
// The library keeps time: the robot's work takes it, a command longer than its
// time-out is not answered, and conditions pass by themselves, by a wall clock
// that the state file keeps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/library.h"
#include "tests/sim/support.h"

namespace tq::sim::test {
namespace {

using std::chrono::milliseconds;

// Time passes only as the library sleeps, or as the test lets it.
struct TestClock : Clock {
  std::chrono::system_clock::time_point now() override { return moment; }
  // The sleep is recorded and the moment advanced even when stopping is set; the false result is
  // what tells the library to break off its wait.
  bool sleep(milliseconds duration) override {
    slept.push_back(duration);
    moment += duration;
    return !stopping;
  }
  // A fixed start keeps results independent of the machine's clock. Tests also move it directly to
  // let time pass without a recorded sleep.
  std::chrono::system_clock::time_point moment{std::chrono::hours(24 * 365 * 57)};
  std::vector<milliseconds> slept;
  bool stopping = false;
};

// Joins a library to a clock the test controls. The clock is declared first, so it is built before
// the library and outlives it.
class Timed : public ::testing::Test {
 protected:
  Timed() { library.setClock(clock); }
  // Sets the seconds for one kind of work. The media are loaded after reconfigure because that
  // call starts the inventory afresh; loaded earlier, they would be gone.
  void takes(RobotWork work, double seconds) {
    LibraryConfig config = library.config();
    config.timing.seconds[static_cast<std::size_t>(work)] = seconds;
    library.reconfigure(config);
    library.loadMedium(0x1000, "TQ0001");
    library.loadMedium(0x1001, "TQ0002");
  }
  // The result of find is dereferenced at once, so the address must be one the library has.
  std::uint8_t fullAt(std::uint16_t address) const { return library.inventory().find(address)->full(); }

  TestClock clock;
  SimulatedLibrary library;
};

// One row of the table: a robot command, the time configured for its kind of work, and the single
// sleep expected from it.
struct WorkCase {
  const char* name;
  RobotWork work;
  double seconds;  // per unit of work
  Bytes cdb;
  milliseconds slept;
  friend void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }
};

class RobotWorkTakesTime : public Timed, public ::testing::WithParamInterface<WorkCase> {};

// Time is charged per unit of work: the whole inventory takes 28 × 0.25 s = 7 s, a range of four
// elements 1 s. The exchange relies on takes having filled both 1000h and 1001h.
TEST_P(RobotWorkTakesTime, OnTheLibrarysClock) {
  const WorkCase& c = GetParam();
  takes(c.work, c.seconds);
  // The time-out of 60 s lies well above the longest case, 7 s, so no wait is cut short.
  const Answer answer = run(library, c.cdb, 0, Direction::In, 60);
  EXPECT_TRUE(answer.good()) << answer.result.detail;
  EXPECT_EQ(clock.slept, std::vector<milliseconds>{c.slept});
}

// The default library has 28 elements.
INSTANTIATE_TEST_SUITE_P(
    Table, RobotWorkTakesTime,
    ::testing::Values(WorkCase{"Move", RobotWork::Move, 2.5, moveCdb(0, 0x1000, 0x0100), milliseconds(2500)},
                      WorkCase{"Exchange", RobotWork::Exchange, 4, exchangeCdb(0, 0x1000, 0x1001, 0x1000),
                               milliseconds(4000)},
                      WorkCase{"Position", RobotWork::Position, 0.5, positionCdb(0, 0x1003), milliseconds(500)},
                      WorkCase{"OpenClose", RobotWork::OpenClose, 1, openCloseCdb(0x0010, 0), milliseconds(1000)},
                      WorkCase{"WholeInventory", RobotWork::Inventory, 0.25, initializeElementStatusCdb(),
                               milliseconds(7000)},
                      WorkCase{"InventoryOfARange", RobotWork::Inventory, 0.25, initializeRangeCdb(0x1000, 4),
                               milliseconds(1000)}),
    [](const auto& test) { return std::string(test.param.name); });

// Slot 1003h is empty, as takes fills 1000h and 1001h. The empty sleep list shows that the refusal
// comes before any work is timed.
TEST_F(Timed, ARefusedCommandTakesNoTime) {
  takes(RobotWork::Move, 2.5);
  EXPECT_EQ(run(library, moveCdb(0, 0x1003, 0x0100), 0, Direction::In, 60).code(), asc::kSourceElementEmpty);
  EXPECT_TRUE(clock.slept.empty());
}

TEST_F(Timed, ASlowFaultOutweighsTheConfigurationAndTheSpeedScalesBoth) {
  takes(RobotWork::Move, 2.5);
  // The fault's 30 s replaces the configured 2.5 s rather than adding to it, so the first move
  // sleeps 30000 ms.
  library.faults().slow[static_cast<std::size_t>(RobotWork::Move)] = 30;
  ASSERT_TRUE(run(library, moveCdb(0, 0x1000, 0x0100), 0, Direction::In, 60).good());
  LibraryConfig fast = library.config();
  fast.timing.speed = 10;
  // A copy, since reconfigure drops the faults. Without putting them back the second move would
  // take 2.5 s / 10 = 250 ms, not 30 s / 10 = 3000 ms.
  const Faults faults = library.faults();
  library.reconfigure(fast);
  library.faults() = faults;
  // The first move left the tape in the drive. Reconfiguring emptied the library, so the slot
  // needs a tape again and the drive is free.
  library.loadMedium(0x1000, "TQ0001");
  ASSERT_TRUE(run(library, moveCdb(0, 0x1000, 0x0100), 0, Direction::In, 60).good());
  EXPECT_EQ(clock.slept, (std::vector<milliseconds>{milliseconds(30000), milliseconds(3000)}));
}

// No answer comes within the time-out; the robot carries on, and the move is
// done when anyone looks.
TEST_F(Timed, AMoveLongerThanItsTimeOutEndsAsATimeOutWithTheWorkDone) {
  takes(RobotWork::Move, 3);
  // The work needs 3 s but the command allows 2 s, so the wait ends after 2000 ms with a time-out
  // while the inventory already shows the move.
  const Answer late = run(library, moveCdb(0, 0x1000, 0x0100), 0, Direction::In, 2);
  EXPECT_EQ(late.result.error, TransportError::Timeout);
  EXPECT_NE(late.result.detail.find("no answer within 2 s"), std::string::npos) << late.result.detail;
  EXPECT_EQ(clock.slept, std::vector<milliseconds>{milliseconds(2000)}) << "it waits as long as the time-out";
  EXPECT_FALSE(fullAt(0x1000));
  EXPECT_TRUE(fullAt(0x0100));
}

TEST_F(Timed, AStopDuringTheWorkEndsTheWaitWithTheWorkDone) {
  takes(RobotWork::Move, 3);
  // Makes the next sleep return false. The time-out of 60 s exceeds the 3 s of work, so the stop
  // alone explains the Interrupted result.
  clock.stopping = true;
  EXPECT_EQ(run(library, moveCdb(0, 0x1000, 0x0100), 0, Direction::In, 60).result.error, TransportError::Interrupted);
  EXPECT_TRUE(fullAt(0x0100));
}

// ---- conditions that pass by themselves ----------------------------------------

TEST_F(Timed, ALibraryBecomingReadyRefusesTheRobotAndTheElementsThenTellsItIsReady) {
  library.becomeReadyIn(3);
  for (const Bytes& cdb : {testUnitReadyCdb(), moveCdb(0, 0x1000, 0x0100), readElementStatusCdb(2, 0x1000, 1, 64),
                           initializeElementStatusCdb()}) {
    // Of these commands READ ELEMENT STATUS alone returns data, so it gets a buffer and the others
    // run without a data phase.
    const Answer answer = run(library, cdb, cdb[0] == opcode::kReadElementStatus ? 64 : 0);
    EXPECT_EQ(answer.senseKey(), sense_key::kNotReady) << "opcode " << int{cdb[0]};
    EXPECT_EQ(answer.code(), asc::kBecomingReady) << "opcode " << int{cdb[0]};
  }
  EXPECT_TRUE(run(library, inquiryCdb(false, 0, 96), 96).good());
  EXPECT_TRUE(run(library, modeSenseCdb(0x1D, true, 24), 24).good());
  // REQUEST SENSE itself succeeds and carries the condition in its data, so the code is read from
  // byte 12 of the data rather than from the answer's sense.
  EXPECT_EQ(run(library, requestSenseCdb(), 18).data[12], asc::kBecomingReady.asc);

  // One millisecond short of the 3 s deadline the library is still not ready; the next millisecond
  // reaches it exactly, and that is enough.
  clock.moment += std::chrono::milliseconds(2999);
  EXPECT_EQ(run(library, testUnitReadyCdb()).code(), asc::kBecomingReady);
  clock.moment += std::chrono::milliseconds(1);
  // The change to ready is reported once, and reporting it clears it, so the same command then
  // ends GOOD.
  EXPECT_EQ(run(library, testUnitReadyCdb()).code(), asc::kNotReadyToReadyChange) << "the inventory is over";
  EXPECT_TRUE(run(library, testUnitReadyCdb()).good());
}

// Each command of the tool is a process of its own: the deadline is a moment
// of the wall clock, which the state file keeps.
TEST_F(Timed, TheDeadlineHoldsInTheStateFile) {
  library.becomeReadyIn(3);
  // Goes through JSON text, not just the object, so the deadline has to survive being written out
  // and parsed again.
  SimulatedLibrary later = SimulatedLibrary::fromJson(nlohmann::json::parse(library.toJson().dump()));
  // The restored library needs the test's clock too, or it would compare the saved deadline with
  // some other time.
  later.setClock(clock);
  EXPECT_EQ(run(later, testUnitReadyCdb()).code(), asc::kBecomingReady);
  clock.moment += std::chrono::seconds(3);
  EXPECT_EQ(run(later, testUnitReadyCdb()).code(), asc::kNotReadyToReadyChange);
}

// Each refused command uses up one of the two, INQUIRY included, so the third command is carried
// out. The same move is sent twice to show that the refused one left the tape in place.
TEST(Busy, TheNextNCommandsEndWithBusyWhateverTheyAre) {
  SimulatedLibrary library;
  library.faults().busyCommands = 2;
  EXPECT_EQ(run(library, inquiryCdb(false, 0, 96), 96).result.status, scsi::status::kBusy);
  EXPECT_EQ(run(library, moveCdb(0, 0x1000, 0x0100)).result.status, scsi::status::kBusy);
  EXPECT_TRUE(library.inventory().find(0x1000)->full()) << "BUSY carries nothing out";
  EXPECT_TRUE(run(library, moveCdb(0, 0x1000, 0x0100)).good());
}

TEST(Reserved, AnotherHostsReservationRefusesAllButTheQuestionsThatPassIt) {
  SimulatedLibrary library;
  library.faults().set(Condition::Reserved);
  const Bytes reserve = {opcode::kReserve6, 0, 0, 0, 0, 0};
  const Bytes release = {opcode::kRelease6, 0, 0, 0, 0, 0};
  for (const Bytes& cdb : {testUnitReadyCdb(), modeSenseCdb(0x1D, true, 24), readElementStatusCdb(0, 0, 100, 1000),
                           moveCdb(0, 0x1000, 0x0100), reserve}) {
    // The small buffer goes with every command here, even those that return no data, since the
    // conflict is answered before any transfer.
    const Answer answer = run(library, cdb, 8);
    EXPECT_EQ(answer.result.status, scsi::status::kReservationConflict) << "opcode " << int{cdb[0]};
    EXPECT_TRUE(answer.result.sense.empty());
  }
  EXPECT_TRUE(run(library, inquiryCdb(false, 0, 96), 96).good());
  EXPECT_TRUE(run(library, requestSenseCdb(), 18).good());
  EXPECT_TRUE(run(library, release).good()) << "a release of a reservation this host does not hold";
  EXPECT_TRUE(library.inventory().find(0x1000)->full());

  // With the condition cleared, the same reserve and move that were refused above succeed, so the
  // refusals left nothing behind.
  library.faults().set(Condition::Reserved, false);
  EXPECT_TRUE(run(library, reserve).good());
  EXPECT_TRUE(run(library, moveCdb(0, 0x1000, 0x0100)).good());
}

TEST(LoadedDrive, KeepsItsTapeFromTheRobotUntilItEjectsIt) {
  SimulatedLibrary library;
  ASSERT_TRUE(run(library, moveCdb(0, 0x1000, 0x0100)).good());
  // The move above must come first: a drive can be marked loaded only while it holds a tape.
  library.setLoaded(0x0100, true);
  const Answer move = run(library, moveCdb(0, 0x0100, 0x1000));
  EXPECT_EQ(move.senseKey(), sense_key::kIllegalRequest);
  EXPECT_EQ(move.code(), asc::kUnloadTapeFailure);
  EXPECT_EQ(move.fieldPointer(), 4) << "the source field";
  // The exchange would put the tape of 1001h into the drive and take the drive's own tape to
  // 1000h. The loaded drive blocks that second leg.
  const Answer exchange = run(library, exchangeCdb(0, 0x1001, 0x0100, 0x1000));
  EXPECT_EQ(exchange.code(), asc::kUnloadTapeFailure);
  EXPECT_EQ(exchange.fieldPointer(), 6) << "the first destination, whose medium the robot takes";
  EXPECT_TRUE(library.inventory().find(0x0100)->full());

  library.setLoaded(0x0100, false);
  // Once unloaded, the drive gives up its tape. That leaves 0100h empty and 1000h full, so the two
  // errors below come from an empty drive and from a full element of the wrong type.
  EXPECT_TRUE(run(library, moveCdb(0, 0x0100, 0x1000)).good());
  EXPECT_EQ(errorOf<Error>([&] { library.setLoaded(0x0100, true); }), "element 0100h is empty");
  EXPECT_EQ(errorOf<Error>([&] { library.setLoaded(0x1000, true); }), "element 1000h is not a drive");
}

}  // namespace
}  // namespace tq::sim::test
