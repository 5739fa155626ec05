// SPDX-License-Identifier: Apache-2.0
// MODE SENSE(6) answers of the transport geometry and device capabilities
// pages, and a device script that answers every mode page by its page code.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "tests/support/scripted_device.h"

namespace tq::test {

namespace page_code {
inline constexpr std::uint8_t ElementAddress = 0x1D;
inline constexpr std::uint8_t TransportGeometry = 0x1E;
inline constexpr std::uint8_t DeviceCapabilities = 0x1F;
}  // namespace page_code

// Page 1Eh with its 4-byte header, 8 bytes; byte 6 carries Rotate in bit 0.
Bytes transportGeometryPage(std::uint8_t rotateByte = 0x00);

// Page 1Fh with its 4-byte header, 24 bytes (the page's reserved tail included).
struct DeviceCapabilities {
  std::uint8_t storage = 0x0E;  // byte 6: StorDT, StorI/E, StorST, StorMT in bits 3 to 0
  // Bytes 8-11 and 16-19: from transport, slot, import/export element, drive.
  std::array<std::uint8_t, 4> moves{0x0E, 0x0E, 0x0E, 0x0E};
  std::array<std::uint8_t, 4> exchanges{0x00, 0x00, 0x00, 0x00};
};
Bytes deviceCapabilitiesPage(const DeviceCapabilities& capabilities = {});

// Answers by page code; a page without an entry is refused as an invalid field in the CDB.
using ModePageAnswers = std::map<std::uint8_t, Answer>;
ModePageAnswers modePages(const LibraryShape& shape = {}, std::uint8_t rotateByte = 0x00,
                          const DeviceCapabilities& capabilities = {});
void scriptModePages(ScriptedDevice& device, ModePageAnswers answers);

}  // namespace tq::test
