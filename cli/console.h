// SPDX-License-Identifier: Apache-2.0
// The tool's standard streams and command line as the platform has them: one
// unit per platform (console_posix.cpp, console_windows.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tq::cli {

enum class StandardStream { Output, Error };

// Called first: on Windows, standard output and error in binary mode, so that
// the text, JSON and mtx output and the messages are byte for byte those of
// Linux (no CR added), and the console shown UTF-8.
void prepareStandardStreams();
// The arguments in UTF-8, the program's name first.
std::vector<std::string> commandLine(int argc, char** argv);

bool isTerminal(StandardStream stream);
// The width of the terminal standard output is; nullopt when not known.
std::optional<int> terminalColumns();
// Whether escape sequences (colour, erasing a line) show on that terminal as
// meant; on Windows they are turned on where the console can take them.
bool showsEscapes(StandardStream stream);
// Whether text beyond ASCII written to standard output reaches the reader as
// UTF-8: on POSIX when the locale's character set is UTF-8 (LC_ALL, LC_CTYPE,
// LANG); on Windows unless it is a console that could not be switched to UTF-8.
bool writesUtf8();
// Where --help sends a user for the whole of `tool`: its manual page
// ("the manual page tqchanger(1)"), or on Windows, which has none, windows.md
// of the package folder the tools come in.
std::string documentationOf(const std::string& tool);

// From now on the first interrupt (Ctrl-C: SIGINT, or the console's event on
// Windows) ends no program but is noted, for a verb that stops at its own pace;
// a second one ends the program as usual.
void catchInterrupt();
bool interrupted();
// Waits until the time comes or an interrupt is noted: false for the interrupt.
bool sleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace tq::cli
