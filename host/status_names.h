// Names of the platform status codes the host and the driver use.
#pragma once

#include <string>

#include "ntstatus.h"

namespace tq {

// "STATUS_DEVICE_DOOR_OPEN", or the value in hex for a code without a name here.
std::string statusName(NTSTATUS status);
// "0x80000289"
std::string statusHex(NTSTATUS status);

}  // namespace tq
