// SPDX-License-Identifier: Apache-2.0
// The commands of an mtx command line, each run on the open device through the
// driver's routines, in mtx's numbering and with mtx's output.
#pragma once

#include <string>

#include "cli/connection.h"
#include "cli/mtx/mtx.h"

namespace tq::cli::mtx {

// Runs one command. Throws a Failure whose message is the one line to print;
// a refusal is thrown before any medium moves. A move or an exchange is saved
// before it is reported done, and before the next command.
void execute(Connection& connection, const Command& command, const std::string& device);

}  // namespace tq::cli::mtx
