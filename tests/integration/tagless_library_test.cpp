// SPDX-License-Identifier: Apache-2.0
// A library without a bar code reader, as the standard has it (VOLTAG refused)
// and as many are in the field (VOLTAG ignored), read through the driver.
#include <gtest/gtest.h>

#include <string>

#include "host/changer_client.h"
#include "host/status_names.h"
#include "sim/library.h"
#include "tests/conformance/recording_transport.h"
#include "tests/support/opcodes.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

constexpr std::uint8_t kVoltag = 0x10;  // CDB byte 1
constexpr std::uint8_t kDvcid = 0x01;   // CDB byte 6

std::string text(const UCHAR* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

sim::SimulatedLibrary taglessLibrary(bool ignoresVoltag) {
  sim::LibraryConfig config;
  config.barcodeReader = false;
  config.ignoresVoltag = ignoresVoltag;
  sim::SimulatedLibrary library(config);
  library.loadMedium(0x1000, "TQ0001");
  library.loadMedium(0x0100, "TQ0002");
  return library;
}

struct Fixture {
  explicit Fixture(bool ignoresVoltag) : library(taglessLibrary(ignoresVoltag)), changer(recorder) {}
  sim::SimulatedLibrary library;
  conformance::RecordingTransport recorder{library};
  Changer changer;
};

// What the driver asked with each READ ELEMENT STATUS, and whether it was refused.
struct Sent {
  bool voltag;
  bool dvcid;
  bool refused;
  bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* os) {
  *os << (s.voltag ? "VOLTAG " : "") << (s.dvcid ? "DVCID " : "") << (s.refused ? "refused" : "answered");
}

std::vector<Sent> readsSent(const conformance::RecordingTransport& recorder) {
  std::vector<Sent> sent;
  for (const conformance::Exchange& e : recorder.withOpcode(opcode::kReadElementStatus)) {
    sent.push_back({(e.cdb[1] & kVoltag) != 0, (e.cdb[6] & kDvcid) != 0, e.result.status != 0});
  }
  return sent;
}

TEST(TaglessLibraryRefusingVoltag, DrivesAreReadWithoutIdentifiersAfterTheRefusal) {
  Fixture f(false);
  ASSERT_STATUS(STATUS_SUCCESS, f.changer.startStatus());
  f.recorder.exchanges.clear();

  const auto drives = f.changer.getElementStatus(ChangerDrive, 0, 2, false);
  EXPECT_STATUS(STATUS_SUCCESS, drives.status);
  // The probe with identifiers (and so tags) is refused; the driver drops
  // identifiers for good and asks again, then reads the whole report.
  EXPECT_EQ(readsSent(f.recorder),
            (std::vector<Sent>{{true, true, true}, {false, false, false}, {false, false, false}}));
  const std::vector<std::uint8_t> refusal = f.recorder.withOpcode(opcode::kReadElementStatus).at(0).result.sense;
  ASSERT_GE(refusal.size(), 18u);
  EXPECT_EQ(refusal[2] & 0x0F, 0x05) << "ILLEGAL REQUEST";
  EXPECT_EQ(refusal[12], 0x24) << "INVALID FIELD IN CDB";
  EXPECT_EQ(refusal[15], 0xC8 | 4) << "field pointer valid, in the CDB, bit 4";
  EXPECT_EQ(refusal[17], 1) << "CDB byte 1";

  ASSERT_EQ(drives.value.records.size(), 2u);
  const CHANGER_ELEMENT_STATUS_EX& loaded = drives.value.records[0];
  EXPECT_FLAGS(ELEMENT_STATUS_FULL, loaded.Flags & ELEMENT_STATUS_FULL);
  EXPECT_FLAGS(0u, loaded.Flags & (ELEMENT_STATUS_PRODUCT_DATA | ELEMENT_STATUS_PVOLTAG));
}

TEST(TaglessLibraryRefusingVoltag, ARequestForTagsIsRefused) {
  Fixture f(false);
  const auto slots = f.changer.getElementStatus(ChangerSlot, 0, 24, true);
  EXPECT_STATUS(STATUS_INVALID_DEVICE_REQUEST, slots.status);
  // Without tags the same slots read well.
  const auto untagged = f.changer.getElementStatus(ChangerSlot, 0, 24, false);
  EXPECT_STATUS(STATUS_SUCCESS, untagged.status);
  EXPECT_FLAGS(ELEMENT_STATUS_FULL, untagged.value.records.at(0).Flags & ELEMENT_STATUS_FULL);
}

TEST(TaglessLibraryIgnoringVoltag, DriveIdentifiersAreFoundWithoutTags) {
  Fixture f(true);
  ASSERT_STATUS(STATUS_SUCCESS, f.changer.startStatus());
  f.recorder.exchanges.clear();

  const auto drives = f.changer.getElementStatus(ChangerDrive, 0, 2, true);
  EXPECT_STATUS(STATUS_SUCCESS, drives.status);
  EXPECT_EQ(readsSent(f.recorder), (std::vector<Sent>{{true, true, false}, {true, true, false}}));
  ASSERT_EQ(drives.value.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("drive " + std::to_string(i));
    const CHANGER_ELEMENT_STATUS_EX& drive = drives.value.records[i];
    EXPECT_EQ(text(drive.VendorIdentification, 8), "VOLMARA ");
    EXPECT_EQ(text(drive.ProductIdentification, 16), "TQ DRIVE        ");
    EXPECT_EQ(text(drive.SerialNumber, 12), sim::defaultDriveIdentity(i).serial);
    EXPECT_FLAGS(ELEMENT_STATUS_PRODUCT_DATA, drive.Flags & ELEMENT_STATUS_PRODUCT_DATA);
    EXPECT_FLAGS(0u, drive.Flags & ELEMENT_STATUS_PVOLTAG) << "no reader, no tag";
  }
}

TEST(TaglessLibraryIgnoringVoltag, SlotsAreReadWithoutTags) {
  Fixture f(true);
  const auto slots = f.changer.getElementStatus(ChangerSlot, 0, 24, true);
  EXPECT_STATUS(STATUS_SUCCESS, slots.status);
  const CHANGER_ELEMENT_STATUS_EX& loaded = slots.value.records.at(0);
  // Full, no tag and no tag exception: the page says it holds no tags.
  EXPECT_FLAGS(ELEMENT_STATUS_FULL,
               loaded.Flags & (ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG | ELEMENT_STATUS_EXCEPT));
}

}  // namespace
}  // namespace tq::test
