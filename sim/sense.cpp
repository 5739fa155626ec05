// SPDX-License-Identifier: Apache-2.0
#include "sim/sense.h"

#include "sim/bytes.h"

namespace tq::sim {
namespace {

using namespace scsi::sense_data;

// The three sense-key specific bytes at `at`, when there is a field pointer.
void putFieldPointer(std::vector<std::uint8_t>& data, std::size_t at, const Sense& sense) {
  std::uint8_t flags = kSksv | kCommandData;
  if (sense.fieldBit) {
    flags = static_cast<std::uint8_t>(flags | kBitPointerValid | (*sense.fieldBit & kBitPointerMask));
  }
  data[at] = flags;
  putBe16(data, at + 1, *sense.fieldByte);
}

}  // namespace

Sense illegalField(std::uint16_t byte, std::optional<std::uint8_t> bit) {
  return Sense{sense_key::kIllegalRequest, asc::kInvalidFieldInCdb, byte, bit};
}

Sense illegalRequest(AdditionalSense code, std::optional<std::uint16_t> byte) {
  return Sense{sense_key::kIllegalRequest, code, byte, std::nullopt};
}

std::vector<std::uint8_t> fixedFormat(const Sense& sense) {
  std::vector<std::uint8_t> data(kFixedLength, 0);
  data[0] = kFixedCurrent;
  data[kFixedKeyAt] = sense.key;
  data[kFixedAdditionalLengthAt] = static_cast<std::uint8_t>(kFixedLength - kFixedAdditionalLengthAt - 1);
  data[kFixedAscAt] = sense.code.asc;
  data[kFixedAscqAt] = sense.code.ascq;
  if (sense.fieldByte) putFieldPointer(data, kFixedKeySpecificAt, sense);
  return data;
}

std::vector<std::uint8_t> descriptorFormat(const Sense& sense) {
  // Sized once: growing the vector afterwards trips a false -Warray-bounds of GCC 12 at -O3.
  const std::size_t length = kDescriptorHeaderLength + (sense.fieldByte ? kKeySpecificDescriptorLength : 0);
  std::vector<std::uint8_t> data(length, 0);
  data[0] = kDescriptorCurrent;
  data[kDescriptorKeyAt] = sense.key;
  data[kDescriptorAscAt] = sense.code.asc;
  data[kDescriptorAscqAt] = sense.code.ascq;
  data[kDescriptorAdditionalLengthAt] = static_cast<std::uint8_t>(length - kDescriptorHeaderLength);
  if (sense.fieldByte) {
    // Type, additional length, two reserved bytes, the sense-key specific bytes, one reserved.
    const std::size_t at = kDescriptorHeaderLength;
    data[at] = kKeySpecificDescriptor;
    data[at + 1] = static_cast<std::uint8_t>(kKeySpecificDescriptorLength - 2);
    putFieldPointer(data, at + kDescriptorKeySpecificAt, sense);
  }
  return data;
}

}  // namespace tq::sim
