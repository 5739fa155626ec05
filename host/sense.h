// SPDX-License-Identifier: Apache-2.0
// Sense data, read and written once for the whole host. Devices may answer in
// fixed format (70h/71h) or descriptor format (72h/73h); everything past the
// transport boundary sees fixed format only, so that the class driver, the
// driver's error hook and the tool read one layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scsi/codes.h"

namespace tq {

// What sense data says, whichever format carried it.
struct SenseFields {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool deferred = false;  // 71h/73h: about an earlier command
  // The sense-key specific field pointer, when it is valid and points into the CDB.
  std::optional<std::uint16_t> cdbByte;
  std::optional<std::uint8_t> cdbBit;  // with the bit pointer valid
  scsi::AdditionalSense code() const { return {asc, ascq}; }
  bool operator==(const SenseFields&) const = default;
};

// Either format; nullopt for an unknown response code or too few bytes for the codes.
// Nothing is read past the bytes given or past the length the data claims.
std::optional<SenseFields> readSense(std::span<const std::uint8_t> sense);
// 18 bytes of fixed format.
std::vector<std::uint8_t> fixedSense(const SenseFields& fields);
// Sense data as the host passes it on: fixed format. Data in neither format is
// passed unchanged, for whoever wants to look at the bytes.
std::vector<std::uint8_t> normalisedSense(std::span<const std::uint8_t> sense);

}  // namespace tq
