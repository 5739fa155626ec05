// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "host/pool.h"
#include "platform/mcd.h"

namespace tq {
namespace {

// Exercises the pool that stands in for kernel pool memory in host tests. A Pool on the stack
// serves the free functions ChangerClassAllocatePool and ChangerClassFreePool from its
// construction on, so each test declares it before the first allocation and never passes it along.
// Faults are armed on the object, and the results are read back from its counters, error list and
// history.
TEST(Pool, FreshMemoryIsPoisoned) {
  Pool pool;
  auto* bytes = static_cast<std::uint8_t*>(ChangerClassAllocatePool(NonPagedPoolCacheAligned, 24));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(bytes[i], Pool::kPoisonByte);
  ChangerClassFreePool(bytes);
  EXPECT_EQ(pool.outstanding(), 0u);
}

TEST(Pool, FailsTheChosenAllocationOnce) {
  Pool pool;
  // Allocations count from one: the second of the three calls fails, and the third succeeds
  // because the fault is spent.
  pool.failAllocation(2);
  void* first = ChangerClassAllocatePool(NonPagedPool, 8);
  void* second = ChangerClassAllocatePool(NonPagedPool, 8);
  void* third = ChangerClassAllocatePool(NonPagedPool, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(pool.failedAllocations(), 1u);
  ChangerClassFreePool(first);
  ChangerClassFreePool(third);
}

TEST(Pool, FailsEveryAllocationOfOnePoolType) {
  Pool pool;
  pool.failPoolType(NonPagedPoolCacheAligned);
  EXPECT_EQ(ChangerClassAllocatePool(NonPagedPoolCacheAligned, 8), nullptr);
  EXPECT_EQ(ChangerClassAllocatePool(NonPagedPoolCacheAligned, 8), nullptr);
  void* other = ChangerClassAllocatePool(NonPagedPool, 8);
  EXPECT_NE(other, nullptr);
  ChangerClassFreePool(other);
  pool.clearFaults();
  void* again = ChangerClassAllocatePool(NonPagedPoolCacheAligned, 8);
  EXPECT_NE(again, nullptr);
  ChangerClassFreePool(again);
}

TEST(Pool, ReportsLeaksAndBadFrees) {
  Pool pool;
  void* kept = ChangerClassAllocatePool(NonPagedPool, 64);
  void* freedTwice = ChangerClassAllocatePool(NonPagedPool, 64);
  ChangerClassFreePool(freedTwice);
  ChangerClassFreePool(freedTwice);
  int notFromThePool = 0;
  ChangerClassFreePool(&notFromThePool);
  EXPECT_EQ(pool.outstanding(), 1u);
  // The second free of freedTwice and the free of a stack variable make the two errors; neither
  // lowers the outstanding count, which still covers kept.
  EXPECT_EQ(pool.errors().size(), 2u);
  ASSERT_EQ(pool.history().size(), 2u);
  EXPECT_EQ(pool.history()[0].poolType, ULONG{NonPagedPool});
  ChangerClassFreePool(kept);
}

TEST(Pool, NestedPoolsServeInnermostFirst) {
  Pool outer;
  {
    Pool inner;
    void* memory = ChangerClassAllocatePool(NonPagedPool, 4);
    EXPECT_EQ(inner.outstanding(), 1u);
    EXPECT_EQ(outer.outstanding(), 0u);
    ChangerClassFreePool(memory);
  }
  EXPECT_EQ(Pool::current(), &outer);
}

}  // namespace
}  // namespace tq
