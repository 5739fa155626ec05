// SPDX-License-Identifier: Apache-2.0
// The options every verb shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/device.h"

namespace tq::cli {

enum class OutputFormat { Table, JsonDocument, Mtx };

struct GlobalOptions {
  std::string device = kDefaultDevice;
  OutputFormat format = OutputFormat::Table;
  bool trace = false;
  std::optional<std::string> iscsiSecretFile;  // CHAP secret of an iscsi:// device
  std::optional<double> lockTimeout;           // seconds to wait for the simulated library's lock
  std::optional<std::uint32_t> maxTransfer;    // bytes: no larger transfer is asked of the path to the library
  // The unit time-out, seconds: the class driver's for the commands that move
  // the robot and for an inventory (--timeout, else the environment's).
  std::optional<std::uint32_t> timeout;
  bool timeoutOnCommandLine = false;  // from --timeout, not from the environment
  // Seconds to wait for a library that is becoming ready or busy (--wait, else the environment's).
  std::optional<double> wait;
};

}  // namespace tq::cli
