// SPDX-License-Identifier: Apache-2.0
// What can go wrong in a command, how it is told to the user, and the exit
// code of each class of failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/elements.h"
#include "platform/ntstatus.h"
#include "scsi/transport.h"

namespace tq::cli {

// Documented in --help, docs/cli.md and docs/tqchanger.1; scripts rely on them.
enum class ExitCode : int {
  Success = 0,
  Failure = 1,            // anything not covered below (an internal fault)
  Usage = 2,              // bad arguments, unknown verb or device, invalid configuration
  ElementOutOfRange = 3,  // an element the library does not have
  NotReady = 4,           // the library is not ready: door open, offline, busy, not connected
  DeviceError = 5,        // the library or the driver refused or failed the operation
  Transport = 6,          // the device could not be reached or opened (state file included)
  Output = 7,             // standard output could not be written
  Interrupted = 130,      // SIGINT (Ctrl+C) stopped the command: 128 + the signal, as shells report it
  Terminated = 143,       // SIGTERM (Ctrl+Break on Windows) stopped it
};

const char* className(ExitCode code);

class Failure : public std::runtime_error {
 public:
  Failure(ExitCode code, const std::string& message, std::optional<NTSTATUS> status = std::nullopt)
      : std::runtime_error(message), code_(code), status_(status) {}
  ExitCode code() const { return code_; }
  std::optional<NTSTATUS> status() const { return status_; }

 private:
  ExitCode code_;
  std::optional<NTSTATUS> status_;
};

inline Failure usageError(const std::string& message) { return Failure(ExitCode::Usage, message); }

// The answer to the last command that went through, kept so that a failure can
// be explained by more than its status.
struct LastAnswer {
  bool seen = false;
  TransportError error = TransportError::None;
  std::string detail;
  std::vector<std::uint8_t> sense;
  std::vector<std::uint8_t> cdb;             // the command it answered
  std::uint8_t status = scsi::status::kGood;  // the SCSI status, without a transport error
  std::uint32_t timeoutSeconds = 0;          // that command's time-out
};

LastAnswer answerTo(std::span<const std::uint8_t> cdb, const ScsiResult& result, std::uint32_t timeoutSeconds = 0);

class RecordingTransport : public Transport {
 public:
  explicit RecordingTransport(Transport& inner) : inner_(inner) {}
  ScsiResult execute(const ScsiCommand& command) override;
  const LastAnswer& last() const { return last_; }
  // Forget the answers so far, so that an operation is judged by its own commands.
  void forget() { last_ = {}; }

 private:
  Transport& inner_;
  LastAnswer last_;
};

struct Explanation {
  ExitCode code;
  std::string sentence;
};

// The class and plain sentence of a failed status, refined by the sense data or
// transport error of the last command. Sense data that points at an element
// field of the command names that element of `elements`.
Explanation explain(NTSTATUS status, const LastAnswer& last, const std::vector<RequestElement>& elements = {});

// The exit code of a stop request by that signal (host/stop.h).
ExitCode stoppedBy(int signal);

// Whether the library may have carried out some or all of a request that
// failed with this status: an aborted command, a hardware or medium error, no
// answer in time, a lost connection, a status the tool does not know. The
// last answer, when there is one, tells a command refused before it ran (NOT
// READY, ILLEGAL REQUEST, UNIT ATTENTION, DATA PROTECT, or never sent).
bool mayHaveActed(NTSTATUS status, const LastAnswer& last);

// "STATUS_DEVICE_DOOR_OPEN 0x80000289", or the value alone for a code without a name.
std::string statusText(NTSTATUS status);

// "<what>: <sentence><note> (STATUS_NAME 0x........)" as a Failure of the right class.
Failure operationFailure(const std::string& what, NTSTATUS status, const LastAnswer& last,
                         const std::vector<RequestElement>& elements = {}, const std::string& note = {});

}  // namespace tq::cli
