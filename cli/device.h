// Opening the device named by --device. Each kind of device adds one branch to
// openDevice; whatever it must keep for the command's duration lives in a DeviceHold.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/transport.h"
#include "sim/session.h"

namespace tq::cli {

inline constexpr const char* kDefaultDevice = "sim";

// What the command keeps open while it runs: for the simulated library, its
// locked session on the state file, so that no other process changes the
// library between this command's load and its save.
class DeviceHold {
 public:
  DeviceHold() = default;
  ~DeviceHold();
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;

  // Keeps what the command changed. Throws a transport Failure when it cannot.
  void finish();
  // Ends the command without saving anything (a look that changes nothing).
  void discard() { finished_ = true; }
  // The locked simulated library, or nullptr for any other device.
  sim::Session* simSession() { return sim_ ? &*sim_ : nullptr; }

 private:
  friend sim::Session& openSimSession(const std::string& device, DeviceHold& hold);
  std::optional<sim::Session> sim_;
  bool finished_ = false;
};

// The state file a "sim" or "sim:FILE" device names; nullopt for other names.
std::optional<std::filesystem::path> simStatePath(const std::string& device);

// Opens the device: "sim" (the simulated library at its default state path) or
// "sim:FILE". Throws a usage Failure for a device it does not know and a
// transport Failure for a device it cannot open.
std::unique_ptr<Transport> openDevice(const std::string& device, DeviceHold& hold);

// The simulated library itself, for the sim verbs. Throws as openDevice does,
// and a usage Failure when the device names another kind of device.
sim::Session& openSimSession(const std::string& device, DeviceHold& hold);

}  // namespace tq::cli
