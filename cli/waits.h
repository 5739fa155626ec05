// SPDX-License-Identifier: Apache-2.0
// The unit time-out and the class driver's waits as the tool sets them, and
// the waits as the tool shows them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/output.h"
#include "host/class_driver.h"

namespace tq::cli {

// Libraries' own references give up to 25 minutes for a move from a slot to a
// drive and 11 for an inventory; mtx waits 1,800 s for an inventory.
inline constexpr std::uint32_t kDefaultTimeoutSeconds = 1800;
// A library that inventories itself after its door was closed is not ready for two to five minutes.
inline constexpr double kDefaultWaitSeconds = 300;

// "waiting for the library to become ready", "waiting for the busy library"
std::string waitingFor(WaitReason reason);

// The class driver's pauses: counting up on one line of a terminal, a line
// for each in --trace and one when the wait is over, nothing otherwise; kept
// for the message of a command that failed after its wait.
class ToolWaiter final : public Waiter {
 public:
  // `speed`: the library's seconds per second of wall time (a simulated library's timing).
  ToolWaiter(const GlobalOptions& options, double speed);

  bool pause(WaitReason reason, std::chrono::milliseconds pause, std::chrono::milliseconds waited) override;
  void waited(WaitReason reason, std::chrono::milliseconds waited, WaitOutcome outcome) override;

  // The last wait of the operation so far; Answered when nothing kept it waiting.
  struct Wait {
    WaitReason reason = WaitReason::Busy;
    std::chrono::milliseconds waited{0};
    WaitOutcome outcome = WaitOutcome::Answered;
  };
  const Wait& last() const { return last_; }
  // Called before an operation, so that its failure is explained by its own waits.
  void forget() { last_ = {}; }

 private:
  bool trace_;
  double speed_;
  Progress progress_;
  Wait last_;
};

// The class driver's settings for a command line: its time-out and wait, else the defaults.
HostSettings hostSettings(const GlobalOptions& options, Waiter& waiter);

}  // namespace tq::cli
