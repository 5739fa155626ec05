// SPDX-License-Identifier: Apache-2.0
// The robot's commands and their effect on the inventory.
#include <gtest/gtest.h>

#include <map>

#include "sim/library.h"
#include "tests/sim/support.h"

namespace tq::sim::test {
namespace {

// Sends the robot and import/export commands to a SimulatedLibrary and compares the inventory
// before and after. Tests on the default library rely on its layout and starting media, while
// those that pass their own LibraryConfig load what they need with loadMedium. Successful moves
// are checked for the tag, the recorded source and the number of media; refused ones for sense
// code, field pointer and an unchanged inventory. whereabouts and at are the helpers that read the
// inventory between commands.
constexpr std::uint16_t kSlot0 = 0x1000;
// 1000h plus 23, the last of the 24 default slots. It starts empty, so tests use it as a free
// destination.
constexpr std::uint16_t kSlot23 = 0x1017;
constexpr std::uint16_t kMailSlot = 0x0010;
constexpr std::uint16_t kDrive0 = 0x0100;
// Stays empty in the tests that need a drive without a medium.
constexpr std::uint16_t kDrive1 = 0x0101;

// Where each tag is, for checks that media are neither lost nor duplicated.
std::map<std::string, std::uint16_t> whereabouts(const SimulatedLibrary& library) {
  std::map<std::string, std::uint16_t> places;
  for (const Element& element : library.inventory().all()) {
    if (element.full()) {
      // emplace reports false when the tag is already in the map, so a duplicated medium fails
      // here. A lost one shows up as a smaller map at the caller.
      EXPECT_TRUE(places.emplace(element.medium->tag, element.address).second);
    }
  }
  return places;
}

// The address must belong to an element, because the result of find is dereferenced directly.
// Tests call this again after each command to see the current state.
const Element& at(const SimulatedLibrary& library, std::uint16_t address) {
  return *library.inventory().find(address);
}

TEST(MoveMedium, CarriesTheMediumAndRecordsItsSource) {
  SimulatedLibrary library;
  ASSERT_TRUE(run(library, moveCdb(0, kSlot0, kDrive0)).good());
  EXPECT_FALSE(at(library, kSlot0).full());
  ASSERT_TRUE(at(library, kDrive0).full());
  EXPECT_EQ(at(library, kDrive0).medium->tag, "TQ0001");
  EXPECT_EQ(at(library, kDrive0).medium->source, kSlot0);
  ASSERT_TRUE(run(library, moveCdb(0, kDrive0, kSlot23)).good());
  // The source is the element the medium last came from, not its first home: after slot 0, drive
  // 0, slot 23 it is drive 0.
  EXPECT_EQ(at(library, kSlot23).medium->source, kDrive0);
  EXPECT_EQ(whereabouts(library).size(), kDefaultMedia);
}

TEST(ExchangeMedium, SwapsWhenTheSecondDestinationIsTheSource) {
  SimulatedLibrary library;
  ASSERT_TRUE(run(library, moveCdb(0, 0x1001, kDrive0)).good());  // TQ0002 into the drive
  // Slot 0 is still full when the command arrives. As the second destination it must count as
  // free, because its own medium leaves it first.
  ASSERT_TRUE(run(library, exchangeCdb(0, kSlot0, kDrive0, kSlot0)).good());
  EXPECT_EQ(at(library, kDrive0).medium->tag, "TQ0001");
  EXPECT_EQ(at(library, kDrive0).medium->source, kSlot0);
  EXPECT_EQ(at(library, kSlot0).medium->tag, "TQ0002");
  EXPECT_EQ(at(library, kSlot0).medium->source, kDrive0);
  EXPECT_EQ(whereabouts(library).size(), kDefaultMedia);
}

TEST(ExchangeMedium, SendsTheDisplacedMediumToTheSecondDestination) {
  SimulatedLibrary library;
  ASSERT_TRUE(run(library, moveCdb(0, 0x1001, kDrive0)).good());
  // The displaced TQ0002 goes to slot 23, which is empty, and slot 0 is left empty because nothing
  // returns to the source.
  ASSERT_TRUE(run(library, exchangeCdb(0, kSlot0, kDrive0, kSlot23)).good());
  EXPECT_FALSE(at(library, kSlot0).full());
  EXPECT_EQ(at(library, kDrive0).medium->tag, "TQ0001");
  EXPECT_EQ(at(library, kSlot23).medium->tag, "TQ0002");
  EXPECT_EQ(whereabouts(library).size(), kDefaultMedia);
}

TEST(ExchangeMedium, InvertBitsTurnEachMediumWhenTheTransportCanRotate) {
  LibraryConfig config;
  // Without Rotate the same CDB is refused, as the ExchangeInvert2 case below shows.
  config.capabilities.rotate = true;
  SimulatedLibrary library(config);
  // Loading by hand queues no unit attention, so the exchange can be the first command sent.
  library.loadMedium(kSlot0, "A");
  library.loadMedium(kDrive0, "B");
  ASSERT_TRUE(run(library, exchangeCdb(0, kSlot0, kDrive0, kSlot0, 0x02)).good());
  EXPECT_FALSE(at(library, kDrive0).medium->inverted);
  EXPECT_TRUE(at(library, kSlot0).medium->inverted);
}

struct RefusedMove {
  // Becomes part of the GoogleTest name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* name;
  Bytes cdb;
  AdditionalSense code;
  // Byte offset in the CDB of the field at fault, as the field pointer in the sense data gives it.
  std::uint16_t field;
  friend void PrintTo(const RefusedMove& c, std::ostream* os) { *os << c.name; }
};

class RefusedMedium : public ::testing::TestWithParam<RefusedMove> {};

// Every refusal leaves the inventory exactly as it was.
TEST_P(RefusedMedium, IllegalRequestAndNothingMoves) {
  SimulatedLibrary library;
  // The cases depend on this starting point: TQ0002 sits in drive 0 and slot 1001h is empty, while
  // slot 0 is full and drive 1 and slot 23 are empty.
  ASSERT_TRUE(run(library, moveCdb(0, 0x1001, kDrive0)).good());
  // Taken after the preparing move, so the comparison at the end covers only the refused command.
  const auto before = whereabouts(library);
  const RefusedMove& c = GetParam();
  const Answer answer = run(library, c.cdb);
  EXPECT_EQ(answer.result.status, scsi::status::kCheckCondition);
  EXPECT_EQ(answer.senseKey(), sense_key::kIllegalRequest);
  EXPECT_EQ(answer.code(), c.code);
  EXPECT_EQ(answer.fieldPointer(), c.field);
  EXPECT_EQ(whereabouts(library), before);
}

// In MOVE and EXCHANGE the transport is at byte 2, the source at 4 and the first destination at 6;
// EXCHANGE has its second destination at 8, and the invert bits are in byte 10. POSITION has its
// destination at 4 and its invert bit in byte 8. Moving a medium onto itself reports a full
// destination, since the slot still holds it. An empty first destination in an exchange is
// reported as an empty source, because the second transfer would start there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMedium,
    ::testing::Values(
        RefusedMove{"MoveFromEmpty", moveCdb(0, kSlot23, kDrive1), asc::kSourceElementEmpty, 4},
        RefusedMove{"MoveIntoFull", moveCdb(0, kSlot0, kDrive0), asc::kDestinationElementFull, 6},
        RefusedMove{"MoveOntoItself", moveCdb(0, kSlot0, kSlot0), asc::kDestinationElementFull, 6},
        RefusedMove{"MoveFromNowhere", moveCdb(0, 0x2000, kSlot23), asc::kInvalidElementAddress, 4},
        RefusedMove{"MoveToNowhere", moveCdb(0, kSlot0, 0x0200), asc::kInvalidElementAddress, 6},
        RefusedMove{"TransportThatIsASlot", moveCdb(kSlot23, kSlot0, kSlot23), asc::kInvalidElementAddress, 2},
        RefusedMove{"MoveIntoTheTransport", moveCdb(0, kSlot0, 0x0000), asc::kInvalidFieldInCdb, 6},
        RefusedMove{"InvertWithoutRotation", moveCdb(0, kSlot0, kSlot23, true), asc::kInvalidFieldInCdb, 10},
        RefusedMove{"ExchangeFromEmpty", exchangeCdb(0, kSlot23, kDrive0, kSlot23), asc::kSourceElementEmpty, 4},
        RefusedMove{"ExchangeWithEmptyFirst", exchangeCdb(0, kSlot0, kDrive1, kSlot0), asc::kSourceElementEmpty, 6},
        RefusedMove{"ExchangeIntoFullSecond", exchangeCdb(0, kSlot0, kDrive0, 0x1002), asc::kDestinationElementFull,
                    8},
        RefusedMove{"ExchangeWithItself", exchangeCdb(0, kSlot0, kSlot0, kSlot23), asc::kInvalidFieldInCdb, 6},
        RefusedMove{"ExchangeSecondNowhere", exchangeCdb(0, kSlot0, kDrive0, 0x3000), asc::kInvalidElementAddress, 8},
        RefusedMove{"ExchangeInvert2", exchangeCdb(0, kSlot0, kDrive0, kSlot0, 0x02), asc::kInvalidFieldInCdb, 10},
        RefusedMove{"PositionToNowhere", positionCdb(0, 0x0200), asc::kInvalidElementAddress, 4},
        RefusedMove{"PositionWithADriveAsTransport", positionCdb(kDrive0, kSlot0), asc::kInvalidElementAddress, 2},
        RefusedMove{"PositionInverted", positionCdb(0, kSlot0, true), asc::kInvalidFieldInCdb, 8}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(MoveMedium, CapabilitiesDecideWhichMovesTheRobotMakes) {
  LibraryConfig config;
  // Each entry of moves belongs to a source type and holds a bit for every destination type
  // allowed. Storage may now reach drives only, so slot to slot is refused while slot to drive
  // works.
  config.capabilities.moves[typeIndex(ElementType::Storage)] = typeBit(ElementType::DataTransfer);
  SimulatedLibrary library(config);
  library.loadMedium(kSlot0, "A");
  const Answer refused = run(library, moveCdb(0, kSlot0, kSlot23));
  EXPECT_EQ(refused.code(), asc::kInvalidFieldInCdb);
  EXPECT_TRUE(run(library, moveCdb(0, kSlot0, kDrive0)).good());
}

TEST(ExchangeMedium, RefusedWhenTheCapabilityPageOffersNoExchange) {
  LibraryConfig config;
  // Both elements are full and the addresses exist, so only the missing capability can cause the
  // refusal.
  config.capabilities.exchanges = {0, 0, 0, 0};
  SimulatedLibrary library(config);
  library.loadMedium(kSlot0, "A");
  library.loadMedium(kDrive0, "B");
  EXPECT_EQ(run(library, exchangeCdb(0, kSlot0, kDrive0, kSlot0)).code(), asc::kInvalidFieldInCdb);
}

TEST(MoveMedium, TransportAddressZeroIsTheDefaultTransport) {
  LibraryConfig config;
  // The transports are 0005h and 0006h, so no element has address 0. The first move works only
  // because 0 stands for the default transport; the second names a transport directly.
  config.elements[typeIndex(ElementType::Transport)] = {0x0005, 2};
  SimulatedLibrary library(config);
  library.loadMedium(kSlot0, "A");
  EXPECT_TRUE(run(library, moveCdb(0x0000, kSlot0, kSlot23)).good());
  EXPECT_TRUE(run(library, moveCdb(0x0006, kSlot23, kSlot0)).good());
}

TEST(PositionToElement, AcceptsAnyElementAndChangesNothing) {
  SimulatedLibrary library;
  const auto before = library.toJson();
  // Full and empty elements are mixed on purpose: positioning does not depend on whether a medium
  // is there.
  for (std::uint16_t address : {kSlot0, kSlot23, kMailSlot, kDrive1}) {
    EXPECT_TRUE(run(library, positionCdb(0, address)).good()) << address;
  }
  EXPECT_EQ(library.toJson(), before);
}

TEST(ImportExport, OpenBlocksTheRobotUntilClosed) {
  SimulatedLibrary library;
  // Action 00h opens the element and 01h closes it.
  ASSERT_TRUE(run(library, openCloseCdb(kMailSlot, 0x00)).good());
  EXPECT_TRUE(at(library, kMailSlot).open);
  const Answer blocked = run(library, moveCdb(0, kSlot0, kMailSlot));
  EXPECT_EQ(blocked.senseKey(), sense_key::kIllegalRequest);
  EXPECT_EQ(blocked.code(), asc::kMagazineNotAccessible);
  ASSERT_TRUE(run(library, openCloseCdb(kMailSlot, 0x01)).good());
  EXPECT_TRUE(run(library, moveCdb(0, kSlot0, kMailSlot)).good());
}

TEST(ImportExport, PreventionBlocksOpeningButNotClosing) {
  SimulatedLibrary library;
  // Opened before removal is prevented, since afterwards opening would be refused and closing
  // could not be tested.
  ASSERT_TRUE(run(library, openCloseCdb(kMailSlot, 0x00)).good());
  ASSERT_TRUE(run(library, preventCdb(true)).good());
  EXPECT_TRUE(library.state().removalPrevented);
  EXPECT_TRUE(run(library, openCloseCdb(kMailSlot, 0x01)).good());
  const Answer refused = run(library, openCloseCdb(kMailSlot, 0x00));
  EXPECT_EQ(refused.senseKey(), sense_key::kIllegalRequest);
  EXPECT_EQ(refused.code(), asc::kMediumRemovalPrevented);
  EXPECT_FALSE(at(library, kMailSlot).open);
  ASSERT_TRUE(run(library, preventCdb(false)).good());
  EXPECT_TRUE(run(library, openCloseCdb(kMailSlot, 0x00)).good());
}

TEST(ImportExport, OnlyImportExportElementsOpenAndOnlyTwoActionsExist) {
  SimulatedLibrary library;
  const Answer slot = run(library, openCloseCdb(kSlot0, 0x00));
  EXPECT_EQ(slot.code(), asc::kInvalidElementAddress);
  // The element address starts at byte 2 and the action code is byte 4, so the pointer tells the
  // two errors apart.
  EXPECT_EQ(slot.fieldPointer(), 2);
  const Answer action = run(library, openCloseCdb(kMailSlot, 0x02));
  EXPECT_EQ(action.code(), asc::kInvalidFieldInCdb);
  EXPECT_EQ(action.fieldPointer(), 4);
}

TEST(InitializeElementStatus, BothFormsSucceedAndTheRangeMustStartAtAnElement) {
  SimulatedLibrary library;
  const auto before = library.toJson();
  EXPECT_TRUE(run(library, initializeElementStatusCdb()).good());
  EXPECT_TRUE(run(library, initializeRangeCdb(kSlot0, 24)).good());
  // 7777h is no element. The same address is refused below once the RANGE bit is set.
  EXPECT_TRUE(run(library, initializeRangeCdb(0x7777, 1, false)).good()) << "without RANGE the fields are not used";
  const Answer refused = run(library, initializeRangeCdb(0x7777, 1));
  EXPECT_EQ(refused.code(), asc::kInvalidElementAddress);
  EXPECT_EQ(library.toJson(), before);
}

TEST(OperatorActions, LoadUnloadAndTheirRefusals) {
  SimulatedLibrary library;
  library.loadMedium(kMailSlot, "NEW001");
  // Loading into the import/export element marks the medium as imported.
  EXPECT_TRUE(at(library, kMailSlot).medium->imported);
  EXPECT_THROW(library.loadMedium(kMailSlot, "X"), Error);
  EXPECT_THROW(library.loadMedium(0x7777, "X"), Error);
  EXPECT_THROW(library.loadMedium(kSlot23, "HAS SPACE"), Error);
  // A SCSI volume identifier holds 32 characters, so 33 is one too many.
  EXPECT_THROW(library.loadMedium(kSlot23, std::string(33, 'A')), Error);
  EXPECT_EQ(library.unloadMedium(kMailSlot).tag, "NEW001");
  // The previous line emptied the element, and unloading an empty one is an error.
  EXPECT_THROW(library.unloadMedium(kMailSlot), Error);
}

}  // namespace
}  // namespace tq::sim::test

namespace tq::sim::test {
namespace {

TEST(OperatorActions, ReconfigureEmptiesAndResetRestoresTheDefaultLibrary) {
  SimulatedLibrary library;
  library.faults().set(Condition::Offline);
  LibraryConfig config;
  config.range(ElementType::Storage).count = 5;
  library.reconfigure(config);
  EXPECT_EQ(library.inventory().mediaCount(), 0u);
  EXPECT_EQ(library.inventory().of(ElementType::Storage).size(), 5u);
  // The injected Offline condition does not survive reconfiguring.
  EXPECT_EQ(library.faults(), Faults{});
  // Puts the transport at 1000h, on top of the first storage element. The overlap must be rejected
  // before the current state is touched.
  config.elements[0] = {0x1000, 1};
  EXPECT_THROW(library.reconfigure(config), ConfigError);
  EXPECT_EQ(library.inventory().of(ElementType::Storage).size(), 5u) << "a refused configuration changes nothing";
  library.reset();
  // Compares with a newly built library, so configuration, media and the rest of the state must
  // all be back.
  EXPECT_EQ(library.state(), SimulatedLibrary().state());
  EXPECT_EQ(library.inventory().mediaCount(), kDefaultMedia);
}

}  // namespace
}  // namespace tq::sim::test
