// SPDX-License-Identifier: Apache-2.0
#include "cli/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/console.h"

namespace tq::cli {
namespace {

// Why the first write to standard output failed; 0 while none has.
int lostOutput = 0;
const char* programName = "tqchanger";
std::vector<std::string> carriedOut;  // noteCarriedOut

void noteLoss() {
  if (lostOutput == 0) lostOutput = errno != 0 ? errno : EIO;
}

// Messages name what the user gave (a device, a file) and what a device sent:
// shown as the header of status shows the device, line by line.
std::string shownLines(const std::string& text) {
  const bool utf8 = writesUtf8();
  std::string shown;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    shown += shownName(std::string_view(text).substr(at, end - at), utf8);
    if (end < text.size()) shown += '\n';
    at = end + 1;
  }
  return shown;
}

}  // namespace

bool wantsJson(const GlobalOptions& options) { return options.format == OutputFormat::JsonDocument; }

void setProgramName(const char* name) { programName = name; }

void printError(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", programName, shownLines(text).c_str());
}

std::string shownOnOutput(std::string_view name) { return shownName(name, writesUtf8()); }

void printText(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) noteLoss();
}

// Device text that is not valid UTF-8 must not abort the output.
void printJson(const Json& document) { printText(document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"); }

void printJsonLine(const Json& document) {
  printText(document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

JsonWriter jsonWriter() {
  return JsonWriter([](std::string_view piece) { printText(piece); });
}

std::optional<std::string> outputLoss() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) noteLoss();
  if (lostOutput == 0) return std::nullopt;
  return std::string(std::strerror(lostOutput));
}

void noteCarriedOut(const std::string& what) { carriedOut.push_back(what); }

std::string outputLossMessage(const std::string& reason, bool completed) {
  std::string message = "cannot write to standard output: " + reason;
  if (carriedOut.empty()) return completed ? message + " (the command itself completed)" : message;
  message += " (carried out all the same: ";
  for (std::size_t i = 0; i < carriedOut.size(); ++i) message += (i == 0 ? "" : "; ") + carriedOut[i];
  return message + ")";
}

// It rewrites its line with escape sequences: only a terminal that shows them gets it.
Progress::Progress(const GlobalOptions& options)
    : enabled_(!options.trace && showsEscapes(StandardStream::Error)) {}

void Progress::show(const std::string& text) {
  if (!enabled_) return;
  // Carriage return, the text, then erase to the end of the line.
  std::fprintf(stderr, "\r%s\033[K", shownLines(text).c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace tq::cli
