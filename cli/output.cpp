// SPDX-License-Identifier: Apache-2.0
#include "cli/output.h"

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

}  // namespace

bool wantsJson(const GlobalOptions& options) { return options.format == OutputFormat::JsonDocument; }

void setProgramName(const char* name) { programName = name; }

void printError(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", programName, text.c_str());
}

void printText(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) noteLoss();
}

// Device text that is not valid UTF-8 must not abort the output.
void printJson(const Json& document) { printText(document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"); }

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
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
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
