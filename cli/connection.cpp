// SPDX-License-Identifier: Apache-2.0
#include "cli/connection.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "cli/output.h"
#include "cli/waits.h"
#include "host/serial_number.h"
#include "host/status_names.h"
#include "host/stop.h"
#include "host/windows/windows_changer.h"

namespace tq::cli {
namespace {

// A library need not have a serial number page; one that refuses it works all the same.
bool optionalAnswer(const FailedCommand& failed) {
  using scsi::cdb_field::kEvpd, scsi::cdb_field::kEvpdByte;
  return failed.answer.error == TransportError::None && failed.cdb.size() > kEvpdByte &&
         failed.cdb[0] == scsi::opcode::kInquiry && (failed.cdb[kEvpdByte] & kEvpd) != 0;
}

// The library's own speed of time: a simulated library's waits run at it.
double speedOf(DeviceHold& hold) {
  sim::Session* session = hold.simSession();
  return session == nullptr ? 1 : session->library().config().timing.speed;
}

// The platform's class driver sends a command again as it sees fit. A request
// it ended because the library was not ready or busy did not run: it is made
// again after a pause, for as long as --wait allows.
class WaitingRequests final : public ChangerRequests {
 public:
  WaitingRequests(std::unique_ptr<ChangerRequests> inner, const GlobalOptions& options)
      : inner_(std::move(inner)), waiter_(options, 1), settings_(hostSettings(options, waiter_).waits) {}

  ControlResult control(ULONG code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override {
    CommandWait wait(settings_, waiter_);
    for (;;) {
      if (waiter_.stopping()) return {STATUS_CANCELLED, 0};
      const ControlResult result = inner_->control(code, input, output);
      const std::optional<WaitReason> reason = result.status == STATUS_DEVICE_BUSY        ? WaitReason::Busy
                                               : result.status == STATUS_DEVICE_NOT_READY ? WaitReason::BecomingReady
                                                                                          : std::optional<WaitReason>();
      if (!reason || !wait.pause(*reason)) return result;
    }
  }

 private:
  std::unique_ptr<ChangerRequests> inner_;
  ToolWaiter waiter_;
  WaitSettings settings_;
};

}  // namespace

// The device, capped at --max-transfer where it is given, the watch on its
// serial number page, then the recorder that keeps each answer, then the
// trace: a transfer refused for its size shows in the trace as the command it was.
struct Connection::Hosted {
  Hosted(std::unique_ptr<Transport> opened, const GlobalOptions& options, double speed)
      : device(std::move(opened)),
        cap(options.maxTransfer ? std::make_unique<TransferCap>(*device, *options.maxTransfer) : nullptr),
        serial(cap ? static_cast<Transport&>(*cap) : *device),
        recorder(serial),
        tracer(options.trace ? std::make_unique<TracingTransport>(recorder, stderr) : nullptr),
        waiter(options, speed),
        changer(top(), hostSettings(options, waiter)) {}
  Transport& top() { return tracer ? static_cast<Transport&>(*tracer) : recorder; }

  std::unique_ptr<Transport> device;
  std::unique_ptr<TransferCap> cap;
  SerialNumberWatch serial;
  RecordingTransport recorder;
  std::unique_ptr<TracingTransport> tracer;
  ToolWaiter waiter;
  Changer changer;
};

struct Connection::Served {
  Served(std::unique_ptr<ChangerRequests> served, std::string name)
      : requests(std::move(served)), client(*requests), device(std::move(name)) {}
  std::unique_ptr<ChangerRequests> requests;
  ChangerClient client;
  std::string device;
};

Connection::Connection(const GlobalOptions& options, SimUse use) : trace_(options.trace) {
  if (auto served = openServedDevice(options)) {
    if (options.trace) {
      throw usageError("--trace: " + options.device +
                       " is served by the platform's changer class driver; no SCSI command passes through this "
                       "program to be shown");
    }
    if (options.maxTransfer) {
      throw usageError("--max-transfer: " + options.device +
                       " is served by the platform's changer class driver, which sends the commands itself");
    }
    if (options.timeoutOnCommandLine) {
      throw usageError("--timeout: " + options.device +
                       " is served by the platform's changer class driver, which gives the library's commands "
                       "time-outs of its own");
    }
    attach(std::move(served), options.device, options);
    return;
  }
  auto device = openDevice(options, hold_, use);
  hosted_ = std::make_unique<Hosted>(std::move(device), options, speedOf(hold_));
  check(hosted_->changer.startStatus(), "starting the library's unit");
  // A device of another type fails the start's other commands too: its type,
  // from the start's own INQUIRY, is what to report.
  hold_.requireMediumChanger();
  checkStart();
}

Connection::Connection(std::unique_ptr<ChangerRequests> requests, std::string device, const GlobalOptions& options) {
  attach(std::move(requests), std::move(device), options);
}

Connection::~Connection() = default;

// The platform's class driver waits as it sees fit: the tool adds waits of its
// own only when --wait (or the environment) asks for them.
void Connection::attach(std::unique_ptr<ChangerRequests> requests, std::string device, const GlobalOptions& options) {
  if (options.wait) requests = std::make_unique<WaitingRequests>(std::move(requests), options);
  served_ = std::make_unique<Served>(std::move(requests), std::move(device));
}

ChangerClient& Connection::changer() {
  return hosted_ ? static_cast<ChangerClient&>(hosted_->changer) : served_->client;
}

// The self-test is the class driver's own call into the driver, no request a
// program can send: only the driver in this process runs it.
Changer& Connection::hosted(const std::string& what) {
  if (hosted_) return hosted_->changer;
  throw usageError(what + ": " + served_->device +
                   " is served by the platform's changer class driver, which offers programs no " + what);
}

void Connection::begin() {
  if (!hosted_) return;
  hosted_->recorder.forget();
  hosted_->waiter.forget();
}

// The driver starts a unit whose commands failed, and its later answers would
// then blame the request (an element map that could not be read refuses every
// element): the command that failed is the one to report.
void Connection::checkStart() {
  if (const auto signal = stopRequest()) throw stopped(*signal, "starting the library's unit");
  for (const FailedCommand& failed : hosted_->changer.startFailures()) {
    if (optionalAnswer(failed)) continue;
    throw operationFailure("starting the library's unit: " + commandName(failed.cdb), failed.status,
                           answerTo(failed.cdb, failed.answer));
  }
}

void Connection::check(NTSTATUS status, const std::string& what, const std::vector<RequestElement>& elements) {
  if (!NT_SUCCESS(status)) throw failure(status, what, elements);
}

std::vector<SenseFields> Connection::takeUnitAttentions() {
  return hosted_ ? hosted_->changer.takeUnitAttentions() : std::vector<SenseFields>{};
}

// Only the driver in this process has the commands behind a status.
LastAnswer Connection::lastAnswer() const { return hosted_ ? hosted_->recorder.last() : LastAnswer{}; }

// Sent through the trace, which shows every command on the wire.
std::optional<std::string> Connection::wholeSerialNumber(const CHANGER_PRODUCT_DATA& product) {
  if (served_) {
    const auto* kept = reinterpret_cast<const char*>(product.SerialNumber);
    return systemSerialNumber(*served_->requests, std::string_view(kept, sizeof product.SerialNumber));
  }
  if (!hosted_->serial.cut()) return std::nullopt;
  return readSerialNumber(hosted_->top());
}

bool Connection::mayHaveActed(NTSTATUS status) const { return cli::mayHaveActed(status, lastAnswer()); }

Result<ElementStatusList> Connection::getElementStatus(ELEMENT_TYPE type, ULONG first, ULONG count, bool volumeTags) {
  if (!hosted_) return served_->client.getElementStatus(type, first, count, volumeTags);
  const auto note = [this, type](const std::string& text) {
    const ElementKind* kind = kindOf(type);
    if (trace_) std::fprintf(stderr, "ranges> %s: %s\n", kind ? kind->plural : "elements", text.c_str());
  };
  return getElementStatusInRanges(hosted_->changer, transferLimit_, type, first, count, volumeTags, note);
}

std::optional<std::uint16_t> Connection::firstAddress(ELEMENT_TYPE type) {
  return hosted_ ? hosted_->changer.firstAddress(type) : std::nullopt;
}

void Connection::warn(const std::string& text) {
  if (std::find(warnings_.begin(), warnings_.end(), text) != warnings_.end()) return;
  warnings_.push_back(text);
  // Said once in the process, however many connections its command opens
  // (watch opens the simulated library again for every reading).
  static std::vector<std::string> said;
  if (std::find(said.begin(), said.end(), text) != said.end()) return;
  said.push_back(text);
  printError("warning: " + text);
}

// Nothing more is sent: what the tool knows is what it was doing.
Failure Connection::stopped(int signal, const std::string& what) const {
  const LastAnswer last = lastAnswer();
  const ToolWaiter::Wait wait = hosted_ ? hosted_->waiter.last() : ToolWaiter::Wait{};
  std::string text = what + ": " + (signal == SIGINT ? "interrupted" : "terminated");
  if (wait.outcome == WaitOutcome::Stopped) {
    text += " while " + waitingFor(wait.reason) + "; the library did not carry out the request";
  } else if (last.seen && last.error == TransportError::Interrupted) {
    text += " while " + commandName(last.cdb) + " was sent and not answered";
    if (movesTheRobot(last.cdb)) text += "; the robot may still be moving: look with `status` before trying again";
  }
  return Failure(stoppedBy(signal), text);
}

Failure Connection::failure(NTSTATUS status, const std::string& what, const std::vector<RequestElement>& elements) {
  if (const auto signal = stopRequest()) return stopped(*signal, what);
  const LastAnswer last = lastAnswer();
  // The driver refuses an element it does not have before it sends anything;
  // the counts tell which one and what there is.
  if (status == STATUS_ILLEGAL_ELEMENT_ADDRESS && !elements.empty()) {
    const auto parameters = changer().getParameters();
    const auto missing = parameters.ok() ? missingElement(elements, countsOf(parameters.value)) : std::nullopt;
    if (missing) {
      return Failure(ExitCode::ElementOutOfRange, what + ": " + *missing + " (" + statusText(status) + ")", status);
    }
  }
  const ToolWaiter::Wait wait = hosted_ ? hosted_->waiter.last() : ToolWaiter::Wait{};
  return operationFailure(what, status, last, elements,
                          wait.outcome != WaitOutcome::OutOfTime
                              ? std::string()
                              : "; still so after a wait of " + std::to_string(wait.waited.count() / 1000) +
                                    " s (--wait)");
}

}  // namespace tq::cli
