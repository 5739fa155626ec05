// SPDX-License-Identifier: Apache-2.0
// Opening a real library by name: an iSCSI URL or a Linux SCSI generic device
// path; in the Windows build, a changer of the platform's class driver. And the
// inverse, finding the names of the changers this machine can reach.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/requests.h"
#include "scsi/transport.h"

namespace tq {

// Why a device could not be opened; the CLI turns each into its own message and exit code.
enum class OpenFailure {
  BadName,       // the device name is not one this opener accepts
  BadSecret,     // the CHAP secret is missing, unreadable or badly protected
  Unreachable,   // nothing answered at the address, or not within the connect time-out
  UnknownTarget, // the portal does not know the target name
  LoginRefused,  // the target refused the login (authentication or authorisation)
  CannotOpen,    // a local device node could not be opened or is not a SCSI generic device
  NoSuchUnit,    // the logical unit is not present
  NotAChanger,   // the logical unit is present but is not a medium changer
};

class DeviceOpenError : public std::runtime_error {
 public:
  DeviceOpenError(OpenFailure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}
  OpenFailure failure() const { return failure_; }

 private:
  OpenFailure failure_;
};

inline constexpr const char* kIscsiSecretVariable = "TQCHANGER_ISCSI_SECRET";

// The one system call a SCSI generic transport makes on an open node; tests put
// a fake device behind it.
using SgIoctl = std::function<int(int fd, unsigned long request, void* argument)>;

struct RealDeviceOptions {
  // A file holding the CHAP secret; it wins over the environment variable.
  std::optional<std::string> iscsiSecretFile;
  std::uint32_t connectTimeoutSeconds = 10;  // TCP connect and login, each attempt
  std::string initiatorName = {};  // empty: the transport's own
  SgIoctl sgIoctl = {};            // empty: the system's
};

// The real devices this build opens, as its help and messages name them.
extern const char* const kRealDeviceNames;       // in full, for --help
extern const char* const kRealDeviceShortNames;  // for a one-line message
extern const bool kIscsiAvailable;               // whether iscsi:// devices open in this build
// Why they do not, in the build that has no iSCSI.
inline constexpr const char* kNoIscsi = "iSCSI is not available in the Windows build";

// True for the names openRealDevice handles (it may still refuse them as malformed):
// an iscsi:// URL, or a path (one with a '/', or a name that exists here).
bool isRealDeviceName(const std::string& deviceName);

// A real library's transport as the opener hands it over. Commands pass through
// unchanged; the answer to the standard INQUIRY the driver sends when its unit
// starts is kept, so that the check of the device type costs no command of its
// own and every command on the wire is one the driver asked for.
class RealDevice final : public Transport {
 public:
  RealDevice(std::string name, std::unique_ptr<Transport> transport);
  ScsiResult execute(const ScsiCommand& command) override;

  // After the unit's start: throws DeviceOpenError unless the start's standard
  // INQUIRY found a connected medium changer.
  void requireMediumChanger() const;

 private:
  struct Inquiry {
    ScsiResult answer;
    std::vector<std::uint8_t> data;  // the bytes that arrived
  };
  std::string name_;
  std::unique_ptr<Transport> transport_;
  std::optional<Inquiry> inquiry_;  // the last answer to a standard INQUIRY
};

// Opens "iscsi://[user@]host[:port]/target-iqn/lun" or a SCSI generic device
// path (a link is followed). Throws DeviceOpenError. Whether the unit is a
// medium changer is known once the driver has started it on the device.
std::unique_ptr<RealDevice> openRealDevice(const std::string& deviceName, const RealDeviceOptions& options);

// A device that serves the changer's requests itself, behind the platform's
// class driver (in the Windows build, \\.\ChangerN), or nullptr for a name of
// another kind. Throws DeviceOpenError.
std::unique_ptr<ChangerRequests> openServedDevice(const std::string& deviceName);

// The names of the devices of this machine that may be changers, as --device
// takes them: every SCSI generic node (/dev/sgN); in the Windows build every
// \\.\ChangerN present.
std::vector<std::string> localDeviceNames();

// The device names of every logical unit of every target an iSCSI portal
// ("iscsi://[user@]host[:port]") offers: SendTargets discovery, then REPORT
// LUNS to each target, traced to `trace` when it is not null. Throws
// DeviceOpenError for the portal; a target that cannot be asked is told in
// `problems` (one line each), and the others are still listed.
struct IscsiUnits {
  std::vector<std::string> deviceNames;
  std::vector<std::string> problems;
};
IscsiUnits findIscsiUnits(const std::string& portalName, const RealDeviceOptions& options, std::FILE* trace);
// The LUNs of REPORT LUNS data, as far as its bytes arrived; those in an
// address method that a device name cannot carry are left out.
std::vector<std::uint16_t> lunsOf(std::span<const std::uint8_t> reportLunsData);

// The CHAP secret: from the file when one is named, else from the environment.
// The file must be a regular file that others can neither read nor write.
std::optional<std::string> readIscsiSecret(const RealDeviceOptions& options);

}  // namespace tq
