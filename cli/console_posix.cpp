// SPDX-License-Identifier: Apache-2.0
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "cli/console.h"
#include "host/stop.h"

namespace tq::cli {
namespace {

int descriptorOf(StandardStream stream) { return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO; }

void onStopSignal(int signal) {
  if (stopRequest()) {
    // Asked twice: the default action, at once.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  requestStop(signal);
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

// Without SA_RESTART: a blocking SG_IO that a signal interrupts is restarted
// by sending its command again, which must not happen to a move. The system
// calls that a signal can cut short (poll, SG_IO, flock) are each repeated or
// ended by the code that makes them.
void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

std::string documentationOf(const std::string& tool) { return "the manual page " + tool + "(1)"; }

}  // namespace tq::cli
