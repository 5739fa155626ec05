#include "cli/connection.h"

#include <cstdio>

namespace tq::cli {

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
}

void Connection::check(NTSTATUS status, const std::string& what) const {
  if (!NT_SUCCESS(status)) throw operationFailure(what, status, recorder_.last());
}

}  // namespace tq::cli
