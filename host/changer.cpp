// SPDX-License-Identifier: Apache-2.0
// Changer: the typed client over the driver hosted in this process, and what
// only the host has of it, which reads the driver's own data block.
#include <cstring>

#include "driver/library.h"
#include "host/changer_client.h"

namespace tq {

detail::HostedUnit::HostedUnit(Transport& transport, HostSettings settings)
    : unit_(driver_, transport, settings), front_(unit_) {}

// Bases are built in declaration order, so front_ exists before ChangerClient refers to it, and
// the unit starts only once both are ready. A failed start does not throw; it is kept in
// startStatus_.
Changer::Changer(Transport& transport, HostSettings settings)
    : HostedUnit(transport, settings), ChangerClient(front_), startStatus_(unit_.start()) {}

std::optional<std::uint16_t> Changer::firstAddress(ELEMENT_TYPE type) {
  constexpr USHORT kUnknown = 0xFFFF;
  if (!IsKnownElementType(type) || unit_.driverData().size() < sizeof(LIBRARY_DATA)) return std::nullopt;
  LIBRARY_DATA library;
  std::memcpy(&library, unit_.driverData().data(), sizeof library);
  const USHORT first = library.AddressMap.FirstAddress[type];
  return first == kUnknown ? std::nullopt : std::optional<std::uint16_t>(first);
}

Result<CHANGER_DEVICE_PROBLEM_TYPE> Changer::performDiagnostics() {
  // Zeroed first because the problem type is returned even when the routine fails without filling
  // it.
  WMI_CHANGER_PROBLEM_DEVICE_ERROR problem{};
  const NTSTATUS status = unit_.performDiagnostics(problem);
  return {status, problem.ChangerProblemType};
}

}  // namespace tq
