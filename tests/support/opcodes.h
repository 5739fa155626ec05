// The SCSI operation codes the tests send, script a device for and pick out of
// what was sent, one name each. The tests spell them here, and do not borrow
// the driver's or the simulator's constants, which are what they check.
#pragma once

#include <cstdint>

namespace tq::test::opcode {

inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kInitializeElementStatus = 0x07;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kModeSense6 = 0x1A;
inline constexpr std::uint8_t kOpenCloseImportExport = 0x1B;
inline constexpr std::uint8_t kSendDiagnostic = 0x1D;
inline constexpr std::uint8_t kPreventAllowMediumRemoval = 0x1E;
inline constexpr std::uint8_t kPositionToElement = 0x2B;
inline constexpr std::uint8_t kInitializeElementStatusWithRange = 0x37;
inline constexpr std::uint8_t kMoveMedium = 0xA5;
inline constexpr std::uint8_t kExchangeMedium = 0xA6;
inline constexpr std::uint8_t kReadElementStatus = 0xB8;

}  // namespace tq::test::opcode
