// SPDX-License-Identifier: Apache-2.0
// Where results and progress go: results to standard output, progress to a
// terminal on standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/format.h"
#include "cli/options.h"

namespace tq::cli {

bool wantsJson(const GlobalOptions& options);

// The program's name in its messages ("tqchanger", the default, or "tqmtx"),
// set by main before anything else.
void setProgramName(const char* name);
// A message on standard error, one line or more: "NAME: text". Control
// characters and, where the output does not take UTF-8 (writesUtf8()), every
// byte beyond ASCII are written \xHH, as shownName() writes them.
void printError(const std::string& text);
// A name the user gave, as standard output shows it (shownName()).
std::string shownOnOutput(std::string_view name);

void printText(std::string_view text);
void printJson(const Json& document);
// The document on one line, for output of a document a line (JSON Lines).
void printJsonLine(const Json& document);
// A document written to standard output as it is produced, through printText.
JsonWriter jsonWriter();
// Flushes standard output and tells why anything written to it, through
// printText or otherwise, did not arrive (a full disk, an I/O error); nullopt
// when all of it did. Called once the command is done, whatever wrote.
std::optional<std::string> outputLoss();
// Something the command carried out that its output tells of ("MOVE MEDIUM
// from Storage Element 3 to Data Transfer Element 0"), kept for the message
// about output that did not arrive: whoever reads no "done" still learns it.
void noteCarriedOut(const std::string& what);
// "cannot write to standard output: REASON", and what the command carried out
// all the same: what was noted, else, for a command that completed, that it did.
std::string outputLossMessage(const std::string& reason, bool completed);

// One line of progress on standard error, rewritten in place, shown only when
// standard error is a terminal (and no trace shares it), cleared when done.
class Progress {
 public:
  explicit Progress(const GlobalOptions& options);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void show(const std::string& text);  // shown as printError shows its text
  void clear();

 private:
  bool enabled_;
  bool shown_ = false;
};

}  // namespace tq::cli
