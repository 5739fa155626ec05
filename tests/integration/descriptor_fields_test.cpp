// SPDX-License-Identifier: Apache-2.0
// The element status descriptors the simulated library writes, decoded by the
// driver: the two sides name the fields and bits alike (sim/element_status.cpp
// writes, driver/element_status.cpp reads) but share no header across the
// kernel wall, so each field the simulator sets is checked here to arrive as
// the flag or the record field the driver makes of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/changer_client.h"
#include "sim/library.h"
#include "tests/support/case_name.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// Each table row sets up one simulated library, reads a single element through the driver, and
// compares the record with the flags and fields the row expects. The row's arrange step changes
// the library first. The driver's client is then built on it and started, and one record is
// requested without volume tags. Only the flags named in the mask below are compared, and each
// must be set or clear exactly as the row says. A separate test at the end asks for tags, because
// the table never does.
constexpr std::uint16_t kSlot0 = 0x1000, kSlot3 = 0x1003, kDrive1 = 0x0101, kImportExport0 = 0x0010;

// The flags the driver takes from the descriptor's bits.
constexpr ULONG kDescriptorBits = ELEMENT_STATUS_FULL | ELEMENT_STATUS_EXCEPT | ELEMENT_STATUS_ACCESS |
                                  ELEMENT_STATUS_LUN_VALID | ELEMENT_STATUS_ID_VALID | ELEMENT_STATUS_NOT_BUS |
                                  ELEMENT_STATUS_INVERT | ELEMENT_STATUS_SVALID;

// A medium as the state file gives it, for the fields no operator's hand sets.
void placeMedium(sim::SimulatedLibrary& library, std::uint16_t address, std::uint16_t source, bool inverted) {
  // The medium is added through the library's saved form, since source and orientation have to be
  // given as data rather than result from a move.
  nlohmann::json state = library.toJson();
  state["media"].push_back({{"address", address}, {"tag", "TQ0009"}, {"source", source}, {"inverted", inverted}});
  // Assigning over the caller's object keeps its reference good: the test later builds its Changer
  // on this same library.
  library = sim::SimulatedLibrary::fromJson(state);
}

// Drive 0 has a bus address and a logical unit, drive 1 has neither, so one configuration serves
// both the case where the valid bits are set and the case where they stay clear. The values 9 and
// 5 differ, so swapped fields would show.
sim::LibraryConfig driveOnTheBus() {
  sim::LibraryConfig config;
  config.drives = {sim::defaultDriveIdentity(0), sim::defaultDriveIdentity(1)};
  config.drives[0].busAddress = 9;
  config.drives[0].lun = 5;
  config.drives[1].busAddress = std::nullopt;
  config.drives[1].lun = std::nullopt;
  return config;
}

// The number counts from zero within the type and is not a library address: ChangerSlot with 3
// means the element at 0x1003. A row that gives no field check gets one that does nothing, because
// the test calls it unconditionally and an empty std::function would throw.
struct DescriptorCase {
  const char* name;
  sim::LibraryConfig config;
  std::function<void(sim::SimulatedLibrary&)> arrange;
  ELEMENT_TYPE type;
  ULONG number;
  ULONG flags;  // of kDescriptorBits
  std::function<void(const CHANGER_ELEMENT_STATUS_EX&)> fields = [](const CHANGER_ELEMENT_STATUS_EX&) {};
  friend void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }
};

class DescriptorFieldsTest : public ::testing::TestWithParam<DescriptorCase> {};

// The arrange step must come before the Changer is made and started, so that the driver sees only
// the finished state. The record count is asserted, not just expected, because the next line
// indexes the first record.
TEST_P(DescriptorFieldsTest, ArriveAsTheDriverReadsThem) {
  const DescriptorCase& c = GetParam();
  sim::SimulatedLibrary library(c.config);
  c.arrange(library);
  Changer changer(library);
  ASSERT_STATUS(STATUS_SUCCESS, changer.startStatus());

  const auto read = changer.getElementStatus(c.type, c.number, 1, false);
  ASSERT_STATUS(STATUS_SUCCESS, read.status);
  ASSERT_EQ(read.value.records.size(), 1u);
  const CHANGER_ELEMENT_STATUS_EX& record = read.value.records[0];
  EXPECT_EQ(record.Element.ElementType, c.type);
  EXPECT_EQ(record.Element.ElementAddress, c.number) << "the descriptor's element address";
  EXPECT_FLAGS(c.flags, record.Flags & kDescriptorBits);
  c.fields(record);
}

// A callable that does nothing, for rows that test the library as configured; the test calls
// arrange without looking whether it is set.
const auto nothing = [](sim::SimulatedLibrary&) {};

INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorFieldsTest,
    ::testing::Values(
        DescriptorCase{"EmptySlot", {}, nothing, ChangerSlot, 1, ELEMENT_STATUS_ACCESS},
        DescriptorCase{"FullSlot", {}, [](sim::SimulatedLibrary& l) { l.loadMedium(kSlot3, "TQ0003"); }, ChangerSlot,
                       3, ELEMENT_STATUS_FULL | ELEMENT_STATUS_ACCESS},
        DescriptorCase{"InaccessibleSlot", {}, [](sim::SimulatedLibrary& l) { l.setInaccessible(kSlot3, true); },
                       ChangerSlot, 3, 0},
        // Two codes that differ in both bytes, so that each arrives at its own place.
        DescriptorCase{"ExceptionOfASlotNotPresent", {},
                       [](sim::SimulatedLibrary& l) { l.setException(kSlot0, scsi::asc::kCleaningCartridgeInstalled); },
                       ChangerSlot, 0, ELEMENT_STATUS_EXCEPT | ELEMENT_STATUS_ACCESS,
                       [](const CHANGER_ELEMENT_STATUS_EX& r) {
                         // This row and the next raise different sense codes on the same slot with
                         // the same flags, so only the exception code tells them apart.
                         EXPECT_EQ(r.ExceptionCode, ERROR_SLOT_NOT_PRESENT);
                       }},
        DescriptorCase{"ExceptionOfAQuestionableLabel", {},
                       [](sim::SimulatedLibrary& l) { l.setException(kSlot0, scsi::asc::kMagazineRemoved); },
                       ChangerSlot, 0, ELEMENT_STATUS_EXCEPT | ELEMENT_STATUS_ACCESS,
                       [](const CHANGER_ELEMENT_STATUS_EX& r) {
                         EXPECT_EQ(r.ExceptionCode, ERROR_LABEL_QUESTIONABLE);
                       }},
        DescriptorCase{"DriveOnTheBus", driveOnTheBus(), nothing, ChangerDrive, 0,
                       ELEMENT_STATUS_ACCESS | ELEMENT_STATUS_LUN_VALID | ELEMENT_STATUS_ID_VALID,
                       [](const CHANGER_ELEMENT_STATUS_EX& r) {
                         // Logical unit and target are checked against different numbers, 5 and 9,
                         // so one read from the other's place fails.
                         EXPECT_EQ(r.Lun, 5);
                         EXPECT_EQ(r.TargetId, 9);
                       }},
        DescriptorCase{"DriveOffTheBus", driveOnTheBus(), nothing, ChangerDrive, 1, ELEMENT_STATUS_ACCESS},
        DescriptorCase{"MediumWithItsSource", {},
                       [](sim::SimulatedLibrary& l) { placeMedium(l, kSlot0, kDrive1, false); }, ChangerSlot, 0,
                       ELEMENT_STATUS_FULL | ELEMENT_STATUS_ACCESS | ELEMENT_STATUS_SVALID,
                       [](const CHANGER_ELEMENT_STATUS_EX& r) {
                         // The source was stored as the library address 0x0101 and comes back as a
                         // type and a number: drive 1.
                         EXPECT_EQ(r.SrcElementAddress.ElementType, ChangerDrive);
                         EXPECT_EQ(r.SrcElementAddress.ElementAddress, 1u);
                       }},
        DescriptorCase{"InvertedMedium", {}, [](sim::SimulatedLibrary& l) { placeMedium(l, kSlot0, kSlot3, true); },
                       ChangerSlot, 0,
                       ELEMENT_STATUS_FULL | ELEMENT_STATUS_ACCESS | ELEMENT_STATUS_SVALID | ELEMENT_STATUS_INVERT,
                       [](const CHANGER_ELEMENT_STATUS_EX& r) {
                         // Here the source 0x1003 comes back as slot 3, which shows that the type
                         // is worked out from the address and not taken from the element read.
                         EXPECT_EQ(r.SrcElementAddress.ElementType, ChangerSlot);
                         EXPECT_EQ(r.SrcElementAddress.ElementAddress, 3u);
                       }},
        // IMPEXP, EXENAB and INENAB are written and not reported; ACCESS follows the door.
        DescriptorCase{"ImportExportClosed", {}, [](sim::SimulatedLibrary& l) { l.loadMedium(kImportExport0, ""); },
                       ChangerIEPort, 0, ELEMENT_STATUS_FULL | ELEMENT_STATUS_ACCESS},
        DescriptorCase{"ImportExportOpen", {},
                       [](sim::SimulatedLibrary& l) {
                         // The door is opened by listing the element's address in the saved state;
                         // with no medium in it and the door open, none of the compared flags may
                         // be set.
                         nlohmann::json state = l.toJson();
                         state["openImportExport"] = {kImportExport0};
                         l = sim::SimulatedLibrary::fromJson(state);
                       },
                       ChangerIEPort, 0, 0}),
    caseName<DescriptorCase>);

// The last argument asks for volume tags, unlike in the table. Six characters are compared, the
// length of the tag loaded, so whatever fills the rest of the field does not matter.
TEST(DescriptorFields, TheVolumeTagArrivesWhereTheDriverReadsIt) {
  sim::SimulatedLibrary library(sim::LibraryConfig{});
  library.loadMedium(kSlot3, "TQ0042");
  Changer changer(library);
  const auto read = changer.getElementStatus(ChangerSlot, 3, 1, true);
  ASSERT_STATUS(STATUS_SUCCESS, read.status);
  const CHANGER_ELEMENT_STATUS_EX& record = read.value.records.at(0);
  EXPECT_FLAGS(ELEMENT_STATUS_PVOLTAG, record.Flags & ELEMENT_STATUS_PVOLTAG) << "the page header's PVOLTAG";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.PrimaryVolumeID), 6), "TQ0042");
}

}  // namespace
}  // namespace tq::test
