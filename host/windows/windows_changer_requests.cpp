// SPDX-License-Identifier: Apache-2.0
// The changer's requests served by the platform's class driver through the
// device's handle.
#include <algorithm>
#include <limits>

#include "host/windows/win32_device.h"
#include "host/windows/win32_text.h"
#include "host/windows/windows_changer.h"
#include "platform/changer.h"
#include "platform/changer_ioctl.h"

namespace tq {
namespace {

class WindowsChanger final : public ChangerRequests {
 public:
  explicit WindowsChanger(std::unique_ptr<win32::Device> device) : device_(std::move(device)) {}

  ControlResult control(ULONG code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override {
    ControlResult result;
    const win32::ControlOutcome outcome = device_->control(code, input, output);
    result.status = outcome.error == 0 ? STATUS_SUCCESS : statusOfWin32Error(outcome.error);
    // Never more than the room: the count comes from the other side of the call.
    result.information = std::min<ULONG_PTR>(outcome.bytesReturned, output.size());
    return result;
  }

 private:
  std::unique_ptr<win32::Device> device_;
};

// Any device opens by name; only a changer's class driver knows the changer's
// requests. Other failures (not ready, say) are the commands' to report.
void requireChanger(ChangerRequests& changer, const std::string& path) {
  GET_CHANGER_PARAMETERS parameters{};
  auto* room = reinterpret_cast<std::uint8_t*>(&parameters);
  const ControlResult answer = changer.control(IOCTL_CHANGER_GET_PARAMETERS, {}, std::span(room, sizeof parameters));
  if (answer.status == STATUS_INVALID_DEVICE_REQUEST) {
    throw DeviceOpenError(OpenFailure::NotAChanger, path + ": not a changer (it refuses the changer's requests)");
  }
}

}  // namespace

std::unique_ptr<ChangerRequests> openWindowsChanger(const std::string& device) {
  const std::optional<std::string> path = windowsChangerPath(device);
  if (!path) {
    throw DeviceOpenError(OpenFailure::BadName, "not a Windows changer name: expected \\\\.\\ChangerN or changer:N");
  }
  win32::OpenOutcome opened = win32::openDevice(*path);
  if (!opened.device) {
    throw DeviceOpenError(meaningOfOpenError(opened.error).failure,
                          openErrorMessage(*path, opened.error, win32::errorText(opened.error)));
  }
  auto changer = std::make_unique<WindowsChanger>(std::move(opened.device));
  requireChanger(*changer, *path);
  return changer;
}

std::vector<std::string> windowsChangerNames() { return changerPathsAmong(win32::deviceNames()); }

}  // namespace tq
