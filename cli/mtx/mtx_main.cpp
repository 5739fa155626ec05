// SPDX-License-Identifier: Apache-2.0
// tqmtx: the mtx command line over the tqchanger driver.

#include "cli/console.h"
#include "cli/mtx/mtx.h"
#include "cli/output.h"

int main(int argc, char** argv) {
  tq::cli::setProgramName("tqmtx");
  tq::cli::prepareStandardStreams();
  std::vector<std::string> arguments = tq::cli::commandLine(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
  const int code = tq::cli::mtx::run(arguments, tq::cli::GlobalOptions{}, false);
  // A status a script never received is a failure, whatever the library did.
  if (const auto loss = tq::cli::outputLoss()) {
    tq::cli::printError(tq::cli::outputLossMessage(*loss, code == 0));
    return 1;
  }
  return code;
}
