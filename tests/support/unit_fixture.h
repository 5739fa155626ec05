// SPDX-License-Identifier: Apache-2.0
// A started unit on a scripted device, with the pool checked for leaks and bad
// frees after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "driver/library.h"
#include "host/class_driver.h"
#include "host/pool.h"
#include "tests/support/scripted_device.h"
#include "tests/support/status.h"

namespace tq::test {

class UnitFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(pool.outstanding(), 0u) << "pool memory left allocated";
    EXPECT_TRUE(pool.errors().empty()) << (pool.errors().empty() ? "" : pool.errors().front());
  }

  LIBRARY_DATA& library() { return *reinterpret_cast<LIBRARY_DATA*>(unit.driverData().data()); }
  ELEMENT_ADDRESS_MAP& map() { return library().AddressMap; }

  // Starts the unit on a scripted library and forgets the start's commands.
  void startLibrary(const LibraryShape& shape = {}, const char* product = "VOLMARA TQ 60LX ") {
    scriptLibrary(device, shape, product);
    ASSERT_STATUS(STATUS_SUCCESS, unit.start());
    device.clearCommands();
  }

  template <typename Record>
    requires std::is_class_v<Record>
  RequestResult call(Operation operation, const Record& input, ULONG outputLength = 0) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&input);
    return unit.requestUnchecked(operation, std::span(bytes, sizeof input), sizeof input, outputLength);
  }
  RequestResult call(Operation operation, ULONG outputLength = 0) {
    return unit.requestUnchecked(operation, {}, 0, outputLength);
  }

  template <typename Record>
  static Record recordAt(const RequestResult& result, std::size_t offset = 0) {
    Record record;
    std::memcpy(&record, result.systemBuffer.data() + offset, sizeof record);
    return record;
  }

  Pool pool;
  ClassDriver driver;
  ScriptedDevice device;
  Unit unit{driver, device};
};

// Runs body once for every allocation it makes, failing the first, then the
// second, and so on, until a run completes without meeting a failure.
// body returns the routine's status; check receives (failed allocation index, status).
template <typename Body, typename Check>
void sweepAllocationFailures(Pool& pool, Body body, Check check) {
  for (unsigned k = 1;; ++k) {
    const unsigned failedBefore = pool.failedAllocations();
    pool.failAllocation(k);
    const NTSTATUS status = body();
    pool.clearFaults();
    if (pool.failedAllocations() == failedBefore) break;
    check(k, status);
    ASSERT_EQ(pool.outstanding(), 0u) << "leak when allocation " << k << " failed";
    ASSERT_LT(k, 64u) << "no end to the allocations";
  }
}

}  // namespace tq::test
