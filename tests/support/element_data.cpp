// SPDX-License-Identifier: Apache-2.0
#include "tests/support/element_data.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/bytes.h"

namespace tq::test {
namespace {

// Writes bytes at offset, as far as the descriptor reaches.
void putField(Bytes& descriptor, std::size_t offset, const Bytes& field) {
  // The descriptor never grows: a field crossing its end is cut, and one starting past the end
  // writes nothing. This lets a page with short descriptors use the same specs.
  for (std::size_t i = 0; i < field.size() && offset + i < descriptor.size(); ++i) descriptor[offset + i] = field[i];
}

Bytes be16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

}  // namespace

std::size_t identifierHeaderOffset(const PageSpec& page) {
  const std::size_t tag = MAX_VOLUME_ID_SIZE;
  // The fixed part takes 12 bytes and each volume tag 36, so the header starts at 12 without tags,
  // 48 with one and 84 with both.
  return 12 + (page.volumeTags ? tag : 0) + (page.alternateTags ? tag : 0);
}

Bytes descriptorBytes(const DescriptorSpec& d, const PageSpec& page) {
  Bytes bytes(page.descriptorLength, 0);
  putField(bytes, 0, be16(d.address));
  // Fills bytes 2 to 9 in one go. The two literal zeros are bytes 3 and 8.
  putField(bytes, 2, {d.status, 0, d.asc, d.ascq, d.bus, d.targetId, 0, d.sourceFlags});
  putField(bytes, 10, be16(d.source));
  Bytes tag = d.tag;
  // Cut to the tag field so that a longer tag cannot run into the bytes behind it.
  tag.resize(std::min<std::size_t>(tag.size(), MAX_VOLUME_ID_SIZE));
  putField(bytes, 12, tag);
  const std::size_t header = identifierHeaderOffset(page);
  // The length is written only when set and is not derived from the identifier, so a test can
  // announce more or fewer bytes than follow. Without tags these fields overlap the tag area, and
  // being written last they win.
  if (d.identifierLength) putField(bytes, header + 3, {*d.identifierLength});
  putField(bytes, header + 4, d.identifier);
  return bytes;
}

Bytes elementStatusData(const ReportSpec& report) {
  // The report header stays zero until all pages are appended, since its counts are known only
  // then.
  Bytes data(8, 0);
  std::size_t elements = 0;
  for (const PageSpec& page : report.pages) {
    Bytes descriptors;
    for (const DescriptorSpec& d : page.descriptors) {
      const Bytes one = descriptorBytes(d, page);
      descriptors.insert(descriptors.end(), one.begin(), one.end());
    }
    Bytes header(8, 0);
    header[0] = page.typeCode;
    header[1] = static_cast<std::uint8_t>((page.volumeTags ? 0x80 : 0x00) | (page.alternateTags ? 0x40 : 0x00));
    PutBe16(header.data() + 2, page.descriptorLength);
    // Taken from the bytes built, so it equals the number of descriptors times the descriptor
    // length.
    PutBe24(header.data() + 5, static_cast<ULONG>(descriptors.size()));
    data.insert(data.end(), header.begin(), header.end());
    data.insert(data.end(), descriptors.begin(), descriptors.end());
    elements += page.descriptors.empty() ? 1 : page.descriptors.size();
  }
  PutBe16(data.data() + 2, report.elementsAvailable.value_or(static_cast<std::uint16_t>(elements)));
  // The count leaves out the report header itself: one page with a single 52-byte descriptor makes
  // 68 bytes and reports 60.
  PutBe24(data.data() + 5, static_cast<ULONG>(data.size() - 8));
  return data;
}

Bytes volumeTag(const std::string& text) {
  // Text beyond 36 characters is dropped.
  Bytes tag(36, ' ');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), tag.size()), tag.begin());
  return tag;
}

DescriptorSpec slot(std::uint16_t address, const std::string& tag) {
  DescriptorSpec d;
  d.address = address;
  d.status = element_bit::Full;
  d.tag = volumeTag(tag);
  return d;
}

std::size_t Decoded::reported() const {
  // A record counts as soon as one of its bytes is nonzero, so one the decoder left untouched
  // counts too, through its 0xA5 fill.
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const auto& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    return std::any_of(bytes, bytes + sizeof record, [](std::uint8_t b) { return b != 0; });
  }));
}

Decoded decode(const Bytes& data, const ELEMENT_ADDRESS_MAP& map, ULONG numberOfElements, bool volumeTagInfo,
               ULONG outputLength) {
  return decode(data, data.size(), map, numberOfElements, volumeTagInfo, outputLength);
}

Decoded decode(const Bytes& data, std::size_t arrived, const ELEMENT_ADDRESS_MAP& map, ULONG numberOfElements,
               bool volumeTagInfo, ULONG outputLength) {
  // Exactly sized heap blocks: one byte past either is outside any allocation.
  auto input = std::make_unique<std::uint8_t[]>(data.size());
  std::copy(data.begin(), data.end(), input.get());
  auto output = std::make_unique<std::uint8_t[]>(outputLength);
  std::memset(output.get(), 0xA5, outputLength);

  Decoded decoded;
  // The decoder is told the arrived length, not the size of the block, so arrived must not exceed
  // data.size().
  decoded.recordSize = DecodeElementStatus(input.get(), static_cast<ULONG>(arrived), &map, numberOfElements,
                                           volumeTagInfo ? TRUE : FALSE, output.get(), outputLength);
  decoded.output.assign(output.get(), output.get() + outputLength);
  // A record size of zero would keep the loop below from advancing. The raw output is already
  // saved, so a test can still inspect it.
  if (decoded.recordSize == 0) return decoded;
  // A partial record at the end is left out: 320 bytes of output with 156-byte records give two,
  // and the last 8 bytes appear only in output.
  for (std::size_t offset = 0; offset + decoded.recordSize <= outputLength; offset += decoded.recordSize) {
    CHANGER_ELEMENT_STATUS_EX record{};
    // Shorter records fill the front of the zeroed structure, so their missing tail cannot make
    // them count as reported.
    std::memcpy(&record, output.get() + offset, decoded.recordSize);
    decoded.records.push_back(record);
  }
  return decoded;
}

}  // namespace tq::test
