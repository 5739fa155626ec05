// SPDX-License-Identifier: Apache-2.0
// A device that serves the changer's requests itself, as the platform's class
// driver does behind a device handle: it keeps each request and gives the
// answer it was told to give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/requests.h"

namespace tq::test {

struct ServedRequest {
  ULONG code;
  std::vector<std::uint8_t> input;
  ULONG outputLength;
};

// What the device answers: a status, the count of output bytes it reports,
// and the bytes it writes into the caller's room (as far as the room goes),
// which need not be as many as it reports.
struct ServedAnswer {
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  std::vector<std::uint8_t> output;
};

class ServedRequests : public ChangerRequests {
 public:
  ControlResult control(ULONG code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override {
    requests.push_back({code, {input.begin(), input.end()}, static_cast<ULONG>(output.size())});
    std::copy_n(answer.output.begin(), std::min(answer.output.size(), output.size()), output.begin());
    return {answer.status, answer.information};
  }

  ServedAnswer answer;
  std::vector<ServedRequest> requests;
};

}  // namespace tq::test
