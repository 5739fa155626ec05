// SPDX-License-Identifier: Apache-2.0
#include "scsi/transport.h"

#include "scsi/rows.h"

namespace tq {
namespace {

// The commands that set the robot, or an import/export element, in motion.
constexpr std::uint8_t kRobotCommands[] = {
    scsi::opcode::kInitializeElementStatus,
    scsi::opcode::kOpenCloseImportExport,
    scsi::opcode::kSendDiagnostic,  // the self-test exercises the robot
    scsi::opcode::kPositionToElement,
    scsi::opcode::kInitializeElementStatusWithRange,
    scsi::opcode::kMoveMedium,
    scsi::opcode::kExchangeMedium,
};

}  // namespace

const char* toString(TransportError error) {
  switch (error) {
    case TransportError::None: return "none";
    case TransportError::Timeout: return "time-out";
    case TransportError::Disconnected: return "disconnected";
    case TransportError::Refused: return "refused";
    case TransportError::Dropped: return "dropped";
    case TransportError::Interrupted: return "interrupted";
  }
  return "unknown";
}

bool movesTheRobot(std::span<const std::uint8_t> cdb) {
  return !cdb.empty() &&
         firstMatchingRow(kRobotCommands, [&](std::uint8_t code) { return code == cdb[0]; }) != nullptr;
}

}  // namespace tq
