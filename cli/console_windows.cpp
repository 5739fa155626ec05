// SPDX-License-Identifier: Apache-2.0
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/console.h"
#include "host/windows/win32_text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tq::cli {
namespace {

HANDLE handleOf(StandardStream stream) {
  return ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

UINT originalOutputPage = 0;

volatile LONG interruptNoted = 0;
HANDLE wakeUp = nullptr;  // set when the interrupt is noted, so that a wait ends at once

// The first Ctrl-C is noted; the second goes on to the default handler, which ends the program.
BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT || ::InterlockedExchange(&interruptNoted, 1) != 0) return FALSE;
  if (wakeUp != nullptr) ::SetEvent(wakeUp);
  return TRUE;
}

// The console's code page outlives the program: it gets back the one it had.
void restoreOutputPage() { ::SetConsoleOutputCP(originalOutputPage); }

}  // namespace

void prepareStandardStreams() {
  // Lines end in \n alone on both streams, as on Linux: scripts compare them.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  if (isTerminal(StandardStream::Output) || isTerminal(StandardStream::Error)) {
    originalOutputPage = ::GetConsoleOutputCP();
    if (originalOutputPage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0) std::atexit(restoreOutputPage);
  }
}

// The narrow arguments are in the ANSI code page, which cannot hold every
// name; the wide command line can.
std::vector<std::string> commandLine(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

// A console, not merely a character device such as NUL.
bool isTerminal(StandardStream stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

std::optional<int> terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handleOf(StandardStream::Output), &info) == 0) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? std::optional(columns) : std::nullopt;
}

// The tool writes UTF-8 everywhere; only a console shows it in a code page of its own.
bool writesUtf8() { return !isTerminal(StandardStream::Output) || ::GetConsoleOutputCP() == CP_UTF8; }

bool showsEscapes(StandardStream stream) {
  const HANDLE handle = handleOf(stream);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Older consoles refuse the mode: they get plain text.
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void catchInterrupt() {
  if (wakeUp == nullptr) wakeUp = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(onControl, TRUE);
}

bool interrupted() { return interruptNoted != 0; }

bool sleepUntil(std::chrono::steady_clock::time_point until) {
  constexpr long long kLongestWait = 60'000;  // ms; the loop covers longer waits
  for (;;) {
    if (interrupted()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    const DWORD wait = static_cast<DWORD>(std::min<long long>(left, kLongestWait));
    if (wakeUp != nullptr) {
      ::WaitForSingleObject(wakeUp, wait);
    } else {
      ::Sleep(wait);
    }
  }
}

std::string documentationOf(const std::string& tool) {
  return "windows.md, in the package folder beside " + tool + ".exe";
}

}  // namespace tq::cli
