#include "cli/connection.h"

#include <cstdio>

#include "host/status_names.h"

namespace tq::cli {
namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kVitalProductData = 0x01;

// A library need not have a serial number page; one that refuses it works all the same.
bool optionalAnswer(const FailedCommand& failed) {
  return failed.answer.error == TransportError::None && failed.cdb.size() >= 2 && failed.cdb[0] == kInquiry &&
         (failed.cdb[1] & kVitalProductData) != 0;
}

}  // namespace

Connection::Connection(const GlobalOptions& options, SimUse use)
    : device_(openDevice(options, hold_, use)),
      recorder_(*device_) {
  Transport* top = &recorder_;
  if (options.trace) {
    tracer_ = std::make_unique<TracingTransport>(recorder_, stderr);
    top = tracer_.get();
  }
  changer_ = std::make_unique<Changer>(*top);
  check(changer_->startStatus(), "starting the library's unit");
  checkStart();
}

// The driver starts a unit whose commands failed, and its later answers would
// then blame the request (an element map that could not be read refuses every
// element): the command that failed is the one to report.
void Connection::checkStart() const {
  for (const FailedCommand& failed : changer_->startFailures()) {
    if (optionalAnswer(failed)) continue;
    throw operationFailure("starting the library's unit: " + commandName(failed.cdb), failed.status,
                           answerTo(failed.cdb, failed.answer));
  }
}

void Connection::check(NTSTATUS status, const std::string& what, const std::vector<RequestElement>& elements) {
  if (NT_SUCCESS(status)) return;
  const LastAnswer last = recorder_.last();
  // The driver refuses an element it does not have before it sends anything;
  // the counts tell which one and what there is.
  if (status == STATUS_ILLEGAL_ELEMENT_ADDRESS && !elements.empty()) {
    const auto parameters = changer_->getParameters();
    const auto missing = parameters.ok() ? missingElement(elements, countsOf(parameters.value)) : std::nullopt;
    if (missing) {
      throw Failure(ExitCode::ElementOutOfRange, what + ": " + *missing + " (" + statusText(status) + ")", status);
    }
  }
  throw operationFailure(what, status, last, elements);
}

}  // namespace tq::cli
