// SPDX-License-Identifier: Apache-2.0
// The changer's I/O control requests, as whoever serves them answers them: the
// host's class driver in this process, or the platform's own through the
// device's handle. The tool's typed API issues nothing else, so the same code
// runs on both.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ntstatus.h"
#include "platform/types.h"

namespace tq {

struct ControlResult {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG_PTR information = 0;  // output bytes the request wrote, never more than the room
};

class ChangerRequests {
 public:
  virtual ~ChangerRequests() = default;
  // One request: an I/O control code, its input record and the caller's room
  // for its output, which the request writes into. Only the first `information`
  // bytes of the room are its answer: nothing clears the room, and past them
  // it holds whatever it held, or what the request left there on its way.
  virtual ControlResult control(ULONG code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) = 0;
};

}  // namespace tq
