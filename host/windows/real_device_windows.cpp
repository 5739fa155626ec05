// SPDX-License-Identifier: Apache-2.0
// Opening a real library in the Windows build: a changer of the platform's
// class driver. The Linux transports (iSCSI through libiscsi, SG_IO) are not
// in this build.
#include <string_view>

#include "host/transports/real_device.h"
#include "host/windows/windows_changer.h"

namespace tq {
namespace {

constexpr std::string_view kIscsiPrefix = "iscsi://";

}  // namespace

const char* const kRealDeviceNames = "\\\\.\\ChangerN or changer:N (iSCSI is not available in the Windows build)";
const char* const kRealDeviceShortNames = "\\\\.\\ChangerN or changer:N";
const bool kIscsiAvailable = false;

// The Linux names too (a Linux device path begins with '/'), to be refused
// with a reason rather than as unknown.
bool isRealDeviceName(const std::string& deviceName) {
  return windowsChangerPath(deviceName) || deviceName.starts_with(kIscsiPrefix) || deviceName.starts_with('/');
}

std::unique_ptr<RealDevice> openRealDevice(const std::string& deviceName, const RealDeviceOptions&) {
  if (deviceName.starts_with(kIscsiPrefix)) throw DeviceOpenError(OpenFailure::BadName, kNoIscsi);
  if (!windowsChangerPath(deviceName)) {
    throw DeviceOpenError(OpenFailure::BadName,
                          deviceName + " is a Linux device name: use \\\\.\\ChangerN or changer:N");
  }
  // A changer of the platform serves its requests itself (openServedDevice):
  // there is no transport to it for the driver in this process.
  throw DeviceOpenError(OpenFailure::BadName,
                        deviceName + " is served by the platform's class driver, not by a transport");
}

std::unique_ptr<ChangerRequests> openServedDevice(const std::string& deviceName) {
  return windowsChangerPath(deviceName) ? openWindowsChanger(deviceName) : nullptr;
}

std::vector<std::string> localDeviceNames() { return windowsChangerNames(); }

IscsiUnits findIscsiUnits(const std::string&, const RealDeviceOptions&, std::FILE*) {
  throw DeviceOpenError(OpenFailure::BadName, kNoIscsi);
}

}  // namespace tq
