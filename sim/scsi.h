// SPDX-License-Identifier: Apache-2.0
// The media changer's vocabulary: element types, operation codes, sense keys
// and the additional sense codes this device reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tq::sim {

// Element type codes of the element status data and of READ ELEMENT STATUS.
enum class ElementType : std::uint8_t {
  All = 0,
  Transport = 1,
  Storage = 2,
  ImportExport = 3,
  DataTransfer = 4,
};

// The order in which element status is reported and elements are listed.
inline constexpr std::array<ElementType, 4> kElementTypes = {
    ElementType::Transport, ElementType::Storage, ElementType::ImportExport, ElementType::DataTransfer};

// Index 0..3 of a concrete type in kElementTypes (and in every per-type array).
constexpr std::size_t typeIndex(ElementType type) { return static_cast<std::size_t>(type) - 1; }

// "transport", "storage", "import-export", "data-transfer" (also the state file's keys).
const char* toString(ElementType type);
std::optional<ElementType> elementTypeFromString(std::string_view name);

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
inline constexpr std::uint8_t kMoveMedium = 0xA5;
inline constexpr std::uint8_t kExchangeMedium = 0xA6;
inline constexpr std::uint8_t kReadElementStatus = 0xB8;
}  // namespace opcode

namespace sense_key {
inline constexpr std::uint8_t kNoSense = 0x0;
inline constexpr std::uint8_t kNotReady = 0x2;
inline constexpr std::uint8_t kHardwareError = 0x4;
inline constexpr std::uint8_t kIllegalRequest = 0x5;
inline constexpr std::uint8_t kUnitAttention = 0x6;
inline constexpr std::uint8_t kAbortedCommand = 0xB;
}  // namespace sense_key

struct AdditionalSense {
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool operator==(const AdditionalSense&) const = default;
};

namespace asc {
inline constexpr AdditionalSense kNoAdditionalSense{0x00, 0x00};
inline constexpr AdditionalSense kBecomingReady{0x04, 0x01};
inline constexpr AdditionalSense kNotReadyOffline{0x04, 0x12};
inline constexpr AdditionalSense kNotReadyDoorOpen{0x04, 0x83};
inline constexpr AdditionalSense kNotReadyNotConnected{0x04, 0x8E};
inline constexpr AdditionalSense kInvalidOpcode{0x20, 0x00};
inline constexpr AdditionalSense kInvalidElementAddress{0x21, 0x01};
inline constexpr AdditionalSense kInvalidFieldInCdb{0x24, 0x00};
inline constexpr AdditionalSense kNotReadyToReadyChange{0x28, 0x00};
inline constexpr AdditionalSense kImportExportAccessed{0x28, 0x01};
inline constexpr AdditionalSense kPowerOn{0x29, 0x00};
inline constexpr AdditionalSense kModeParametersChanged{0x2A, 0x01};
inline constexpr AdditionalSense kSavingParametersNotSupported{0x39, 0x00};
inline constexpr AdditionalSense kDestinationElementFull{0x3B, 0x0D};
inline constexpr AdditionalSense kSourceElementEmpty{0x3B, 0x0E};
inline constexpr AdditionalSense kMagazineNotAccessible{0x3B, 0x11};
inline constexpr AdditionalSense kDiagnosticFailure{0x40, 0x80};
inline constexpr AdditionalSense kUnloadTapeFailure{0x53, 0x01};
inline constexpr AdditionalSense kMediumRemovalPrevented{0x53, 0x02};
}  // namespace asc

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

inline constexpr std::uint8_t kMediumChangerDeviceType = 0x08;

}  // namespace tq::sim
