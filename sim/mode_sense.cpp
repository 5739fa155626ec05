// SPDX-License-Identifier: Apache-2.0
// MODE SENSE(6) of the control page and the media changer's pages: element
// address assignment, transport geometry and device capabilities.
#include <array>

#include "sim/command.h"

namespace tq::sim {
namespace {

constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kBlockDescriptorLength = 8;
constexpr std::size_t kDbdByte = 1;
constexpr unsigned kDbdBit = 3;
constexpr std::size_t kPageByte = scsi::cdb_field::kPageCodeByte;
constexpr std::size_t kSubpageByte = 3;
constexpr std::uint8_t kPageCodeMask = scsi::cdb_field::kModePageCodeMask;

enum class PageControl : std::uint8_t { Current = 0, Changeable = 1, Default = 2, Saved = 3 };

// Control page: only D_SENSE (byte 2 bit 2), the format of the library's sense data.
std::vector<std::uint8_t> control(const LibraryConfig& config) {
  constexpr std::uint8_t kDescriptorSense = 0x04;
  std::vector<std::uint8_t> page(12, 0);
  page[0] = mode_page::kControl;
  page[1] = static_cast<std::uint8_t>(page.size() - 2);
  if (config.descriptorSense) page[2] = kDescriptorSense;
  return page;
}

// Element address assignment page: the four (first address, count) pairs in report order; a
// type numbered with gaps is declared from its first address with all its elements.
std::vector<std::uint8_t> elementAddressAssignment(const LibraryConfig& config) {
  std::vector<std::uint8_t> page(20, 0);
  page[0] = mode_page::kElementAddressAssignment;
  page[1] = static_cast<std::uint8_t>(page.size() - 2);
  std::size_t at = 2;
  for (ElementType type : kElementTypes) {
    putBe16(page, at, config.range(type).first);
    putBe16(page, at + 2, config.count(type));
    at += 4;
  }
  return page;
}

// Transport geometry page: one 2-byte descriptor (Rotate, member number) per transport.
std::vector<std::uint8_t> transportGeometry(const LibraryConfig& config) {
  const std::size_t transports = config.count(ElementType::Transport);
  std::vector<std::uint8_t> page(2 + 2 * transports, 0);
  page[0] = mode_page::kTransportGeometry;
  page[1] = static_cast<std::uint8_t>(2 * transports);
  for (std::size_t i = 0; i < transports; ++i) {
    page[2 + 2 * i] = config.capabilities.rotate ? 0x01 : 0x00;
    page[3 + 2 * i] = static_cast<std::uint8_t>(i);
  }
  return page;
}

// Device capabilities page: storage bits, then per source type the valid moves
// (page bytes 4-7) and exchanges (page bytes 12-15).
std::vector<std::uint8_t> deviceCapabilities(const LibraryConfig& config) {
  std::vector<std::uint8_t> page(20, 0);
  page[0] = mode_page::kDeviceCapabilities;
  page[1] = static_cast<std::uint8_t>(page.size() - 2);
  page[2] = config.capabilities.storage;
  for (ElementType type : kElementTypes) {
    page[4 + typeIndex(type)] = config.capabilities.moves[typeIndex(type)];
    page[12 + typeIndex(type)] = config.capabilities.exchanges[typeIndex(type)];
  }
  return page;
}

using PageBuilder = std::vector<std::uint8_t> (*)(const LibraryConfig&);
struct PageEntry {
  std::uint8_t code;
  PageBuilder build;
  bool inAllPages;
};
// The control page is sent only when asked for by its code: with it, the all-pages
// answer of a library with the most transports would not fit MODE SENSE(6).
constexpr std::array<PageEntry, 4> kPages = {{
    {.code = mode_page::kControl, .build = control, .inAllPages = false},
    {.code = mode_page::kElementAddressAssignment, .build = elementAddressAssignment, .inAllPages = true},
    {.code = mode_page::kTransportGeometry, .build = transportGeometry, .inAllPages = true},
    {.code = mode_page::kDeviceCapabilities, .build = deviceCapabilities, .inAllPages = true},
}};

// Changeable values: nothing can be changed, so every parameter byte is zero.
void maskForChangeable(std::vector<std::uint8_t>& page) { std::fill(page.begin() + 2, page.end(), 0); }

}  // namespace

Reply modeSense6(LibraryState& state, const Cdb& cdb) {
  const auto control = static_cast<PageControl>(cdb[kPageByte] >> 6);
  const std::uint8_t code = cdb[kPageByte] & kPageCodeMask;
  if (control == PageControl::Saved) {
    return Reply::fail(illegalRequest(asc::kSavingParametersNotSupported, kPageByte));
  }
  if (cdb[kSubpageByte] != 0) return Reply::fail(illegalField(kSubpageByte));

  std::vector<std::uint8_t> data(kHeaderLength, 0);
  if (!cdb.bit(kDbdByte, kDbdBit)) {
    data[3] = kBlockDescriptorLength;
    data.resize(kHeaderLength + kBlockDescriptorLength, 0);
  }
  bool found = false;
  for (const PageEntry& entry : kPages) {
    if (code != entry.code && !(code == mode_page::kAllPages && entry.inAllPages)) continue;
    std::vector<std::uint8_t> page = entry.build(state.config);
    if (control == PageControl::Changeable) maskForChangeable(page);
    data.insert(data.end(), page.begin(), page.end());
    found = true;
  }
  if (!found) return Reply::fail(illegalField(kPageByte));
  data[0] = static_cast<std::uint8_t>(data.size() - 1);
  return Reply::withData(std::move(data));
}

}  // namespace tq::sim
