// SPDX-License-Identifier: Apache-2.0
// Text between the tool, which speaks UTF-8, and the Win32 API, which speaks
// UTF-16; and Win32 errors as a sentence. Windows build only; std types only,
// so that code with the platform's own declarations can include it.
#pragma once

#include <cstdint>
#include <string>

namespace tq::win32 {

std::string utf8FromWide(const std::wstring& text);
std::wstring wideFromUtf8(const std::string& text);
// The system's sentence for a Win32 error and its number: "Access is denied (Windows error 5)".
std::string errorText(std::uint32_t error);

}  // namespace tq::win32
