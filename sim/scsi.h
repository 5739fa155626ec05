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
inline constexpr std::uint8_t TestUnitReady = 0x00;
inline constexpr std::uint8_t RequestSense = 0x03;
inline constexpr std::uint8_t InitializeElementStatus = 0x07;
inline constexpr std::uint8_t Inquiry = 0x12;
inline constexpr std::uint8_t ModeSense6 = 0x1A;
inline constexpr std::uint8_t OpenCloseImportExport = 0x1B;
inline constexpr std::uint8_t SendDiagnostic = 0x1D;
inline constexpr std::uint8_t PreventAllowMediumRemoval = 0x1E;
inline constexpr std::uint8_t PositionToElement = 0x2B;
inline constexpr std::uint8_t InitializeElementStatusWithRange = 0x37;
inline constexpr std::uint8_t MoveMedium = 0xA5;
inline constexpr std::uint8_t ExchangeMedium = 0xA6;
inline constexpr std::uint8_t ReadElementStatus = 0xB8;
}  // namespace opcode

namespace sense_key {
inline constexpr std::uint8_t NoSense = 0x0;
inline constexpr std::uint8_t NotReady = 0x2;
inline constexpr std::uint8_t HardwareError = 0x4;
inline constexpr std::uint8_t IllegalRequest = 0x5;
inline constexpr std::uint8_t UnitAttention = 0x6;
inline constexpr std::uint8_t AbortedCommand = 0xB;
}  // namespace sense_key

struct AdditionalSense {
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool operator==(const AdditionalSense&) const = default;
};

namespace asc {
inline constexpr AdditionalSense NoAdditionalSense{0x00, 0x00};
inline constexpr AdditionalSense NotReadyOffline{0x04, 0x12};
inline constexpr AdditionalSense NotReadyDoorOpen{0x04, 0x83};
inline constexpr AdditionalSense NotReadyNotConnected{0x04, 0x8E};
inline constexpr AdditionalSense InvalidOpcode{0x20, 0x00};
inline constexpr AdditionalSense InvalidElementAddress{0x21, 0x01};
inline constexpr AdditionalSense InvalidFieldInCdb{0x24, 0x00};
inline constexpr AdditionalSense NotReadyToReadyChange{0x28, 0x00};
inline constexpr AdditionalSense ImportExportAccessed{0x28, 0x01};
inline constexpr AdditionalSense PowerOn{0x29, 0x00};
inline constexpr AdditionalSense ModeParametersChanged{0x2A, 0x01};
inline constexpr AdditionalSense SavingParametersNotSupported{0x39, 0x00};
inline constexpr AdditionalSense DestinationElementFull{0x3B, 0x0D};
inline constexpr AdditionalSense SourceElementEmpty{0x3B, 0x0E};
inline constexpr AdditionalSense MagazineNotAccessible{0x3B, 0x11};
inline constexpr AdditionalSense DiagnosticFailure{0x40, 0x80};
inline constexpr AdditionalSense MediumRemovalPrevented{0x53, 0x02};
}  // namespace asc

namespace mode_page {
inline constexpr std::uint8_t Control = 0x0A;
inline constexpr std::uint8_t ElementAddressAssignment = 0x1D;
inline constexpr std::uint8_t TransportGeometry = 0x1E;
inline constexpr std::uint8_t DeviceCapabilities = 0x1F;
inline constexpr std::uint8_t AllPages = 0x3F;
}  // namespace mode_page

namespace vpd_page {
inline constexpr std::uint8_t SupportedPages = 0x00;
inline constexpr std::uint8_t UnitSerialNumber = 0x80;
}  // namespace vpd_page

inline constexpr std::uint8_t kMediumChangerDeviceType = 0x08;

}  // namespace tq::sim
