// SPDX-License-Identifier: Apache-2.0
#include "sim/inventory.h"

#include <algorithm>

namespace tq::sim {

// Keeps all elements in one vector, grouped by type, with the start of each group noted, so that
// of() is a slice and find() is arithmetic. The vector gets its full size here and does not grow
// later, so element pointers hold until the whole inventory is replaced.
Inventory::Inventory(const std::array<ElementRange, 4>& ranges) : ranges_(ranges) {
  std::size_t total = 0;
  for (const ElementRange& range : ranges) total += range.count;
  elements_.reserve(total);
  for (ElementType type : kElementTypes) {
    const ElementRange& range = ranges_[typeIndex(type)];
    offsets_[typeIndex(type)] = elements_.size();
    for (std::uint32_t i = 0; i < range.count; ++i) {
      Element element;
      element.type = type;
      element.address = static_cast<std::uint16_t>(range.first + i);
      elements_.push_back(element);
    }
  }
}

std::span<const Element> Inventory::of(ElementType type) const {
  return std::span<const Element>(elements_).subspan(offsets_[typeIndex(type)], ranges_[typeIndex(type)].count);
}

const Element* Inventory::find(std::uint16_t address) const {
  for (ElementType type : kElementTypes) {
    const ElementRange& range = ranges_[typeIndex(type)];
    // The lower bound comes first so that the difference is not negative. With first 1000 and
    // count 5, address 1004 gives index 4 in its group and 1005 falls through.
    if (address >= range.first && address - range.first < range.count) {
      return &elements_[offsets_[typeIndex(type)] + (address - range.first)];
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
