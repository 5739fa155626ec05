// SPDX-License-Identifier: Apache-2.0
// The elements of the library and the media in them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/config.h"
#include "sim/scsi.h"

namespace tq::sim {

struct Medium {
  std::string tag;                     // volume tag; empty when the medium has none
  std::optional<std::uint16_t> source;  // element it was last moved from (SVALID)
  bool inverted = false;               // turned over by the transport
  bool imported = false;               // placed by the operator rather than the robot (IMPEXP)
  bool operator==(const Medium&) const = default;
};

struct Element {
  ElementType type = ElementType::Storage;
  std::uint16_t address = 0;
  std::optional<Medium> medium;
  std::optional<AdditionalSense> exception;  // reported with EXCEPT
  bool open = false;                         // import/export elements only: open to the operator
  bool inaccessible = false;                 // reported with ACCESS clear: the robot cannot reach it
  // Drives only: the drive has loaded (threaded) its medium; the robot cannot
  // take it out until the drive ejects it.
  bool loaded = false;
  bool full() const { return medium.has_value(); }
  bool operator==(const Element&) const = default;
};

class Inventory {
 public:
  // The elements of every run of addresses the configuration gives each type.
  explicit Inventory(const LibraryConfig& config);

  // Every element in report order: transport, storage, import/export, data transfer,
  // each type by ascending address.
  std::span<const Element> all() const { return elements_; }
  std::span<const Element> of(ElementType type) const;

  Element* find(std::uint16_t address);
  const Element* find(std::uint16_t address) const;
  // Position of the element in all(), for walking the report from a starting address.
  std::size_t indexOf(const Element& element) const {
    return static_cast<std::size_t>(&element - elements_.data());
  }

  std::size_t mediaCount() const;
  bool operator==(const Inventory&) const = default;

 private:
  // A run of addresses and where its first element stands in elements_.
  struct Run {
    ElementRange range;
    std::size_t offset;
    bool operator==(const Run&) const = default;
  };
  std::vector<Run> runs_;
  std::array<std::size_t, 4> offsets_{};  // where each type starts in elements_
  std::array<std::size_t, 4> counts_{};   // and how many elements it has
  std::vector<Element> elements_;
};

}  // namespace tq::sim
