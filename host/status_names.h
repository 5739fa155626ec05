// Names of the platform status codes the host and the driver use, and of the
// SCSI commands the driver sends.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ntstatus.h"

namespace tq {

// "STATUS_DEVICE_DOOR_OPEN", or the value in hex for a code without a name here.
std::string statusName(NTSTATUS status);
// "0x80000289"
std::string statusHex(NTSTATUS status);

// "MODE SENSE of page 1Dh (element address assignment)", "INQUIRY", or the
// operation code in hex for a command without a name here.
std::string commandName(std::span<const std::uint8_t> cdb);

}  // namespace tq
