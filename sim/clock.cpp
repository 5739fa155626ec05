// SPDX-License-Identifier: Apache-2.0
#include "sim/clock.h"

#include <thread>

namespace tq::sim {
namespace {

// Answers from the system's wall clock and blocks the calling thread for the full duration, which
// is why sleep can report true without a condition.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  bool sleep(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
    return true;
  }
};

}  // namespace

Clock& systemClock() {
  // Built on the first call, once even when threads race, and shared by all callers.
  static SystemClock clock;
  return clock;
}

}  // namespace tq::sim
