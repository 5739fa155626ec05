// A device that serves the changer's requests itself, as the platform's class
// driver does behind a device handle: it keeps each request and gives the
// answer it was told to give.
#pragma once

#include <cstdint>
#include <vector>

#include "host/requests.h"

namespace tq::test {

struct ServedRequest {
  ULONG code;
  std::vector<std::uint8_t> input;
  ULONG outputLength;
};

class ServedRequests : public ChangerRequests {
 public:
  ControlResult control(ULONG code, std::span<const std::uint8_t> input, ULONG outputLength) override {
    requests.push_back({code, std::vector<std::uint8_t>(input.begin(), input.end()), outputLength});
    return answer;
  }

  ControlResult answer{STATUS_SUCCESS, 0, {}};
  std::vector<ServedRequest> requests;
};

}  // namespace tq::test
