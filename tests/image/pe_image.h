// SPDX-License-Identifier: Apache-2.0
// A loader of 32-bit PE kernel images for a 32-bit Linux test process: it maps
// the sections with their protections wherever the system puts them, applies
// the base relocations, binds the imports by module and name to stand-ins, and
// refuses, with a message saying why, anything it does not support.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq::image {

// What the loader cannot or will not load, and why.
class LoadRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The address an import binds to.
struct ImportBinding {
  const char* module;  // compared without regard to case, as the platform's loader does
  const char* name;
  const void* address;
};

struct Section {
  std::string name;
  std::uint32_t start;  // offset in the image
  std::uint32_t size;   // bytes mapped, a whole number of pages
  std::uint32_t characteristics;
  bool discarded = false;
};

class PeImage {
 public:
  PeImage(std::span<const std::uint8_t> file, std::span<const ImportBinding> bindings);
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  std::uintptr_t base() const { return base_; }
  std::uint32_t size() const { return size_; }
  std::uint32_t preferredBase() const { return preferredBase_; }
  std::uintptr_t entryPoint() const { return base_ + entryOffset_; }

  bool contains(std::uintptr_t address) const { return address - base_ < size_; }
  // The section an address of the image lies in, or null (headers, gaps, outside).
  const Section* sectionAt(std::uintptr_t address) const;
  // True for an address in a section the image may execute that is still mapped.
  bool inLiveCode(std::uintptr_t address) const;
  const std::vector<Section>& sections() const { return sections_; }

  // Makes every discardable section inaccessible, as the kernel frees them
  // once the driver's entry has returned.
  void discard();

 private:
  void relocate();
  std::string nameAt(std::uint32_t offset) const;
  void bindImports(std::span<const ImportBinding> bindings);
  void protect();
  template <typename T>
  T* at(std::uint32_t offset, std::uint32_t count = 1) const;

  std::uintptr_t base_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t preferredBase_ = 0;
  std::uint32_t entryOffset_ = 0;
  std::uint32_t headersSize_ = 0;
  std::uint32_t importsOffset_ = 0, importsSize_ = 0;
  std::uint32_t relocationsOffset_ = 0, relocationsSize_ = 0;
  std::vector<Section> sections_;
};

// 0x-prefixed hexadecimal, for messages.
std::string hexText(std::uint64_t value);

// Section characteristics the loader reads.
inline constexpr std::uint32_t SectionExecute = 0x20000000;
inline constexpr std::uint32_t SectionRead = 0x40000000;
inline constexpr std::uint32_t SectionWrite = 0x80000000;
inline constexpr std::uint32_t SectionDiscardable = 0x02000000;

}  // namespace tq::image
