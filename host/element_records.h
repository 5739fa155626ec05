// SPDX-License-Identifier: Apache-2.0
// Element status records kept where the request that answered them wrote them.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/changer.h"

namespace tq {

// An allocator whose elements are made without a value: a vector's new
// records are not cleared, since the request that fills them writes each one
// whole (the driver clears its output room itself before it decodes).
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
  UnclearedAllocator() = default;
  template <typename U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  template <typename U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

// Records as the request wrote them, in place: the output room itself. Records
// made by size alone (records(n), resize(n)) hold no value until written.
using ElementRecords = std::vector<CHANGER_ELEMENT_STATUS_EX, UnclearedAllocator<CHANGER_ELEMENT_STATUS_EX>>;

}  // namespace tq
