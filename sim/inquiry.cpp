// SPDX-License-Identifier: Apache-2.0
// INQUIRY: standard data and the vital product data pages 00h and 80h.
#include <algorithm>
#include <array>
#include <string>

#include "sim/command.h"

namespace tq::sim {
namespace {

// Builds the data that identifies the simulated changer, straight from its configuration. The
// inquiry handler first looks at the EVPD bit: clear gives the fixed-size standard data, set gives
// the vital product data page named in the CDB. Both kinds of answer are built whole here, and
// cutting them to the allocation length is left to the code that delivers the reply. Nothing in
// the library state is changed.
constexpr std::size_t kStandardLength = 96;
constexpr std::uint8_t kVersionSpc4 = 0x06;
constexpr std::uint8_t kResponseDataFormat = 0x02;
constexpr std::size_t kVendorAt = 8;
constexpr std::size_t kProductAt = 16;
constexpr std::size_t kRevisionAt = 32;
constexpr std::size_t kBarcodeByte = 55;  // last vendor-specific byte
constexpr unsigned kBarcodeBit = 0;
constexpr std::size_t kVpdHeaderLength = 4;
// This list is the payload of page 00h, so a page added to the switch in inquiry must be added
// here as well, or initiators will not learn of it.
constexpr std::array<std::uint8_t, 2> kSupportedVpdPages = {vpd_page::kSupportedPages, vpd_page::kUnitSerialNumber};


// Spaces go in first, so short text ends up left-aligned and padded, while text longer than width
// is cut. The caller must see that at + width stays within data, as nothing here checks it.
void putPadded(std::vector<std::uint8_t>& data, std::size_t at, const std::string& text, std::size_t width) {
  std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), width, ' ');
  std::copy_n(text.begin(), std::min(text.size(), width), data.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<std::uint8_t> standardData(const LibraryConfig& config) {
  std::vector<std::uint8_t> data(kStandardLength, 0);
  data[0] = scsi::device_type::kMediumChanger;
  data[2] = kVersionSpc4;
  data[3] = kResponseDataFormat;
  // The additional length counts the bytes after byte 4 itself: 96 - 5 = 91.
  data[4] = static_cast<std::uint8_t>(kStandardLength - 5);
  using namespace scsi::identification;
  putPadded(data, kVendorAt, config.identity.vendor, kVendorLength);
  putPadded(data, kProductAt, config.identity.product, kProductLength);
  putPadded(data, kRevisionAt, config.identity.revision, kRevisionLength);
  data[kBarcodeByte] = config.barcodeReader ? bitOf(kBarcodeBit) : 0;
  return data;
}

std::vector<std::uint8_t> vpdPage(std::uint8_t code, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> data(kVpdHeaderLength + payload.size(), 0);
  data[0] = scsi::device_type::kMediumChanger;
  data[1] = code;
  // The page length leaves out the 4-byte header, so page 00h with its two codes says 2 and is 6
  // bytes long.
  putBe16(data, 2, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), data.begin() + kVpdHeaderLength);
  return data;
}

// The field is right-aligned ASCII: a field wider than the number starts with spaces.
std::string serialField(const Identity& identity) {
  // Taking the larger of the two keeps the subtraction below from wrapping and never cuts a
  // serial: width 10 with "ABC123" gives four spaces first, width 4 gives the six characters
  // alone.
  const std::size_t width = std::max<std::size_t>(identity.serialWidth, identity.serial.size());
  return std::string(width - identity.serial.size(), ' ') + identity.serial;
}

}  // namespace

Reply inquiry(LibraryState& state, const Cdb& cdb) {
  using scsi::cdb_field::kEvpd, scsi::cdb_field::kEvpdByte, scsi::cdb_field::kPageCodeByte;
  const std::uint8_t page = cdb[kPageCodeByte];
  if ((cdb[kEvpdByte] & kEvpd) == 0) {
    // A page code means something only with EVPD set, so a non-zero one is refused here.
    if (page != 0) return Reply::fail(illegalField(kPageCodeByte));
    return Reply::withData(standardData(state.config));
  }
  switch (page) {
    case vpd_page::kSupportedPages:
      return Reply::withData(vpdPage(page, kSupportedVpdPages));
    case vpd_page::kUnitSerialNumber: {
      // The string needs a name because the span below points into its characters until vpdPage
      // has copied them.
      const std::string serial = serialField(state.config.identity);
      return Reply::withData(vpdPage(page, std::span(reinterpret_cast<const std::uint8_t*>(serial.data()),
                                                     serial.size())));
    }
    default:
      return Reply::fail(illegalField(kPageCodeByte));
  }
}

}  // namespace tq::sim
