// The Win32 error numbers the tool tells apart, as the platform numbers them.
// Std types only: the tables of windows_changer.cpp use them beside the
// platform's own declarations, the Win32 units beside <windows.h>, which
// checks them.
#pragma once

#include <cstdint>

namespace tq {

// The Win32 error numbers the table knows (as in the platform's error list).
namespace win32_error {
inline constexpr std::uint32_t InvalidFunction = 1;
inline constexpr std::uint32_t FileNotFound = 2;
inline constexpr std::uint32_t PathNotFound = 3;
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t NotEnoughMemory = 8;
inline constexpr std::uint32_t WriteProtect = 19;
inline constexpr std::uint32_t NotReady = 21;
inline constexpr std::uint32_t Crc = 23;
inline constexpr std::uint32_t BadLength = 24;
inline constexpr std::uint32_t NotSupported = 50;
inline constexpr std::uint32_t InvalidParameter = 87;
inline constexpr std::uint32_t SemTimeout = 121;
inline constexpr std::uint32_t InsufficientBuffer = 122;
inline constexpr std::uint32_t Busy = 170;
inline constexpr std::uint32_t UnableToUnloadMedia = 1109;
inline constexpr std::uint32_t MediaChanged = 1110;
inline constexpr std::uint32_t IoDevice = 1117;
inline constexpr std::uint32_t SourceElementEmpty = 1160;
inline constexpr std::uint32_t DestinationElementFull = 1161;
inline constexpr std::uint32_t IllegalElementAddress = 1162;
inline constexpr std::uint32_t DeviceDoorOpen = 1166;
inline constexpr std::uint32_t DeviceNotConnected = 1167;
inline constexpr std::uint32_t NoSystemResources = 1450;
}  // namespace win32_error

}  // namespace tq
