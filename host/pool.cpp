// SPDX-License-Identifier: Apache-2.0
#include "host/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/mcd.h"

namespace tq {
namespace {
thread_local Pool* currentPool = nullptr;
}

// The newest pool on a thread serves the driver; pools nest like scopes.
Pool::Pool() : previous_(currentPool) { currentPool = this; }

// Blocks still held are released here without an entry in errors_, so leaks have to be read from
// outstanding() beforehand. Restoring previous_ is right only when pools on a thread are destroyed
// in the reverse order of their creation.
Pool::~Pool() {
  for (auto& [memory, allocation] : live_) releasePoolBlock(memory, allocation.size);
  currentPool = previous_;
}

Pool* Pool::current() { return currentPool; }

void* Pool::allocate(std::uint32_t poolType, std::uint32_t size) {
  ++allocations_;
  history_.push_back({poolType, size});
  // The countdown is evaluated first, so an allocation refused for its pool type still counts
  // towards it. After failAllocation(2), the next call lowers failAt_ to 1 and succeeds; the one
  // after reaches 0, fails and drops the countdown.
  const bool failThis = (failAt_ && --*failAt_ == 0) || (failType_ && *failType_ == poolType);
  if (failAt_ && *failAt_ == 0) failAt_.reset();
  if (failThis) {
    ++failed_;
    return nullptr;
  }
  void* memory = obtainPoolBlock(size);
  // Real exhaustion throws, so a null result always means an injected failure.
  if (memory == nullptr) throw std::bad_alloc();
  std::memset(memory, kPoisonByte, size);
  live_[memory] = {poolType, size};
  return memory;
}

void Pool::free(void* memory) {
  auto it = live_.find(memory);
  // A null pointer or a second free also ends here: it is recorded and nothing is released.
  if (it == live_.end()) {
    char text[64];
    std::snprintf(text, sizeof text, "free of %p, which is not allocated", memory);
    errors_.emplace_back(text);
    return;
  }
  releasePoolBlock(memory, it->second.size);
  live_.erase(it);
}

void Pool::failAllocation(unsigned k) { failAt_ = k; }
void Pool::failPoolType(std::uint32_t poolType) { failType_ = poolType; }
void Pool::clearFaults() {
  failAt_.reset();
  failType_.reset();
}

}  // namespace tq

namespace {
tq::Pool& requirePool() {
  tq::Pool* pool = tq::Pool::current();
  if (pool == nullptr) {
    std::fputs("tqchanger host: pool routine called with no pool on this thread\n", stderr);
    std::abort();
  }
  return *pool;
}
}  // namespace

extern "C" PVOID NTAPI ChangerClassAllocatePool(POOL_TYPE PoolType, ULONG NumberOfBytes) {
  return requirePool().allocate(PoolType, NumberOfBytes);
}

extern "C" VOID NTAPI ChangerClassFreePool(PVOID PoolToFree) { requirePool().free(PoolToFree); }
