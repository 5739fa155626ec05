// SPDX-License-Identifier: Apache-2.0
// File names as the tool takes and shows them: UTF-8 on every platform. (A
// path's string() is in the ANSI code page on Windows, which cannot hold every
// name and is not what the tool's output is written in.)
#pragma once

#include <filesystem>
#include <string>

namespace tq::sim {

inline std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tq::sim
