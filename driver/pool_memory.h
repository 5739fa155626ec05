// SPDX-License-Identifier: Apache-2.0
// Pool memory that is released on every path out of a routine.
#pragma once

#include "platform/kernel.h"
#include "platform/mcd.h"

class PoolMemory {
 public:
  PoolMemory(POOL_TYPE PoolType, ULONG Size)
      : Memory(ChangerClassAllocatePool(PoolType, Size)), Length(Size) {}
  ~PoolMemory() { Free(); }
  PoolMemory(const PoolMemory&) = delete;
  PoolMemory& operator=(const PoolMemory&) = delete;

  explicit operator bool() const { return Memory != NULL; }
  template <typename T>
  T* As() const { return static_cast<T*>(Memory); }
  PUCHAR Bytes() const { return static_cast<PUCHAR>(Memory); }
  ULONG Size() const { return Length; }
  void Zero() { RtlZeroMemory(Memory, Length); }

  // Releases early, where a routine is done with a buffer before it ends.
  void Free() {
    if (Memory != NULL) {
      ChangerClassFreePool(Memory);
      Memory = NULL;
    }
  }

 private:
  PVOID Memory;
  ULONG Length;
};

// A request block from non-paged pool; data buffers come from cache-aligned pool.
class SrbMemory : public PoolMemory {
 public:
  SrbMemory() : PoolMemory(NonPagedPool, sizeof(SCSI_REQUEST_BLOCK)) {}
  PSCSI_REQUEST_BLOCK Srb() const { return As<SCSI_REQUEST_BLOCK>(); }
};

class DataMemory : public PoolMemory {
 public:
  explicit DataMemory(ULONG Size) : PoolMemory(NonPagedPoolCacheAligned, Size) {}
};
