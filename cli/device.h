// SPDX-License-Identifier: Apache-2.0
// Opening the device named by --device. Each kind of device adds one branch to
// openDevice; whatever it must keep for the command's duration lives in a DeviceHold.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/errors.h"
#include "host/requests.h"
#include "host/transports/real_device.h"
#include "scsi/transport.h"
#include "sim/session.h"

namespace tq::cli {

inline constexpr const char* kDefaultDevice = "sim";

struct GlobalOptions;

// What a command does with the simulated library, which decides what it may do
// with the state file.
enum class SimUse {
  Look,    // only asks: works on a file it may not write, dropping what it consumed there
  Change,  // may change the library: saving to a file it may not write fails
  Create,  // sim create and sim reset: the only ones that create a missing sim:FILE
  Show,    // sim show: reads and creates nothing, not even the lock file
};

// What the command keeps open while it runs: for the simulated library, its
// locked session on the state file, so that no other process changes the
// library between this command's load and its save.
class DeviceHold {
 public:
  DeviceHold() = default;
  ~DeviceHold();
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;

  // Keeps what the command changed so far. Throws a transport Failure when it
  // cannot (and then tries no more).
  void save();
  // Keeps what the command changed, and ends it. Throws as save() does.
  void finish();
  // Ends the command without saving anything (a look that changes nothing).
  void discard() { finished_ = true; }
  // Whether what the command consumes (a unit attention, an injected fault) is
  // dropped: a look at a simulated library it may not write, which the next
  // command finds as it was.
  bool dropsChanges() const { return sim_ && !keeps(); }
  // The locked simulated library, or nullptr for any other device.
  sim::Session* simSession() { return sim_ ? &*sim_ : nullptr; }
  // Once the unit has started: throws an OpenFailed unless a real library
  // turned out a medium changer (any other device is one).
  void requireMediumChanger() const;

 private:
  friend sim::Session& openSimSession(const GlobalOptions& options, DeviceHold& hold, SimUse use);
  friend std::unique_ptr<Transport> openDevice(const GlobalOptions& options, DeviceHold& hold, SimUse use);
  // Whether the session's changes are to be kept: a look drops them on a file it may not write.
  bool keeps() const { return sim_ && !(use_ == SimUse::Look && sim_->readOnly()); }
  std::optional<sim::Session> sim_;
  const RealDevice* real_ = nullptr;  // the transport openDevice returned, for a real library
  SimUse use_ = SimUse::Change;
  bool finished_ = false;
};

// A device that could not be opened, and why: a lister passes over those that
// are no changer.
class OpenFailed : public Failure {
 public:
  explicit OpenFailed(const DeviceOpenError& error);
  OpenFailure reason() const { return reason_; }

 private:
  OpenFailure reason_;
};

// The state file a "sim" or "sim:FILE" device names; nullopt for other names.
std::optional<std::filesystem::path> simStatePath(const std::string& device);

// Opens options.device: "sim" (the simulated library at its default state path),
// "sim:FILE", or a real library (iscsi://... or a SCSI generic device path).
// Throws a usage Failure for a device it does not know and a transport Failure
// (an OpenFailed for a real library) for a device it cannot open, or a sim:FILE
// that does not exist and is not to be created.
std::unique_ptr<Transport> openDevice(const GlobalOptions& options, DeviceHold& hold, SimUse use);

// Refuses --iscsi-secret-file, with a usage Failure, in a build without iSCSI:
// taken and ignored it would hide that no iscsi:// device opens here.
void checkIscsiSecretFile(const GlobalOptions& options);

// Opens options.device when it is a device that serves the changer's requests
// itself (the platform's changers in the Windows build); nullptr for any other
// name. Throws a transport Failure for such a device it cannot open.
std::unique_ptr<ChangerRequests> openServedDevice(const GlobalOptions& options);

// The simulated library itself, for the sim verbs. Throws as openDevice does,
// and a usage Failure when the device names another kind of device.
sim::Session& openSimSession(const GlobalOptions& options, DeviceHold& hold, SimUse use);

}  // namespace tq::cli
