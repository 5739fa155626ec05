// SPDX-License-Identifier: Apache-2.0
// A changer of the Windows build: the platform's class driver behind
// \\.\ChangerN, reached with DeviceIoControl. The names and the tables of
// Win32 errors are portable, so that they are tested on Linux too; opening
// the device is in the Windows build alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/requests.h"
#include "host/transports/real_device.h"
#include "host/windows/win32_errors.h"
#include "platform/ntstatus.h"

namespace tq {

// The status a changer request ended with, given the Win32 error it failed
// with; STATUS_UNSUCCESSFUL for an error the table does not know.
NTSTATUS statusOfWin32Error(std::uint32_t error);

// What a Win32 error met while opening a changer means to the user.
struct OpenErrorMeaning {
  OpenFailure failure;
  const char* words;           // "no such device"; nullptr for an error the table does not know
  const char* hint = nullptr;  // what to do about it, where there is something
};
OpenErrorMeaning meaningOfOpenError(std::uint32_t error);
// The message of an open of `path` that failed with the Win32 error, whose
// system text is given: "\\.\Changer0: no such device: TEXT; HINT".
std::string openErrorMessage(const std::string& path, std::uint32_t error, const std::string& systemText);

// The device path of "\\.\ChangerN" (the prefix in any case) or "changer:N":
// "\\.\ChangerN"; nullopt for any other name.
std::optional<std::string> windowsChangerPath(const std::string& device);

// The changers among the names of the Win32 device namespace ("Changer2",
// "C:", ...): "\\.\ChangerN" of each, in the order of N.
std::vector<std::string> changerPathsAmong(const std::vector<std::string>& deviceNames);

// The unit's serial number as the system read it when it started the device:
// the storage device descriptor's (IOCTL_STORAGE_QUERY_PROPERTY), which the
// changer's class driver answers. `kept` is the driver's record of it, all 32
// bytes: a record with room left was not cut and is whole, and the system's
// number is taken only when it continues the record's past its end (blanks
// around either aside). nullopt otherwise, and when the request fails.
std::optional<std::string> systemSerialNumber(ChangerRequests& changer, std::string_view kept);

// The changers present, "\\.\ChangerN" of each in the order of N. Windows build only.
std::vector<std::string> windowsChangerNames();

// Opens the changer for its requests. Throws DeviceOpenError naming the device
// and the Win32 error in one line. Windows build only.
std::unique_ptr<ChangerRequests> openWindowsChanger(const std::string& device);

}  // namespace tq
