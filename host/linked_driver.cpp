// SPDX-License-Identifier: Apache-2.0
// The driver linked into this program, called directly.
#include "driver/library.h"
#include "host/class_driver.h"

namespace tq {
namespace {

class LinkedDriver final : public DriverCode {
 public:
  NTSTATUS enter(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) override {
    return DriverEntry(driverObject, registryPath);
  }
};

}  // namespace

std::unique_ptr<DriverCode> loadDriverCode() { return std::make_unique<LinkedDriver>(); }

}  // namespace tq
