// SPDX-License-Identifier: Apache-2.0
#include "host/trace.h"

#include <span>
#include <string>

namespace tq {
namespace {

// Wraps another transport and writes each command and its outcome to a stdio stream, returning the
// inner result unchanged. The command's line is written before the inner call, so a command that
// hangs or throws has already been reported.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  char two[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(two, sizeof two, "%02X ", byte);
    text += two;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

const char* directionName(Direction direction) {
  switch (direction) {
    case Direction::None: return "none";
    case Direction::In: return "in";
    case Direction::Out: return "out";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace

ScsiResult TracingTransport::execute(const ScsiCommand& command) {
  std::fprintf(out_, "scsi> cdb %s | data %s %zu | timeout %us\n", hex(command.cdb).c_str(),
               directionName(command.direction), command.buffer.size(), command.timeoutSeconds);
  ScsiResult result = inner_.execute(command);
  // After a transport error there is no SCSI status, and printing the field's default would look
  // like a good answer.
  if (result.error != TransportError::None) {
    std::fprintf(out_, "scsi< transport %s: %s\n", toString(result.error), result.detail.c_str());
  } else {
    std::fprintf(out_, "scsi< status %02Xh | moved %u", result.status, result.bytesTransferred);
    if (!result.sense.empty()) std::fprintf(out_, " | sense %s", hex(result.sense).c_str());
    std::fputc('\n', out_);
  }
  return result;
}

}  // namespace tq
