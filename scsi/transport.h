// SPDX-License-Identifier: Apache-2.0
// The boundary between the user-mode class driver and whatever answers SCSI
// commands: the simulated library, a scripted test device, iSCSI or SG_IO.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "scsi/codes.h"

namespace tq {

enum class Direction { None, In, Out };

struct ScsiCommand {
  std::span<const std::uint8_t> cdb;
  Direction direction = Direction::None;
  // Data-in: room for the device's answer. Data-out: the bytes to send.
  std::span<std::uint8_t> buffer;
  std::uint32_t timeoutSeconds = 0;
};

// Failures below SCSI: the command got no SCSI status at all.
enum class TransportError {
  None,
  Timeout,       // no answer within the command's time-out
  Disconnected,  // the path to the device is gone (session dropped, device removed)
  Refused,       // the transport would not carry the command (bad request, no such device)
  // The path failed while the command was outstanding: it may have reached the
  // device and run there, so a command that moves the robot is not sent again.
  Dropped,
  Interrupted,  // the program stopped waiting for the answer (a signal asked it to stop)
};

struct ScsiResult {
  TransportError error = TransportError::None;
  std::uint8_t status = scsi::status::kGood;
  // Sense data when status is CHECK CONDITION, in the format the device chose
  // (fixed or descriptor); the class driver makes it fixed format (host/sense.h).
  std::vector<std::uint8_t> sense;
  // Bytes the device actually moved. A device may claim more than the buffer
  // holds (an overrun); only the buffer's bytes are ever touched.
  std::uint32_t bytesTransferred = 0;
  // The device had more to send than the buffer holds and filled it: the class
  // driver reports an overrun even though the whole transfer arrived.
  bool overrun = false;
  std::string detail;  // human-readable reason for a transport error
  // With TransportError::Refused: the transport would not carry a transfer of
  // this command's size (an adapter's limit), and the largest it carries when
  // it knows it (0 when not). The command never reached the device.
  bool tooLarge = false;
  std::uint32_t maxTransfer = 0;
};

// The answer of a command that got no SCSI status at all.
inline ScsiResult transportFailure(TransportError error, std::string detail) {
  ScsiResult result;
  result.error = error;
  result.detail = std::move(detail);
  return result;
}

// The answer of a command whose transfer the transport refused for its size.
inline ScsiResult transferTooLarge(std::uint32_t maxTransfer, std::string detail) {
  ScsiResult result = transportFailure(TransportError::Refused, std::move(detail));
  result.tooLarge = true;
  result.maxTransfer = maxTransfer;
  return result;
}

class Transport {
 public:
  virtual ~Transport() = default;
  virtual ScsiResult execute(const ScsiCommand& command) = 0;
};

const char* toString(TransportError error);

// Whether the command sets the robot, or an import/export element, in motion
// (MOVE MEDIUM, EXCHANGE MEDIUM, POSITION TO ELEMENT, both INITIALIZE ELEMENT
// STATUS, OPEN/CLOSE IMPORT/EXPORT ELEMENT, SEND DIAGNOSTIC). No layer sends
// one again once it has left the host, unless the answer says that it did not run.
bool movesTheRobot(std::span<const std::uint8_t> cdb);

}  // namespace tq
