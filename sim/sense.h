// SPDX-License-Identifier: Apache-2.0
// Sense data in either format, and the refusals that carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/scsi.h"

namespace tq::sim {

struct Sense {
  std::uint8_t key = sense_key::kNoSense;
  AdditionalSense code;
  // For ILLEGAL REQUEST: the CDB byte (and bit) that was refused, reported in
  // the sense-key specific bytes so an initiator can tell which field it got wrong.
  std::optional<std::uint16_t> fieldByte;
  std::optional<std::uint8_t> fieldBit;
  bool operator==(const Sense&) const = default;
};

// Sense data without a field pointer.
inline Sense senseOf(std::uint8_t key, AdditionalSense code) { return {key, code, std::nullopt, std::nullopt}; }

// ILLEGAL REQUEST for the field at CDB byte `byte` (bit `bit`, when one bit is at fault).
Sense illegalField(std::uint16_t byte, std::optional<std::uint8_t> bit = std::nullopt);
Sense illegalRequest(AdditionalSense code, std::optional<std::uint16_t> byte = std::nullopt);

// 18 bytes: response code 70h, sense key, additional length 10, ASC/ASCQ and
// the field pointer when there is one.
std::vector<std::uint8_t> fixedFormat(const Sense& sense);
// Response code 72h: the codes in the header, the field pointer in a sense-key
// specific descriptor when there is one.
std::vector<std::uint8_t> descriptorFormat(const Sense& sense);

}  // namespace tq::sim
