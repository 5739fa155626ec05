// The changer's I/O control requests, as whoever serves them answers them: the
// host's class driver in this process, or the platform's own through the
// device's handle. The tool's typed API issues nothing else, so the same code
// runs on both.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ntstatus.h"
#include "types.h"

namespace tq {

struct ControlResult {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG_PTR information = 0;          // output bytes the request says it wrote
  std::vector<std::uint8_t> output;   // the output room as the request left it
};

class ChangerRequests {
 public:
  virtual ~ChangerRequests() = default;
  // One request: an I/O control code, its input record and the room for its output.
  virtual ControlResult control(ULONG code, std::span<const std::uint8_t> input, ULONG outputLength) = 0;
};

}  // namespace tq
