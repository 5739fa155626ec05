// SPDX-License-Identifier: Apache-2.0
// Builders of READ ELEMENT STATUS data as a library sends it, and a checked
// run of the decoder over such data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/library.h"

namespace tq::test {

using Bytes = std::vector<std::uint8_t>;

// Byte 2 of a descriptor.
namespace element_bit {
inline constexpr std::uint8_t Full = 0x01;
inline constexpr std::uint8_t ImpExp = 0x02;
inline constexpr std::uint8_t Except = 0x04;
inline constexpr std::uint8_t Access = 0x08;
}  // namespace element_bit

// Byte 6 of a descriptor.
namespace bus_bit {
inline constexpr std::uint8_t LunValid = 0x10;
inline constexpr std::uint8_t IdValid = 0x20;
inline constexpr std::uint8_t NotBus = 0x80;
}  // namespace bus_bit

struct DescriptorSpec {
  std::uint16_t address = 0;
  std::uint8_t status = 0;  // byte 2
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::uint8_t bus = 0;  // byte 6: NOT BUS, ID VALID, LU VALID, LUN
  std::uint8_t targetId = 0;
  std::uint8_t sourceFlags = 0;  // byte 9: SVALID 0x80, INVERT 0x40
  std::uint16_t source = 0;
  Bytes tag;                                    // from byte 12, at most 36 bytes
  // The identification header follows the page's volume tags: with only the
  // primary tag the length is byte 51 and the identifier starts at byte 52.
  std::optional<std::uint8_t> identifierLength;  // last byte of the identification header
  Bytes identifier;                             // right after it
};

// Descriptor length of a drive page asked for device identifiers and tags.
inline constexpr std::uint16_t DriveDescriptorLength = 88;
// With a primary volume tag and an empty identifier header.
inline constexpr std::uint16_t TaggedDescriptorLength = 52;

struct PageSpec {
  PageSpec(std::uint8_t type, bool tags, std::uint16_t length, std::vector<DescriptorSpec> list = {})
      : typeCode(type), volumeTags(tags), descriptorLength(length), descriptors(std::move(list)) {}

  std::uint8_t typeCode;
  bool volumeTags;  // PVOLTAG
  bool alternateTags = false;  // AVOLTAG
  std::uint16_t descriptorLength;
  std::vector<DescriptorSpec> descriptors;
};

struct ReportSpec {
  ReportSpec(std::vector<PageSpec> list = {}, std::optional<std::uint16_t> available = {})
      : pages(std::move(list)), elementsAvailable(available) {}

  std::vector<PageSpec> pages;
  std::optional<std::uint16_t> elementsAvailable;  // by default the descriptors, an empty page counting 1
};

// Where the identification header of a page's descriptors starts.
std::size_t identifierHeaderOffset(const PageSpec& page);
// One descriptor of the page, its fields cut off where the descriptor length ends.
Bytes descriptorBytes(const DescriptorSpec& descriptor, const PageSpec& page);
Bytes elementStatusData(const ReportSpec& report);
// A 36-byte volume tag: the text, space padded.
Bytes volumeTag(const std::string& text);
// A full slot with a volume tag, for walks that only care about counts.
DescriptorSpec slot(std::uint16_t address, const std::string& tag = "TQ0001L8");

// The decoder's output, records widened to the 156-byte layout (the rest zero).
struct Decoded {
  ULONG recordSize = 0;
  std::vector<CHANGER_ELEMENT_STATUS_EX> records;  // every whole record the output held
  Bytes output;
  // Records that are not all zero: the descriptors the walk reported.
  std::size_t reported() const;
};

// Runs DecodeElementStatus with input and output buffers of exactly the given
// sizes on the heap, so that a read or write past them is caught by the address
// sanitizer. The output starts poisoned.
Decoded decode(const Bytes& data, const ELEMENT_ADDRESS_MAP& map, ULONG numberOfElements, bool volumeTagInfo,
               ULONG outputLength);
// The same for a transfer that delivered only the first `arrived` bytes of the
// data. The rest stays in the buffer as the library built it, so a read even one
// byte past what arrived takes real values, and the test sees it without the
// sanitizer.
Decoded decode(const Bytes& data, std::size_t arrived, const ELEMENT_ADDRESS_MAP& map, ULONG numberOfElements,
               bool volumeTagInfo, ULONG outputLength);

}  // namespace tq::test
