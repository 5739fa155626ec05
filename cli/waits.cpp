// SPDX-License-Identifier: Apache-2.0
#include "cli/waits.h"

#include <cmath>
#include <cstdio>

#include "host/stop.h"

namespace tq::cli {
namespace {

using std::chrono::milliseconds;

// The line counts up once a second.
constexpr milliseconds kTick{1000};

// %g drops trailing zeros, so 1500 ms reads "1.5 s" and 2000 ms "2 s".
std::string secondsIn(milliseconds span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(span.count()) / 1000);
  return text;
}

const char* outcomeText(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::Answered: return "it answered";
    case WaitOutcome::OutOfTime: return "--wait ran out";
    case WaitOutcome::Stopped: return "stopped";
  }
  return "";
}

const char* awaited(WaitReason reason) {
  return reason == WaitReason::Busy ? "for the busy library" : "for the library to become ready";
}

}  // namespace

std::string waitingFor(WaitReason reason) { return std::string("waiting ") + awaited(reason); }

ToolWaiter::ToolWaiter(const GlobalOptions& options, double speed)
    : trace_(options.trace), speed_(speed), progress_(options) {}

// Both spans are in the library's time, not wall time; only the sleep itself is scaled by speed_.
// Returns false as soon as a stop cuts a sleep short, true once the whole pause has passed.
bool ToolWaiter::pause(WaitReason reason, milliseconds pause, milliseconds waited) {
  if (trace_) {
    std::fprintf(stderr, "wait~ pause %s, %s (%s so far)\n", secondsIn(pause).c_str(), waitingFor(reason).c_str(),
                 secondsIn(waited).c_str());
  }
  for (milliseconds left = pause; left > milliseconds(0);) {
    // Time waited before this pause plus the part of it already spent, in whole seconds: 5000
    // waited, a pause of 2500 and 1500 left give 6000 ms, "6 s".
    progress_.show(waitingFor(reason) + ": " + std::to_string((waited + pause - left).count() / 1000) + " s");
    const milliseconds step = std::min(left, kTick);
    // At a speed of 10, a step of 1000 ms sleeps 100 ms. speed_ must be above zero.
    if (!sleepUnlessStopped(milliseconds(std::llround(static_cast<double>(step.count()) / speed_)))) return false;
    left -= step;
  }
  return true;
}

void ToolWaiter::waited(WaitReason reason, milliseconds waited, WaitOutcome outcome) {
  // The counting line goes first, so that the trace line does not land on it.
  progress_.clear();
  if (trace_) {
    std::fprintf(stderr, "wait~ waited %s %s: %s\n", secondsIn(waited).c_str(), awaited(reason),
                 outcomeText(outcome));
  }
  last_ = Wait{reason, waited, outcome};
}

HostSettings hostSettings(const GlobalOptions& options, Waiter& waiter) {
  HostSettings settings;
  settings.timeOutValue = options.timeout.value_or(kDefaultTimeoutSeconds);
  // Rounded to whole milliseconds: 0.5 s becomes 500.
  settings.waits.bound = milliseconds(std::llround(options.wait.value_or(kDefaultWaitSeconds) * 1000));
  // Only the address is kept, so the waiter must outlive every use of these settings.
  settings.waiter = &waiter;
  return settings;
}

}  // namespace tq::cli
