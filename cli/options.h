// The options every verb shares.
#pragma once

#include <string>

#include "cli/device.h"

namespace tq::cli {

enum class OutputFormat { Table, JsonDocument, Mtx };

struct GlobalOptions {
  std::string device = kDefaultDevice;
  OutputFormat format = OutputFormat::Table;
  bool trace = false;
};

}  // namespace tq::cli
