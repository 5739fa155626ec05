// SPDX-License-Identifier: Apache-2.0
// The simulated library's time. The deadlines of its conditions are kept on
// the wall clock, so that they hold across the processes that use one state
// file; the robot's work lets wall time pass.
#pragma once

#include <chrono>

namespace tq::sim {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  // Lets `duration` of wall time pass; false when the wait was cut short (the program is stopping).
  virtual bool sleep(std::chrono::milliseconds duration) = 0;
};

// The wall clock, with sleeps that nothing cuts short.
Clock& systemClock();

}  // namespace tq::sim
