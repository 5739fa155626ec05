// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "cli/console.h"

namespace tq::cli {
namespace {

int descriptorOf(StandardStream stream) { return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO; }

volatile std::sig_atomic_t interruptNoted = 0;
// The handler writes a byte here, so that a wait that began just before the
// interrupt ends at once instead of at its time.
int wakeUp[2] = {-1, -1};

void onInterrupt(int) {
  interruptNoted = 1;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = ::write(wakeUp[1], &byte, 1);
}

}  // namespace

void prepareStandardStreams() {}

std::vector<std::string> commandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool isTerminal(StandardStream stream) { return ::isatty(descriptorOf(stream)) == 1; }

std::optional<int> terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

bool showsEscapes(StandardStream stream) { return isTerminal(stream); }

// The program's own locale stays "C" (nothing else it prints depends on one):
// the environment's is looked at without being made current.
bool writesUtf8() {
  const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;  // a locale the system lacks is "C"
  const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  ::freelocale(locale);
  return utf8;
}

void catchInterrupt() {
  if (wakeUp[0] < 0 && ::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp[0] = wakeUp[1] = -1;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);  // the second interrupt ends the program
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

bool interrupted() { return interruptNoted != 0; }

bool sleepUntil(std::chrono::steady_clock::time_point until) {
  constexpr long kLongestPoll = 60'000;  // ms; the loop covers longer waits
  for (;;) {
    if (interrupted()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    pollfd wake{wakeUp[0], POLLIN, 0};
    ::poll(&wake, wakeUp[0] < 0 ? 0 : 1, static_cast<int>(std::min<long>(left, kLongestPoll)));
  }
}

std::string documentationOf(const std::string& tool) { return "the manual page " + tool + "(1)"; }

}  // namespace tq::cli
