// SPDX-License-Identifier: Apache-2.0
#include "cli/device.h"

#include <cmath>
#include <cstdio>

#include "cli/console.h"
#include "cli/errors.h"
#include "cli/options.h"
#include "cli/output.h"
#include "host/windows/windows_changer.h"
#include "sim/error.h"
#include "sim/utf8_path.h"

namespace tq::cli {
namespace {

constexpr std::string_view kSimPrefix = "sim:";

// Commands reach the library held by the session for as long as the hold lives.
class SessionTransport final : public Transport {
 public:
  explicit SessionTransport(sim::Session& session) : session_(session) {}
  ScsiResult execute(const ScsiCommand& command) override { return session_.library().execute(command); }

 private:
  sim::Session& session_;
};

}  // namespace

std::optional<std::filesystem::path> simStatePath(const std::string& device) {
  if (device == kDefaultDevice) {
    try {
      return sim::defaultStatePath();
    } catch (const sim::StateFileError& error) {
      throw Failure(ExitCode::Transport, error.what());
    }
  }
  if (device.starts_with(kSimPrefix)) {
    const std::string file = device.substr(kSimPrefix.size());
    if (file.empty()) throw usageError("--device sim:FILE needs a file name");
    return sim::pathFromUtf8(file);
  }
  return std::nullopt;
}

namespace {

// A person at a terminal learns why nothing happens; a script's error output stays clean.
void tellLockWait(std::optional<long> holder) {
  printError("waiting for the library lock held by " + sim::lockHolderName(holder));
}

sim::SessionOptions sessionOptions(const GlobalOptions& options, SimUse use) {
  sim::SessionOptions session;
  // A mistyped sim:FILE must not become a new library; the default one appears on first use.
  session.createMissing = options.device == kDefaultDevice || use == SimUse::Create;
  session.readOnly = use == SimUse::Show;
  session.replaceDamaged = use == SimUse::Create;
  if (options.lockTimeout) {
    session.lockTimeout = std::chrono::milliseconds(std::llround(*options.lockTimeout * 1000));
  }
  if (isTerminal(StandardStream::Error)) session.onLockWait = tellLockWait;
  return session;
}

}  // namespace

sim::Session& openSimSession(const GlobalOptions& options, DeviceHold& hold, SimUse use) {
  const auto path = simStatePath(options.device);
  if (!path) {
    throw usageError("--device " + options.device + " is not a simulated library (use sim or sim:FILE)");
  }
  try {
    hold.sim_.emplace(*path, sessionOptions(options, use));
  } catch (const sim::MissingStateFile&) {
    throw Failure(ExitCode::Transport, "no simulated library at " + sim::utf8(*path) +
                                           "; create it with tqchanger --device " + options.device + " sim create");
  } catch (const sim::ForeignStateFile& error) {
    throw Failure(ExitCode::Transport, std::string("cannot open the simulated library: ") + error.what() +
                                           "; no verb replaces another program's file, not even sim create "
                                           "--force: move or remove it, then tqchanger --device " +
                                           options.device + " sim create makes a new library there");
  } catch (const sim::DamagedStateFile& error) {
    throw Failure(ExitCode::Transport, std::string("cannot open the simulated library: ") + error.what() +
                                           "; tqchanger --device " + options.device +
                                           " sim reset replaces it with the default library");
  } catch (const sim::Error& error) {
    throw Failure(ExitCode::Transport, std::string("cannot open the simulated library: ") + error.what());
  }
  hold.use_ = use;
  return *hold.sim_;
}

namespace {

// What the user typed or keeps is wrong (a usage error), or the path to the library is.
ExitCode exitCodeOf(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::BadName:
    case OpenFailure::BadSecret: return ExitCode::Usage;
    case OpenFailure::Unreachable:
    case OpenFailure::UnknownTarget:
    case OpenFailure::LoginRefused:
    case OpenFailure::CannotOpen:
    case OpenFailure::NoSuchUnit:
    case OpenFailure::NotAChanger: return ExitCode::Transport;
  }
  return ExitCode::Transport;
}

}  // namespace

OpenFailed::OpenFailed(const DeviceOpenError& error)
    : Failure(exitCodeOf(error.failure()), error.what()), reason_(error.failure()) {}

std::unique_ptr<Transport> openDevice(const GlobalOptions& options, DeviceHold& hold, SimUse use) {
  const std::string& device = options.device;
  if (simStatePath(device)) return std::make_unique<SessionTransport>(openSimSession(options, hold, use));
  if (isRealDeviceName(device)) {
    try {
      auto real = openRealDevice(device, RealDeviceOptions{.iscsiSecretFile = options.iscsiSecretFile});
      hold.real_ = real.get();
      return real;
    } catch (const DeviceOpenError& error) {
      throw OpenFailed(error);
    }
  }
  // Where the platform's changers are not served (Linux), their names come from Windows instructions.
  const char* const elsewhere =
      windowsChangerPath(device) ? " (a changer of Windows: the Windows build, tqchanger.exe, opens it)" : "";
  throw usageError("unknown device \"" + device + "\": use sim (the default), sim:FILE, " + kRealDeviceShortNames +
                   elsewhere);
}

void checkIscsiSecretFile(const GlobalOptions& options) {
  if (options.iscsiSecretFile && !kIscsiAvailable) {
    throw usageError(std::string("--iscsi-secret-file: ") + kNoIscsi + ", and no device here takes a CHAP secret");
  }
}

std::unique_ptr<ChangerRequests> openServedDevice(const GlobalOptions& options) {
  try {
    return tq::openServedDevice(options.device);
  } catch (const DeviceOpenError& error) {
    throw OpenFailed(error);
  }
}

void DeviceHold::requireMediumChanger() const {
  if (real_ == nullptr) return;
  try {
    real_->requireMediumChanger();
  } catch (const DeviceOpenError& error) {
    throw OpenFailed(error);
  }
}

void DeviceHold::save() {
  if (!keeps()) return;
  try {
    sim_->commit();
  } catch (const sim::Error& error) {
    finished_ = true;  // told here; the end of the command does not try again
    throw Failure(ExitCode::Transport, std::string("cannot save the simulated library: ") + error.what());
  }
}

void DeviceHold::finish() {
  save();
  finished_ = true;
}

// A command that failed still changed the library (a fault it consumed, a
// unit attention it was told): keep that too, but a save failing here can only be told.
DeviceHold::~DeviceHold() {
  if (finished_ || !keeps()) return;
  try {
    sim_->commit();
  } catch (const std::exception& error) {
    printError(std::string("cannot save the simulated library: ") + error.what());
  }
}

}  // namespace tq::cli
