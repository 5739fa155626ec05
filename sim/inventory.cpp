// SPDX-License-Identifier: Apache-2.0
#include "sim/inventory.h"

#include <algorithm>

namespace tq::sim {

// Lays out the configured elements in one vector, type by type and range by range, noting where
// each type and each range starts. Those notes let of() cut out the slice of a type and find()
// turn an address into an index without a search through the elements. The vector keeps its size
// after construction, so pointers and spans into it hold until the inventory is replaced or
// destroyed.
Inventory::Inventory(const LibraryConfig& config) {
  std::size_t total = 0;
  for (ElementType type : kElementTypes) total += config.count(type);
  elements_.reserve(total);
  for (ElementType type : kElementTypes) {
    offsets_[typeIndex(type)] = elements_.size();
    for (const ElementRange& range : config.ranges(type)) {
      runs_.push_back({range, elements_.size()});
      for (std::uint32_t i = 0; i < range.count; ++i) {
        Element element;
        element.type = type;
        element.address = static_cast<std::uint16_t>(range.first + i);
        elements_.push_back(element);
      }
    }
    counts_[typeIndex(type)] = elements_.size() - offsets_[typeIndex(type)];
  }
}

std::span<const Element> Inventory::of(ElementType type) const {
  return std::span<const Element>(elements_).subspan(offsets_[typeIndex(type)], counts_[typeIndex(type)]);
}

const Element* Inventory::find(std::uint16_t address) const {
  for (const Run& run : runs_) {
    // The lower bound is tested first so that the difference is not negative. A range from 1000
    // with 20 elements takes 1000 to 1019; address 1020 gives 20, which is not below the count.
    if (address >= run.range.first && address - run.range.first < run.range.count) {
      return &elements_[run.offset + (address - run.range.first)];
    }
  }
  return nullptr;
}

Element* Inventory::find(std::uint16_t address) {
  return const_cast<Element*>(static_cast<const Inventory&>(*this).find(address));
}

std::size_t Inventory::mediaCount() const {
  return static_cast<std::size_t>(std::count_if(elements_.begin(), elements_.end(), [](const Element& e) {
    return e.full();
  }));
}

}  // namespace tq::sim
