// SPDX-License-Identifier: Apache-2.0
#include "cli/app.h"
#include "cli/console.h"

// Sets up the streams and stop signals before running the command on the arguments commandLine()
// returns; run()'s result is the exit status.
int main(int argc, char** argv) {
  tq::cli::prepareStandardStreams();
  tq::cli::catchStopSignals();
  std::vector<std::string> arguments = tq::cli::commandLine(argc, argv);
  std::vector<char*> pointers;
  // These point into the strings of arguments, which must stay unchanged until run() returns.
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  // Ends the array as argv ends, and is left out of the count passed.
  pointers.push_back(nullptr);
  return tq::cli::run(static_cast<int>(arguments.size()), pointers.data());
}
