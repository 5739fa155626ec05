#include "cli/device.h"

#include <cstdio>

#include "cli/errors.h"
#include "sim/error.h"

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
    return std::filesystem::path(file);
  }
  return std::nullopt;
}

sim::Session& openSimSession(const std::string& device, DeviceHold& hold) {
  const auto path = simStatePath(device);
  if (!path) {
    throw usageError("--device " + device + " is not a simulated library (use sim or sim:FILE)");
  }
  try {
    hold.sim_.emplace(*path);
  } catch (const sim::Error& error) {
    throw Failure(ExitCode::Transport, std::string("cannot open the simulated library: ") + error.what());
  }
  return *hold.sim_;
}

std::unique_ptr<Transport> openDevice(const std::string& device, DeviceHold& hold) {
  if (simStatePath(device)) return std::make_unique<SessionTransport>(openSimSession(device, hold));
  throw usageError("unknown device \"" + device + "\": use sim (the default) or sim:FILE");
}

void DeviceHold::finish() {
  finished_ = true;
  if (!sim_) return;
  try {
    sim_->commit();
  } catch (const sim::Error& error) {
    throw Failure(ExitCode::Transport, std::string("cannot save the simulated library: ") + error.what());
  }
}

// A command that failed still changed the library (a fault it consumed, a
// unit attention it was told): keep that too, but a save failing here can only be told.
DeviceHold::~DeviceHold() {
  if (finished_ || !sim_) return;
  try {
    sim_->commit();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tqchanger: cannot save the simulated library: %s\n", error.what());
  }
}

}  // namespace tq::cli
