// SPDX-License-Identifier: Apache-2.0
// The driver's kernel copy of the SCSI vocabulary against the vocabulary of
// the layers above it: every code the driver spells has its twin there, of the
// same value.
#include <gtest/gtest.h>

#include "driver/cdb.h"
#include "driver/sense_codes.h"
#include "platform/srb.h"
#include "scsi/codes.h"

namespace tq::test {
namespace {

// Both sides are stored as int, so constants that the two vocabularies declare with different
// types can be compared directly, without a mismatch of signedness or enumeration.
struct SameCode {
  const char* name;
  int driver;
  int shared;
};

// Each row pairs two named constants and no bare number, so a value changed on one side alone
// breaks the match. The table is kept by hand: a code added to the driver is compared only once it
// has a row here. Brace initialisation in a constexpr table also makes a value that does not fit
// an int a compile error.
constexpr SameCode kSameCodes[] = {
    {"TEST UNIT READY", scsi_op::TestUnitReady, scsi::opcode::kTestUnitReady},
    {"INQUIRY", scsi_op::Inquiry, scsi::opcode::kInquiry},
    {"MODE SENSE(6)", scsi_op::ModeSense6, scsi::opcode::kModeSense6},
    {"OPEN/CLOSE IMPORT/EXPORT ELEMENT", scsi_op::OpenCloseImportExport, scsi::opcode::kOpenCloseImportExport},
    {"SEND DIAGNOSTIC", scsi_op::SendDiagnostic, scsi::opcode::kSendDiagnostic},
    {"PREVENT ALLOW MEDIUM REMOVAL", scsi_op::PreventAllowMediumRemoval, scsi::opcode::kPreventAllowMediumRemoval},
    {"INITIALIZE ELEMENT STATUS", scsi_op::InitializeElementStatus, scsi::opcode::kInitializeElementStatus},
    {"POSITION TO ELEMENT", scsi_op::PositionToElement, scsi::opcode::kPositionToElement},
    {"INITIALIZE ELEMENT STATUS WITH RANGE", scsi_op::InitializeElementStatusWithRange,
     scsi::opcode::kInitializeElementStatusWithRange},
    {"MOVE MEDIUM", scsi_op::MoveMedium, scsi::opcode::kMoveMedium},
    {"EXCHANGE MEDIUM", scsi_op::ExchangeMedium, scsi::opcode::kExchangeMedium},
    {"READ ELEMENT STATUS", scsi_op::ReadElementStatus, scsi::opcode::kReadElementStatus},
    {"EVPD", VITAL_PRODUCT_DATA, scsi::cdb_field::kEvpd},
    {"mode page: element address assignment", mode_page::ElementAddressAssignment,
     scsi::mode_page::kElementAddressAssignment},
    {"mode page: transport geometry", mode_page::TransportGeometry, scsi::mode_page::kTransportGeometry},
    {"mode page: device capabilities", mode_page::DeviceCapabilities, scsi::mode_page::kDeviceCapabilities},
    {"vital product data page: unit serial number", VPD_SERIAL_NUMBER, scsi::vpd_page::kUnitSerialNumber},
    {"import/export action: open", ie_action::Open, scsi::import_export_action::kOpen},
    {"import/export action: close", ie_action::Close, scsi::import_export_action::kClose},
    {"device type: medium changer", MEDIUM_CHANGER, scsi::device_type::kMediumChanger},
    {"sense key: NOT READY", sense_key::NotReady, scsi::sense_key::kNotReady},
    {"sense key: HARDWARE ERROR", sense_key::HardwareError, scsi::sense_key::kHardwareError},
    {"sense key: ILLEGAL REQUEST", sense_key::IllegalRequest, scsi::sense_key::kIllegalRequest},
    {"sense key: UNIT ATTENTION", sense_key::UnitAttention, scsi::sense_key::kUnitAttention},
    {"sense code family: no additional sense", asc_family::NoAdditionalSense,
     scsi::asc_family::kNoAdditionalSense},
    {"sense code family: incompatible medium", asc_family::IncompatibleMedium,
     scsi::asc_family::kIncompatibleMedium},
    {"sense code family: medium position", asc_family::MediumPosition, scsi::asc_family::kMediumPosition},
};

TEST(Vocabulary, EveryCodeOfTheDriverHasItsTwinAboveIt) {
  // EXPECT lets the loop go on after a mismatch, where ASSERT would end it, so one run names each
  // row that differs.
  for (const SameCode& code : kSameCodes) EXPECT_EQ(code.driver, code.shared) << code.name;
}

// A sense code is two bytes, the additional sense code and its qualifier, and each side has a
// struct of its own for the pair. That is why these codes have a table apart from the single
// numbers; the sense keys are such numbers and stand in kSameCodes.
struct SameSense {
  const char* name;
  SENSE_CODE driver;
  scsi::AdditionalSense shared;
};

// Both bytes matter in a row: several NOT READY conditions share the code 04h and differ in the
// qualifier alone, so equal first bytes do not make two codes the same.
constexpr SameSense kSameSenses[] = {
    {"NOT READY, OFFLINE", asc::NotReadyOffline, scsi::asc::kNotReadyOffline},
    {"door open", asc::NotReadyDoorOpen, scsi::asc::kNotReadyDoorOpen},
    {"not connected", asc::NotReadyNotConnected, scsi::asc::kNotReadyNotConnected},
    {"NOT READY TO READY CHANGE", asc::NotReadyToReadyChange, scsi::asc::kNotReadyToReadyChange},
    {"IMPORT OR EXPORT ELEMENT ACCESSED", asc::ImportExportAccessed, scsi::asc::kImportExportAccessed},
    {"MODE PARAMETERS CHANGED", asc::ModeParametersChanged, scsi::asc::kModeParametersChanged},
    {"CLEANING CARTRIDGE INSTALLED", asc::CleaningCartridgeInstalled, scsi::asc::kCleaningCartridgeInstalled},
    {"slot not present", asc::VendorSlotNotPresent, scsi::asc::kVendorSlotNotPresent},
    {"MEDIUM MAGAZINE REMOVED", asc::MagazineRemoved, scsi::asc::kMagazineRemoved},
    {"MEDIA LOAD OR EJECT FAILED", asc::MediaLoadOrEjectFailed, scsi::asc::kMediaLoadOrEjectFailed},
    {"UNLOAD TAPE FAILURE", asc::UnloadTapeFailure, scsi::asc::kUnloadTapeFailure},
    {"MEDIUM REMOVAL PREVENTED BY DATA TRANSFER ELEMENT", asc::RemovalPreventedByDrive,
     scsi::asc::kRemovalPreventedByDrive},
};

TEST(Vocabulary, EverySenseCodeOfTheDriverHasItsTwinAboveIt) {
  for (const SameSense& code : kSameSenses) {
    // The two structs are different types, so they are compared byte by byte; a failure then also
    // shows whether the code or the qualifier differs.
    EXPECT_EQ(code.driver.Asc, code.shared.asc) << code.name;
    EXPECT_EQ(code.driver.Ascq, code.shared.ascq) << code.name;
  }
}

}  // namespace
}  // namespace tq::test
