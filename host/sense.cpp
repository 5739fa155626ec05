// SPDX-License-Identifier: Apache-2.0
#include "host/sense.h"

#include <algorithm>

namespace tq {
namespace {

using namespace scsi::sense_data;

// Turns raw sense bytes into SenseFields and back. readSense picks a parser by response code, and
// both parsers trim the data through claimed and hand the sense-key specific bytes to
// readFieldPointer, which leaves the CDB pointer unset unless it is valid and aimed at the CDB.
// normalisedSense chains readSense and fixedSense to turn descriptor data into fixed format.
void readFieldPointer(std::span<const std::uint8_t> bytes, SenseFields& fields) {
  if (bytes.size() < kKeySpecificLength) return;
  if ((bytes[0] & (kSksv | kCommandData)) != (kSksv | kCommandData)) return;
  fields.cdbByte = static_cast<std::uint16_t>((bytes[1] << 8) | bytes[2]);
  if ((bytes[0] & kBitPointerValid) != 0) fields.cdbBit = static_cast<std::uint8_t>(bytes[0] & kBitPointerMask);
}

// The data as far as it claims to go and as far as it arrived.
std::span<const std::uint8_t> claimed(std::span<const std::uint8_t> sense, std::size_t lengthAt) {
  if (sense.size() <= lengthAt) return sense;
  // The length byte counts what follows it: at offset 7 with value 10 the data ends at 7 + 1 + 10
  // = 18, so 32 arrived bytes give 18 and 14 give 14. The result always still holds the length
  // byte itself.
  return sense.first(std::min(sense.size(), lengthAt + 1 + sense[lengthAt]));
}

std::optional<SenseFields> readFixed(std::span<const std::uint8_t> sense) {
  if (sense.size() <= kFixedAscqAt) return std::nullopt;
  const std::span<const std::uint8_t> data = claimed(sense, kFixedAdditionalLengthAt);
  SenseFields fields;
  fields.key = static_cast<std::uint8_t>(data[kFixedKeyAt] & kKeyMask);
  // ASC and ASCQ are read from what arrived even when the length says less: some
  // devices get the additional length wrong, never the codes' places.
  fields.asc = sense[kFixedAscAt];
  fields.ascq = sense[kFixedAscqAt];
  // A field cut short by the claimed length reaches readFieldPointer with too few bytes and is
  // ignored there, while the codes still count.
  if (data.size() > kFixedKeySpecificAt) readFieldPointer(data.subspan(kFixedKeySpecificAt), fields);
  return fields;
}

std::optional<SenseFields> readDescriptors(std::span<const std::uint8_t> sense) {
  if (sense.size() <= kDescriptorAscqAt) return std::nullopt;
  const std::span<const std::uint8_t> data = claimed(sense, kDescriptorAdditionalLengthAt);
  SenseFields fields;
  fields.key = static_cast<std::uint8_t>(data[kDescriptorKeyAt] & kKeyMask);
  fields.asc = data[kDescriptorAscAt];
  fields.ascq = data[kDescriptorAscqAt];
  // Each descriptor: its type, its additional length, then that many bytes. One
  // that runs past the data is not read, however much of it arrived.
  std::size_t length = 0;
  // Both header bytes must be present before the length is read. Since length is at least 2, the
  // walk always advances, also through the continue below.
  for (std::size_t at = kDescriptorHeaderLength; at + 2 <= data.size(); at += length) {
    length = 2 + std::size_t{data[at + 1]};
    // With 16 bytes of data, a descriptor at 8 with length byte 6 takes 8 bytes and just fits;
    // with 15 bytes it ends the walk.
    if (length > data.size() - at) break;
    const std::span<const std::uint8_t> descriptor = data.subspan(at, length);
    if (descriptor[0] != kKeySpecificDescriptor) continue;
    if (descriptor.size() > kDescriptorKeySpecificAt) {
      readFieldPointer(descriptor.subspan(kDescriptorKeySpecificAt), fields);
    }
    break;
  }
  return fields;
}

}  // namespace

std::optional<SenseFields> readSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  // The mask drops the top bit, which is not part of the response code: F0h is read as 70h.
  const std::uint8_t response = sense[0] & kResponseCodeMask;
  std::optional<SenseFields> fields;
  if (response == kFixedCurrent || response == kFixedDeferred) fields = readFixed(sense);
  if (response == kDescriptorCurrent || response == kDescriptorDeferred) fields = readDescriptors(sense);
  if (fields) fields->deferred = response == kFixedDeferred || response == kDescriptorDeferred;
  return fields;
}

std::vector<std::uint8_t> fixedSense(const SenseFields& fields) {
  std::vector<std::uint8_t> bytes(kFixedLength, 0);
  bytes[0] = fields.deferred ? kFixedDeferred : kFixedCurrent;
  bytes[kFixedKeyAt] = static_cast<std::uint8_t>(fields.key & kKeyMask);
  bytes[kFixedAdditionalLengthAt] = static_cast<std::uint8_t>(kFixedLength - kFixedAdditionalLengthAt - 1);
  bytes[kFixedAscAt] = fields.asc;
  bytes[kFixedAscqAt] = fields.ascq;
  // A bit pointer without a byte pointer is not written, as readFieldPointer never yields one
  // alone.
  if (fields.cdbByte) {
    std::uint8_t flags = kSksv | kCommandData;
    if (fields.cdbBit) flags = static_cast<std::uint8_t>(flags | kBitPointerValid | (*fields.cdbBit & kBitPointerMask));
    bytes[kFixedKeySpecificAt] = flags;
    bytes[kFixedKeySpecificAt + 1] = static_cast<std::uint8_t>(*fields.cdbByte >> 8);
    bytes[kFixedKeySpecificAt + 2] = static_cast<std::uint8_t>(*fields.cdbByte);
  }
  return bytes;
}

std::vector<std::uint8_t> normalisedSense(std::span<const std::uint8_t> sense) {
  // Fixed data keeps its original bytes, including what SenseFields has no place for; converted
  // descriptor data keeps only those fields.
  if (!sense.empty() && (sense[0] & kResponseCodeMask) <= kFixedDeferred) return {sense.begin(), sense.end()};
  const std::optional<SenseFields> fields = readSense(sense);
  if (!fields) return {sense.begin(), sense.end()};
  return fixedSense(*fields);
}

}  // namespace tq
