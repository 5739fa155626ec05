// SPDX-License-Identifier: Apache-2.0
// Why a device did not open, by name in test failures ("NotAChanger").
#pragma once

#include <ostream>

#include "host/transports/real_device.h"

namespace tq {

inline void PrintTo(OpenFailure failure, std::ostream* out) {
  static constexpr const char* kNames[] = {"BadName",      "BadSecret",  "Unreachable", "UnknownTarget",
                                           "LoginRefused", "CannotOpen", "NoSuchUnit",  "NotAChanger"};
  const auto index = static_cast<std::size_t>(failure);
  *out << (index < std::size(kNames) ? kNames[index] : "OpenFailure?");
}

}  // namespace tq
