// SPDX-License-Identifier: Apache-2.0
// A request to stop, from a signal (SIGINT, SIGTERM) or a console event: the
// program's handler makes it, and every wait of the class driver and of the
// transports ends early once it has been made.
#pragma once

#include <chrono>
#include <optional>

namespace tq {

// Safe to call from a signal handler.
void requestStop(int signal) noexcept;
// The signal that asked to stop, once one has.
std::optional<int> stopRequest() noexcept;
// Sleeps for `duration`, or until a stop is requested; false when it was.
bool sleepUnlessStopped(std::chrono::milliseconds duration);

}  // namespace tq
