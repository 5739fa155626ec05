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
};

}  // namespace tq::cli
