// SPDX-License-Identifier: Apache-2.0
#include "host/stop.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace tq {
namespace {

// Lock-free, so that a signal handler may store into it.
std::atomic<int> requestedBy{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A sleep looks at the request this often: soon enough to stop "at once" for a
// person, and without a wake-up channel that a signal handler would have to write to.
constexpr std::chrono::milliseconds kSlice{20};

}  // namespace

void requestStop(int signal) noexcept { requestedBy.store(signal); }

std::optional<int> stopRequest() noexcept {
  const int signal = requestedBy.load();
  return signal == 0 ? std::nullopt : std::optional(signal);
}

bool sleepUnlessStopped(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (stopRequest()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kSlice));
  }
}

}  // namespace tq
