#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console.h"

namespace tq::cli {
namespace {

int descriptorOf(StandardStream stream) { return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO; }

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

}  // namespace tq::cli
