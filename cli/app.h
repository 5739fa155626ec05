// SPDX-License-Identifier: Apache-2.0
// The whole tool: arguments in, exit code out.
#pragma once

namespace tq::cli {

int run(int argc, char** argv);

}  // namespace tq::cli
