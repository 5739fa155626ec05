// SPDX-License-Identifier: Apache-2.0
#include "cli/app.h"
#include "cli/console.h"
#include "cli/errors.h"
#include "host/stop.h"

int main(int argc, char** argv) {
  tq::cli::prepareStandardStreams();
  tq::cli::catchStopSignals();
  std::vector<std::string> arguments = tq::cli::commandLine(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const int code = tq::cli::run(static_cast<int>(arguments.size()), pointers.data());
  // Stopped, the command says what it knows and ends as a signal ends a program.
  if (const auto signal = tq::stopRequest()) return static_cast<int>(tq::cli::stoppedBy(*signal));
  return code;
}
