// SPDX-License-Identifier: Apache-2.0
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <shellapi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cli/console.h"
#include "host/stop.h"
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

// The console's code page outlives the program: it gets back the one it had.
void restoreOutputPage() { ::SetConsoleOutputCP(originalOutputPage); }

// Runs on a thread of its own: the stop request is a lock-free store that the
// waits of the main thread look at. A second event, or any other, gets the
// default handling, which ends the program.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const int signal = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGTERM : 0;
  if (signal == 0 || stopRequest()) return FALSE;
  requestStop(signal);
  return TRUE;
}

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

void catchStopSignals() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

std::string documentationOf(const std::string& tool) {
  return "windows.md, in the package folder beside " + tool + ".exe";
}

}  // namespace tq::cli
