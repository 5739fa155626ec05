// SPDX-License-Identifier: Apache-2.0
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "host/windows/win32_device.h"
#include "host/windows/win32_errors.h"
#include "host/windows/win32_text.h"

namespace tq::win32 {
namespace {

// The numbers the portable tables are written with are the system's own.
static_assert(win32_error::kInvalidFunction == ERROR_INVALID_FUNCTION);
static_assert(win32_error::kFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(win32_error::kPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(win32_error::kAccessDenied == ERROR_ACCESS_DENIED);
static_assert(win32_error::kNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(win32_error::kWriteProtect == ERROR_WRITE_PROTECT);
static_assert(win32_error::kNotReady == ERROR_NOT_READY);
static_assert(win32_error::kCrc == ERROR_CRC);
static_assert(win32_error::kBadLength == ERROR_BAD_LENGTH);
static_assert(win32_error::kNotSupported == ERROR_NOT_SUPPORTED);
static_assert(win32_error::kInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(win32_error::kSemTimeout == ERROR_SEM_TIMEOUT);
static_assert(win32_error::kInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(win32_error::kBusy == ERROR_BUSY);
static_assert(win32_error::kUnableToUnloadMedia == ERROR_UNABLE_TO_UNLOAD_MEDIA);
static_assert(win32_error::kMediaChanged == ERROR_MEDIA_CHANGED);
static_assert(win32_error::kIoDevice == ERROR_IO_DEVICE);
static_assert(win32_error::kSourceElementEmpty == ERROR_SOURCE_ELEMENT_EMPTY);
static_assert(win32_error::kDestinationElementFull == ERROR_DESTINATION_ELEMENT_FULL);
static_assert(win32_error::kIllegalElementAddress == ERROR_ILLEGAL_ELEMENT_ADDRESS);
static_assert(win32_error::kDeviceDoorOpen == ERROR_DEVICE_DOOR_OPEN);
static_assert(win32_error::kDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED);
static_assert(win32_error::kNoSystemResources == ERROR_NO_SYSTEM_RESOURCES);

// Counted in characters, not bytes. Starting from 16K and growing fourfold, the list reaches this
// size at the sixth attempt, which is the last.
constexpr std::size_t kMostNameCharacters = 16 * 1024 * 1024;  // a bound on a list that keeps growing

}  // namespace

// Closes without a test, so a Device must own a valid handle; openDevice creates one only after a
// successful open.
Device::~Device() { ::CloseHandle(handle_); }

// The call blocks until the request ends: no OVERLAPPED structure is passed, which fits a handle
// that openDevice opened without the overlapped flag.
ControlOutcome Device::control(std::uint32_t code, std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> output) {
  ControlOutcome outcome;
  DWORD returned = 0;
  // The requests only read their input; the API's pointer is not const.
  void* in = input.empty() ? nullptr : const_cast<std::uint8_t*>(input.data());
  void* out = output.empty() ? nullptr : output.data();
  if (::DeviceIoControl(handle_, code, in, static_cast<DWORD>(input.size()), out, static_cast<DWORD>(output.size()),
                        &returned, nullptr) == 0) {
    // Read directly after the failed call, before another API call can replace it.
    outcome.error = ::GetLastError();
  }
  // Passed on after a failure too, since a request can fail with part of its output written.
  outcome.bytesReturned = returned;
  return outcome;
}

OpenOutcome openDevice(const std::string& path) {
  HANDLE handle = ::CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, which is not null, so a null test would
  // let a failed open through.
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, ::GetLastError()};
  return {std::make_unique<Device>(handle), 0};
}

std::vector<std::string> deviceNames() {
  // The list is NUL-separated names ending in an empty one; its size is not
  // known before, so the room grows until it holds the whole list.
  std::wstring list(16 * 1024, L'\0');
  DWORD length = 0;
  // A null device name asks for all names, and 0 signals failure. Only a buffer that is too small
  // is worth another try; any other error gives an empty list, which callers cannot tell from a
  // system without names.
  while ((length = ::QueryDosDeviceW(nullptr, list.data(), static_cast<DWORD>(list.size()))) == 0) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || list.size() >= kMostNameCharacters) return {};
    list.resize(list.size() * 4);
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < length && list[at] != L'\0';) {
    // find returns npos when no NUL follows, and the minimum brings that back to length. For "C:",
    // NUL, "Changer0", NUL, NUL the names span 0 to 2 and 3 to 11; at 12 the empty name ends the
    // loop.
    const std::size_t end = std::min<std::size_t>(list.find(L'\0', at), length);
    names.push_back(utf8FromWide(list.substr(at, end - at)));
    at = end + 1;
  }
  return names;
}

}  // namespace tq::win32
