// SPDX-License-Identifier: Apache-2.0
// Splits a fuzzer's input into the values a harness needs; past the end every
// value reads as zero, so any input is a valid one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
  bool flag() { return (byte() & 1) != 0; }
  // A value in [0, bound], spread over the input's next bytes.
  std::uint32_t upTo(std::uint32_t bound) { return bound == 0 ? 0 : u32() % (bound + 1); }

  std::vector<std::uint8_t> bytes(std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    while (out.size() < count && offset_ < size_) out.push_back(data_[offset_++]);
    return out;
  }
  std::vector<std::uint8_t> rest() { return bytes(size_ - offset_); }
  bool empty() const { return offset_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace tq::fuzz
