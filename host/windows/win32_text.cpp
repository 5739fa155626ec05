// SPDX-License-Identifier: Apache-2.0
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "host/windows/win32_text.h"

namespace tq::win32 {

// Converts strings between UTF-16 and UTF-8 and words a Win32 error as text. Each conversion asks
// the system twice, first without a buffer for the size and then to fill a string of that size.
// Empty input returns before the first call, because the system treats a length of 0 as an error.
// errorText trims the system's wide sentence and passes it through utf8FromWide.
std::string utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The explicit length keeps a terminating null out of the count; a failed call gives 0 and so an
  // empty result.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
  return result;
}

std::wstring wideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), units);
  return result;
}

std::string errorText(std::uint32_t error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring sentence = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  // The system allocated this buffer, so it is released here, once sentence holds its own copy.
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's sentences end in a full stop and a line break; ours go inside a line.
  while (!sentence.empty() && (sentence.back() == L'\n' || sentence.back() == L'\r' || sentence.back() == L'.' ||
                               sentence.back() == L' ')) {
    sentence.pop_back();
  }
  const std::string number = "Windows error " + std::to_string(error);
  return sentence.empty() ? number : utf8FromWide(sentence) + " (" + number + ")";
}

}  // namespace tq::win32
