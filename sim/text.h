// SPDX-License-Identifier: Apache-2.0
// Small formatting helpers for messages and generated names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tq::sim {

// Upper-case hexadecimal, zero-padded to `digits`.
inline std::string hex(std::uint32_t value, int digits = 4) {
  char text[12];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

inline std::string zeroPadded(std::size_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

}  // namespace tq::sim
