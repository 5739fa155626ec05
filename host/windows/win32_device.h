// SPDX-License-Identifier: Apache-2.0
// The Win32 calls behind a Windows changer: CreateFileW and DeviceIoControl,
// with std types only, so that the request code with the platform's own
// declarations never meets <windows.h>. Windows build only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tq::win32 {

struct ControlOutcome {
  std::uint32_t error = 0;          // the Win32 error; 0 when the request succeeded
  std::uint32_t bytesReturned = 0;  // output bytes the request says it wrote
};

// An open device, closed when it goes.
class Device {
 public:
  explicit Device(void* handle) : handle_(handle) {}
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // One I/O control request, its code passed through as given.
  ControlOutcome control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

 private:
  void* handle_;
};

struct OpenOutcome {
  std::unique_ptr<Device> device;  // nullptr when the open failed
  std::uint32_t error = 0;         // then the Win32 error
};

// Opens a device path (UTF-8) for reading and writing, as a changer's requests need.
OpenOutcome openDevice(const std::string& path);

// The names of the Win32 device namespace (those \\.\NAME opens: "C:",
// "Changer0", ...); none when the system will not list them.
std::vector<std::string> deviceNames();

}  // namespace tq::win32
