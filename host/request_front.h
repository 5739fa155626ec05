// SPDX-License-Identifier: Apache-2.0
// The class driver's request front: an I/O control code finds its operation,
// the class driver's checks of the buffers refuse what no routine may see, and
// the routine runs on the unit. The same codes and records a program sends to
// the platform's class driver through a device handle.
#pragma once

#include <cstdint>
#include <span>

#include "host/class_driver.h"
#include "host/requests.h"
#include "platform/changer_ioctl.h"

namespace tq {

// One changer request of the class driver: its code, the operation it runs and
// the smallest input and output records it takes. Element status output is
// sized by its request besides.
struct ControlEntry {
  ULONG code;
  Operation operation;
  ULONG inputSize;
  ULONG outputSize;
};

// Every request the class driver serves, one entry per operation.
std::span<const ControlEntry> controlEntries();
// The entry of a code, or nullptr for a code the class driver does not serve.
const ControlEntry* findControl(ULONG code);
const ControlEntry& controlOf(Operation operation);

class RequestFront final : public ChangerRequests {
 public:
  explicit RequestFront(Unit& unit) : unit_(unit) {}

  // A code the class driver does not serve is refused with STATUS_INVALID_DEVICE_REQUEST.
  ControlResult control(ULONG code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override;

  // The request of one operation after the class driver's checks, on a system
  // buffer of its own (Unit::requestUnchecked's), for tests to see all of it.
  RequestResult deliver(Operation operation, std::span<const std::uint8_t> input, ULONG outputLength);

  // The class driver's own refusal of a request, or STATUS_SUCCESS to deliver it.
  static NTSTATUS validate(const ControlEntry& entry, std::span<const std::uint8_t> input, ULONG outputLength);

 private:
  Unit& unit_;
};

}  // namespace tq
