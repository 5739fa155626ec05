// SPDX-License-Identifier: Apache-2.0
// Passes commands on and keeps a copy of each exchange, data bytes included,
// so that a test can look at exactly what the library sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scsi/transport.h"

namespace tq::conformance {

struct Exchange {
  std::vector<std::uint8_t> cdb;
  std::uint32_t bufferSize = 0;
  ScsiResult result;
  std::vector<std::uint8_t> data;  // the buffer's first bytesTransferred bytes after the command
};

class RecordingTransport : public Transport {
 public:
  explicit RecordingTransport(Transport& inner) : inner_(inner) {}

  ScsiResult execute(const ScsiCommand& command) override {
    Exchange exchange;
    exchange.cdb.assign(command.cdb.begin(), command.cdb.end());
    exchange.bufferSize = static_cast<std::uint32_t>(command.buffer.size());
    exchange.result = inner_.execute(command);
    if (command.direction == Direction::In) {
      const std::size_t moved = std::min<std::size_t>(exchange.result.bytesTransferred, command.buffer.size());
      exchange.data.assign(command.buffer.begin(), command.buffer.begin() + static_cast<std::ptrdiff_t>(moved));
    }
    exchanges.push_back(exchange);
    return exchange.result;
  }

  std::vector<Exchange> withOpcode(std::uint8_t opcode) const {
    std::vector<Exchange> found;
    for (const auto& exchange : exchanges) {
      if (!exchange.cdb.empty() && exchange.cdb[0] == opcode) found.push_back(exchange);
    }
    return found;
  }

  std::vector<Exchange> exchanges;

 private:
  Transport& inner_;
};

}  // namespace tq::conformance
