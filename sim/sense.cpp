// SPDX-License-Identifier: Apache-2.0
#include "sim/sense.h"

#include "sim/bytes.h"

namespace tq::sim {
namespace {

constexpr std::size_t kSenseKeyByte = 2;
constexpr std::size_t kAdditionalLengthByte = 7;
constexpr std::size_t kAscByte = 12;
constexpr std::size_t kAscqByte = 13;
constexpr std::size_t kSenseKeySpecificByte = 15;
constexpr std::uint8_t kSksv = 0x80;        // sense-key specific bytes are valid
constexpr std::uint8_t kCommandData = 0x40;  // the field pointer points into the CDB
constexpr std::uint8_t kBitPointerValid = 0x08;

constexpr std::uint8_t kCurrentDescriptorSense = 0x72;
constexpr std::size_t kDescriptorHeaderLength = 8;
constexpr std::uint8_t kKeySpecificDescriptor = 0x02;
constexpr std::size_t kKeySpecificDescriptorLength = 8;

// The three sense-key specific bytes at `at`, when there is a field pointer.
void putFieldPointer(std::vector<std::uint8_t>& data, std::size_t at, const Sense& sense) {
  std::uint8_t flags = kSksv | kCommandData;
  if (sense.fieldBit) flags = static_cast<std::uint8_t>(flags | kBitPointerValid | (*sense.fieldBit & 0x07));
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
  std::vector<std::uint8_t> data(kFixedSenseLength, 0);
  data[0] = kCurrentFixedSense;
  data[kSenseKeyByte] = sense.key;
  data[kAdditionalLengthByte] = static_cast<std::uint8_t>(kFixedSenseLength - 8);
  data[kAscByte] = sense.code.asc;
  data[kAscqByte] = sense.code.ascq;
  if (sense.fieldByte) putFieldPointer(data, kSenseKeySpecificByte, sense);
  return data;
}

std::vector<std::uint8_t> descriptorFormat(const Sense& sense) {
  // Sized once: growing the vector afterwards trips a false -Warray-bounds of GCC 12 at -O3.
  const std::size_t length = kDescriptorHeaderLength + (sense.fieldByte ? kKeySpecificDescriptorLength : 0);
  std::vector<std::uint8_t> data(length, 0);
  data[0] = kCurrentDescriptorSense;
  data[1] = sense.key;
  data[2] = sense.code.asc;
  data[3] = sense.code.ascq;
  data[kAdditionalLengthByte] = static_cast<std::uint8_t>(length - kDescriptorHeaderLength);
  if (sense.fieldByte) {
    // Type, additional length, two reserved bytes, the sense-key specific bytes, one reserved.
    const std::size_t at = kDescriptorHeaderLength;
    data[at] = kKeySpecificDescriptor;
    data[at + 1] = static_cast<std::uint8_t>(kKeySpecificDescriptorLength - 2);
    putFieldPointer(data, at + 4, sense);
  }
  return data;
}

}  // namespace tq::sim
