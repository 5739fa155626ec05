// SPDX-License-Identifier: Apache-2.0
// mtx ARGS...: an mtx command line, as tqmtx runs it.
#include "cli/mtx/mtx.h"
#include "cli/verbs/verbs.h"

namespace tq::cli {

void addMtxVerb(CLI::App& app, Context& context) {
  CLI::App* verb =
      app.add_subcommand("mtx", "Run an mtx command line: [-f DEVICE] COMMAND [ARGS]..., as tqmtx does");
  // Everything after the verb is mtx's: its own -f, --help and commands.
  verb->prefix_command();
  verb->fallthrough(false);
  verb->set_help_flag();
  const CLI::Option* device = app.get_option("--device");
  select(context, *verb, [&context, verb, device] {
    context.exitCode = mtx::run(verb->remaining(), context.options, device->count() > 0);
  });
}

}  // namespace tq::cli
