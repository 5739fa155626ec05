// SPDX-License-Identifier: Apache-2.0
// Big-endian fields of SCSI commands and data.
#pragma once

#include <cstdint>
#include <span>

namespace tq::sim {

// The helpers index the span as it comes, with no check of its length, so the caller makes sure
// beforehand that the two or three bytes from `at` on exist.
constexpr std::uint16_t be16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}
constexpr std::uint32_t be24(std::span<const std::uint8_t> p, std::size_t at) {
  return (static_cast<std::uint32_t>(p[at]) << 16) | be16(p, at + 1);
}

// The casts keep the low 16 bits alone, which lets putBe24 hand over its whole value: of 0x012345
// it writes 01h itself and leaves 23h 45h to this function.
constexpr void putBe16(std::span<std::uint8_t> p, std::size_t at, std::uint32_t value) {
  p[at] = static_cast<std::uint8_t>(value >> 8);
  p[at + 1] = static_cast<std::uint8_t>(value);
}
constexpr void putBe24(std::span<std::uint8_t> p, std::size_t at, std::uint32_t value) {
  p[at] = static_cast<std::uint8_t>(value >> 16);
  putBe16(p, at + 1, value);
}

constexpr bool bitSet(std::uint8_t byte, unsigned bit) { return ((static_cast<unsigned>(byte) >> bit) & 1u) != 0; }
// The byte with bit `bit` alone set.
constexpr std::uint8_t bitOf(unsigned bit) { return static_cast<std::uint8_t>(1u << bit); }

}  // namespace tq::sim
