// SPDX-License-Identifier: Apache-2.0
// The class driver's pool as the host provides it: every allocation is
// tracked, fresh memory is poisoned, and chosen allocations can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq {

class Pool {
 public:
  static constexpr std::uint8_t kPoisonByte = 0xA5;

  struct Allocation {
    std::uint32_t poolType;
    std::uint32_t size;
  };

  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void* allocate(std::uint32_t poolType, std::uint32_t size);
  void free(void* memory);

  // Fails the k-th allocation from now on (1 is the next one), once.
  void failAllocation(unsigned k);
  // Fails every allocation of one pool type until cleared.
  void failPoolType(std::uint32_t poolType);
  void clearFaults();

  std::size_t outstanding() const { return live_.size(); }
  unsigned allocations() const { return allocations_; }
  unsigned failedAllocations() const { return failed_; }
  std::vector<Allocation> history() const { return history_; }
  // Frees of memory this pool did not hand out, or handed out and took back already.
  const std::vector<std::string>& errors() const { return errors_; }

  // The pool the class driver's routines use on this thread.
  static Pool* current();

 private:
  std::map<void*, Allocation> live_;
  std::vector<Allocation> history_;
  std::vector<std::string> errors_;
  unsigned allocations_ = 0;
  unsigned failed_ = 0;
  std::optional<unsigned> failAt_;
  std::optional<std::uint32_t> failType_;
  Pool* previous_;
};

// Where the memory of pool blocks comes from (host/pool_blocks.cpp, or a test
// program's own); null when there is none.
void* obtainPoolBlock(std::uint32_t size);
void releasePoolBlock(void* block, std::uint32_t size);

}  // namespace tq
