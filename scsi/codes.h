// SPDX-License-Identifier: Apache-2.0
// The SCSI vocabulary of everything above the driver: operation codes, sense
// keys, additional sense codes, statuses, device types and pages, each written
// here once. The driver keeps a kernel copy of those it sends and reads
// (driver/cdb.h, driver/sense_codes.h), which a test holds to these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::scsi {

namespace opcode {
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kInitializeElementStatus = 0x07;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kReserve6 = 0x16;
inline constexpr std::uint8_t kRelease6 = 0x17;
inline constexpr std::uint8_t kModeSense6 = 0x1A;
inline constexpr std::uint8_t kOpenCloseImportExport = 0x1B;
inline constexpr std::uint8_t kSendDiagnostic = 0x1D;
inline constexpr std::uint8_t kPreventAllowMediumRemoval = 0x1E;
inline constexpr std::uint8_t kPositionToElement = 0x2B;
inline constexpr std::uint8_t kInitializeElementStatusWithRange = 0x37;
inline constexpr std::uint8_t kReportLuns = 0xA0;
inline constexpr std::uint8_t kMoveMedium = 0xA5;
inline constexpr std::uint8_t kExchangeMedium = 0xA6;
inline constexpr std::uint8_t kReadElementStatus = 0xB8;
}  // namespace opcode

// The CDB fields that more than one layer reads.
namespace cdb_field {
// INQUIRY: byte 1 bit 0 (EVPD) asks for a vital product data page, byte 2 names it.
inline constexpr std::size_t kEvpdByte = 1;
inline constexpr std::uint8_t kEvpd = 0x01;
// INQUIRY's vital product data page, MODE SENSE's page (its low six bits).
inline constexpr std::size_t kPageCodeByte = 2;
inline constexpr std::uint8_t kModePageCodeMask = 0x3F;
}  // namespace cdb_field

// OPEN/CLOSE IMPORT/EXPORT ELEMENT's action code (CDB byte 4).
namespace import_export_action {
inline constexpr std::uint8_t kOpen = 0x00;
inline constexpr std::uint8_t kClose = 0x01;
}  // namespace import_export_action

// The status byte of a command's answer.
namespace status {
inline constexpr std::uint8_t kGood = 0x00;
inline constexpr std::uint8_t kCheckCondition = 0x02;
inline constexpr std::uint8_t kBusy = 0x08;
inline constexpr std::uint8_t kReservationConflict = 0x18;
inline constexpr std::uint8_t kTaskAborted = 0x40;
}  // namespace status

namespace sense_key {
inline constexpr std::uint8_t kNoSense = 0x0;
inline constexpr std::uint8_t kRecoveredError = 0x1;
inline constexpr std::uint8_t kNotReady = 0x2;
inline constexpr std::uint8_t kMediumError = 0x3;
inline constexpr std::uint8_t kHardwareError = 0x4;
inline constexpr std::uint8_t kIllegalRequest = 0x5;
inline constexpr std::uint8_t kUnitAttention = 0x6;
inline constexpr std::uint8_t kDataProtect = 0x7;
inline constexpr std::uint8_t kAbortedCommand = 0xB;
}  // namespace sense_key

// Sense data: fixed format (70h, 71h) or descriptor format (72h, 73h), the
// layout that the host reads and the simulated library writes.
namespace sense_data {
inline constexpr std::uint8_t kResponseCodeMask = 0x7F;
inline constexpr std::uint8_t kFixedCurrent = 0x70;
inline constexpr std::uint8_t kFixedDeferred = 0x71;  // about an earlier command
inline constexpr std::uint8_t kDescriptorCurrent = 0x72;
inline constexpr std::uint8_t kDescriptorDeferred = 0x73;
inline constexpr std::uint8_t kKeyMask = 0x0F;

// Fixed format: 18 bytes, as the host passes sense on.
inline constexpr std::size_t kFixedLength = 18;
inline constexpr std::size_t kFixedKeyAt = 2;
inline constexpr std::size_t kFixedAdditionalLengthAt = 7;
inline constexpr std::size_t kFixedAscAt = 12;
inline constexpr std::size_t kFixedAscqAt = 13;
inline constexpr std::size_t kFixedKeySpecificAt = 15;

// Descriptor format: the header's codes, then descriptors from byte 8, each its
// type, its additional length and that many bytes.
inline constexpr std::size_t kDescriptorKeyAt = 1;
inline constexpr std::size_t kDescriptorAscAt = 2;
inline constexpr std::size_t kDescriptorAscqAt = 3;
inline constexpr std::size_t kDescriptorAdditionalLengthAt = 7;
inline constexpr std::size_t kDescriptorHeaderLength = 8;
inline constexpr std::uint8_t kKeySpecificDescriptor = 0x02;
inline constexpr std::size_t kKeySpecificDescriptorLength = 8;
inline constexpr std::size_t kDescriptorKeySpecificAt = 4;  // inside the sense-key specific descriptor

// The three sense-key specific bytes of a field pointer: flags, then the CDB byte.
inline constexpr std::size_t kKeySpecificLength = 3;
inline constexpr std::uint8_t kSksv = 0x80;         // the bytes are valid
inline constexpr std::uint8_t kCommandData = 0x40;  // the pointer is into the CDB
inline constexpr std::uint8_t kBitPointerValid = 0x08;
inline constexpr std::uint8_t kBitPointerMask = 0x07;
}  // namespace sense_data

// An additional sense code and its qualifier (ASC/ASCQ).
struct AdditionalSense {
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool operator==(const AdditionalSense&) const = default;
};

// In the standards' words where they have them; 80h and above are vendors' codes.
namespace asc {
inline constexpr AdditionalSense kNoAdditionalSense{0x00, 0x00};
inline constexpr AdditionalSense kBecomingReady{0x04, 0x01};
inline constexpr AdditionalSense kNotReadyManualIntervention{0x04, 0x03};
inline constexpr AdditionalSense kNotReadyOffline{0x04, 0x12};
inline constexpr AdditionalSense kNotReadyDoorOpen{0x04, 0x83};      // a vendor's
inline constexpr AdditionalSense kNotReadyNotConnected{0x04, 0x8E};  // a vendor's
inline constexpr AdditionalSense kInvalidOpcode{0x20, 0x00};
inline constexpr AdditionalSense kInvalidElementAddress{0x21, 0x01};
inline constexpr AdditionalSense kInvalidFieldInCdb{0x24, 0x00};
inline constexpr AdditionalSense kLogicalUnitNotSupported{0x25, 0x00};
inline constexpr AdditionalSense kNotReadyToReadyChange{0x28, 0x00};
inline constexpr AdditionalSense kImportExportAccessed{0x28, 0x01};
inline constexpr AdditionalSense kPowerOn{0x29, 0x00};  // power on, reset, or bus device reset
inline constexpr AdditionalSense kPowerOnOccurred{0x29, 0x01};
inline constexpr AdditionalSense kBusReset{0x29, 0x02};
inline constexpr AdditionalSense kBusDeviceReset{0x29, 0x03};
inline constexpr AdditionalSense kDeviceInternalReset{0x29, 0x04};
inline constexpr AdditionalSense kNexusLoss{0x29, 0x07};
inline constexpr AdditionalSense kModeParametersChanged{0x2A, 0x01};
inline constexpr AdditionalSense kReservationsPreempted{0x2A, 0x03};
inline constexpr AdditionalSense kReservationsReleased{0x2A, 0x04};
inline constexpr AdditionalSense kRegistrationsPreempted{0x2A, 0x05};
inline constexpr AdditionalSense kCommandsCleared{0x2F, 0x00};
inline constexpr AdditionalSense kCleaningCartridgeInstalled{0x30, 0x03};
inline constexpr AdditionalSense kVendorSlotNotPresent{0x30, 0x83};  // a vendor's
inline constexpr AdditionalSense kSavingParametersNotSupported{0x39, 0x00};
inline constexpr AdditionalSense kDestinationElementFull{0x3B, 0x0D};
inline constexpr AdditionalSense kSourceElementEmpty{0x3B, 0x0E};
inline constexpr AdditionalSense kMagazineNotAccessible{0x3B, 0x11};
inline constexpr AdditionalSense kMagazineRemoved{0x3B, 0x12};
inline constexpr AdditionalSense kMagazineInserted{0x3B, 0x13};
inline constexpr AdditionalSense kVendorDriveNotUnloaded{0x3B, 0x90};  // a vendor's: the drive may hold its tape
inline constexpr AdditionalSense kOperatingConditionsChanged{0x3F, 0x00};
inline constexpr AdditionalSense kMicrocodeChanged{0x3F, 0x01};
inline constexpr AdditionalSense kInquiryDataChanged{0x3F, 0x03};
inline constexpr AdditionalSense kReportedLunsChanged{0x3F, 0x0E};
inline constexpr AdditionalSense kDiagnosticFailure{0x40, 0x80};  // on component 80h
inline constexpr AdditionalSense kMediaLoadOrEjectFailed{0x53, 0x00};
inline constexpr AdditionalSense kUnloadTapeFailure{0x53, 0x01};
inline constexpr AdditionalSense kMediumRemovalPrevented{0x53, 0x02};
inline constexpr AdditionalSense kRemovalPreventedByDrive{0x53, 0x03};
}  // namespace asc

// Additional sense codes whose every qualifier a table takes alike.
namespace asc_family {
inline constexpr std::uint8_t kNoAdditionalSense = 0x00;
inline constexpr std::uint8_t kIncompatibleMedium = 0x30;  // 30h/NN: an element holds what it cannot use
inline constexpr std::uint8_t kMediumPosition = 0x3B;      // 3Bh/NN: positioning, sources, destinations, magazines
inline constexpr std::uint8_t kDiagnosticFailure = 0x40;   // 40h/NN: diagnostic failure on component NN
}  // namespace asc_family

// The peripheral device type of INQUIRY data, in the low five bits of byte 0
// under the three of the peripheral qualifier.
namespace device_type {
inline constexpr std::uint8_t kMask = 0x1F;
inline constexpr unsigned kQualifierShift = 5;
inline constexpr std::uint8_t kDirectAccess = 0x00;
inline constexpr std::uint8_t kSequentialAccess = 0x01;
inline constexpr std::uint8_t kPrinter = 0x02;
inline constexpr std::uint8_t kProcessor = 0x03;
inline constexpr std::uint8_t kWriteOnce = 0x04;
inline constexpr std::uint8_t kCdDvd = 0x05;
inline constexpr std::uint8_t kOpticalMemory = 0x07;
inline constexpr std::uint8_t kMediumChanger = 0x08;
inline constexpr std::uint8_t kStorageArrayController = 0x0C;
inline constexpr std::uint8_t kEnclosureServices = 0x0D;
inline constexpr std::uint8_t kUnknown = 0x1F;
}  // namespace device_type

// The lengths of the identification fields of standard INQUIRY data, which a
// drive's device identifier in element status repeats.
namespace identification {
inline constexpr std::size_t kVendorLength = 8;
inline constexpr std::size_t kProductLength = 16;
inline constexpr std::size_t kRevisionLength = 4;
}  // namespace identification

namespace mode_page {
inline constexpr std::uint8_t kControl = 0x0A;
inline constexpr std::uint8_t kElementAddressAssignment = 0x1D;
inline constexpr std::uint8_t kTransportGeometry = 0x1E;
inline constexpr std::uint8_t kDeviceCapabilities = 0x1F;
inline constexpr std::uint8_t kAllPages = 0x3F;
}  // namespace mode_page

namespace vpd_page {
inline constexpr std::uint8_t kSupportedPages = 0x00;
inline constexpr std::uint8_t kUnitSerialNumber = 0x80;
}  // namespace vpd_page

}  // namespace tq::scsi
