// SPDX-License-Identifier: Apache-2.0
// The Win32 error numbers the tool tells apart, as the platform numbers them.
// Std types only: the tables of windows_changer.cpp use them beside the
// platform's own declarations, the Win32 units beside <windows.h>, which
// checks them.
#pragma once

#include <cstdint>

namespace tq {

// The Win32 error numbers the table knows (as in the platform's error list).
namespace win32_error {
inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kNotReady = 21;
inline constexpr std::uint32_t kCrc = 23;
inline constexpr std::uint32_t kBadLength = 24;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kSemTimeout = 121;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kBusy = 170;
inline constexpr std::uint32_t kUnableToUnloadMedia = 1109;
inline constexpr std::uint32_t kMediaChanged = 1110;
inline constexpr std::uint32_t kIoDevice = 1117;
inline constexpr std::uint32_t kSourceElementEmpty = 1160;
inline constexpr std::uint32_t kDestinationElementFull = 1161;
inline constexpr std::uint32_t kIllegalElementAddress = 1162;
inline constexpr std::uint32_t kDeviceDoorOpen = 1166;
inline constexpr std::uint32_t kDeviceNotConnected = 1167;
inline constexpr std::uint32_t kNoSystemResources = 1450;
}  // namespace win32_error

}  // namespace tq
