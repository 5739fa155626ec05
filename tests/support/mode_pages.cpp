// SPDX-License-Identifier: Apache-2.0
#include "tests/support/mode_pages.h"

#include <algorithm>

#include "tests/support/opcodes.h"

namespace tq::test {
namespace {


constexpr std::size_t headerLength = 4;

// The mode parameter header without block descriptors, then the page code and its length.
Bytes emptyPage(std::uint8_t pageCode, std::size_t totalLength) {
  Bytes page(totalLength, 0);
  // The mode data length does not count its own byte, so an answer of 24 bytes says 23.
  page[0] = static_cast<std::uint8_t>(totalLength - 1);
  page[headerLength] = pageCode;
  // The page length leaves out the header and the page's own first two bytes: 24 bytes in total
  // give 18, and 8 give 2.
  page[headerLength + 1] = static_cast<std::uint8_t>(totalLength - headerLength - 2);
  return page;
}

}  // namespace

Bytes transportGeometryPage(std::uint8_t rotateByte) {
  Bytes page = emptyPage(page_code::TransportGeometry, 8);
  page[6] = rotateByte;
  return page;
}

Bytes deviceCapabilitiesPage(const DeviceCapabilities& capabilities) {
  Bytes page = emptyPage(page_code::DeviceCapabilities, 24);
  page[6] = capabilities.storage;
  // Each array has four entries, so the two copies fill bytes 8 to 11 and 16 to 19 and leave the
  // bytes between them zero.
  std::copy(capabilities.moves.begin(), capabilities.moves.end(), page.begin() + 8);
  std::copy(capabilities.exchanges.begin(), capabilities.exchanges.end(), page.begin() + 16);
  return page;
}

ModePageAnswers modePages(const LibraryShape& shape, std::uint8_t rotateByte,
                          const DeviceCapabilities& capabilities) {
  return {
      {page_code::ElementAddress, withData(elementAddressPage(shape))},
      {page_code::TransportGeometry, withData(transportGeometryPage(rotateByte))},
      {page_code::DeviceCapabilities, withData(deviceCapabilitiesPage(capabilities))},
  };
}

void scriptModePages(ScriptedDevice& device, ModePageAnswers answers) {
  // The handler owns its answers, so it stays valid after this function returns.
  device.on(opcode::kModeSense6, [answers = std::move(answers)](const RecordedCommand& command) {
    // Masks off the page control bits, so a request for current, changeable or default values gets
    // the same answer: 0x1D and 0xDD both find page 0x1D.
    const auto it = answers.find(static_cast<std::uint8_t>(command.cdb[2] & 0x3F));
    return it != answers.end() ? it->second : checkCondition(0x5, 0x24, 0x00);
  });
}

}  // namespace tq::test
