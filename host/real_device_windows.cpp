// Opening a real library in the Windows build: a changer of the platform's
// class driver. The Linux transports (iSCSI through libiscsi, SG_IO) are not
// in this build.
#include <string_view>

#include "host/real_device.h"
#include "host/windows_changer.h"

namespace tq {
namespace {

constexpr std::string_view iscsiPrefix = "iscsi://";
constexpr std::string_view sgPrefix = "/dev/sg";

}  // namespace

const char* const kRealDeviceNames = "\\\\.\\ChangerN or changer:N (iSCSI is not available in the Windows build)";
const char* const kRealDeviceShortNames = "\\\\.\\ChangerN or changer:N";

// The Linux names too, to be refused with a reason rather than as unknown.
bool isRealDeviceName(const std::string& deviceName) {
  return windowsChangerPath(deviceName) || deviceName.starts_with(iscsiPrefix) || deviceName.starts_with(sgPrefix);
}

std::unique_ptr<Transport> openRealDevice(const std::string& deviceName, const RealDeviceOptions&) {
  if (deviceName.starts_with(iscsiPrefix)) {
    throw DeviceOpenError(OpenFailure::BadName, "iSCSI is not available in the Windows build");
  }
  if (!windowsChangerPath(deviceName)) {
    throw DeviceOpenError(OpenFailure::BadName, deviceName + " is a Linux device name: use \\\\.\\ChangerN or changer:N");
  }
  // Opening tells a missing device or a refused one; the tool's commands do
  // not issue their requests to the platform's changer yet.
  const std::unique_ptr<ChangerRequests> changer = openWindowsChanger(deviceName);
  throw DeviceOpenError(OpenFailure::CannotOpen,
                        deviceName + ": the tool's commands cannot use the platform's changers yet in this build");
}

}  // namespace tq
