// SPDX-License-Identifier: Apache-2.0
// Every routine of the table, through the host, against a device whose answers
// (data, status, sense, bytes moved) and whose request records come from the
// fuzzer's input, with pool failures at chosen allocations.
#include <cstdlib>
#include <cstring>

#include "driver/library.h"
#include "fuzz/fuzz_input.h"
#include "host/class_driver.h"
#include "host/pool.h"
#include "host/request_front.h"

namespace {

using tq::fuzz::FuzzInput;

class FuzzedDevice : public tq::Transport {
 public:
  explicit FuzzedDevice(FuzzInput& input) : input_(input) {}

  tq::ScsiResult execute(const tq::ScsiCommand& command) override {
    tq::ScsiResult result;
    const std::uint8_t kind = input_.byte();
    switch (kind % 8) {
      case 0:
        result.error = static_cast<tq::TransportError>(1 + input_.byte() % 3);
        return result;
      case 1:
      case 2: {
        result.status = tq::scsi::status::kCheckCondition;
        result.sense = input_.bytes(input_.upTo(40));
        break;
      }
      case 3:
        result.status = input_.byte();
        break;
      default:
        result.status = tq::scsi::status::kGood;
        break;
    }
    const std::vector<std::uint8_t> answer = input_.bytes(input_.upTo(static_cast<std::uint32_t>(command.buffer.size())));
    if (command.direction == tq::Direction::In && !answer.empty()) {
      std::memcpy(command.buffer.data(), answer.data(), answer.size());
    }
    // Now and then a device claims more or fewer bytes than it moved.
    result.bytesTransferred = (kind & 0x80) != 0 ? input_.u32() : static_cast<std::uint32_t>(answer.size());
    return result;
  }

 private:
  FuzzInput& input_;
};

void runOne(tq::Unit& unit, tq::RequestFront& front, FuzzInput& input) {
  const unsigned operationCount = static_cast<unsigned>(tq::controlEntries().size());
  const auto operation = static_cast<tq::Operation>(input.byte() % (operationCount + 1));
  if (static_cast<unsigned>(operation) == operationCount) {
    WMI_CHANGER_PROBLEM_DEVICE_ERROR problem{};
    unit.performDiagnostics(problem);
    return;
  }
  const ULONG recordSize = tq::controlOf(operation).inputSize;
  const std::vector<std::uint8_t> record = input.bytes(recordSize);
  const ULONG outputLength = input.upTo(64 * 1024);
  if (operation == tq::Operation::GetElementStatus && input.flag()) {
    // The driver must stay inside the buffer even where the class driver would refuse the request.
    unit.requestUnchecked(operation, record, recordSize, outputLength);
  } else {
    front.deliver(operation, record, outputLength);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  tq::Pool pool;
  tq::ClassDriver driver;
  FuzzedDevice device(input);
  tq::Unit unit(driver, device, tq::HostSettings{.timeOutValue = 600, .maxRetries = 1});

  if (const std::uint8_t failAt = input.byte(); failAt % 4 == 0) pool.failAllocation(1 + failAt / 4 % 8);
  unit.start();
  tq::RequestFront front(unit);
  for (int request = 0; request < 3 && !input.empty(); ++request) runOne(unit, front, input);

  if (pool.outstanding() != 0 || !pool.errors().empty()) std::abort();
  return 0;
}
