#include "cli/app.h"

#include <cstdio>
#include <exception>

#include "cli/errors.h"
#include "cli/output.h"
#include "cli/verbs.h"
#include "cli/version.h"

namespace tq::cli {
namespace {

constexpr const char* kFooter = R"(Elements are written TYPE:N with TYPE one of slot, drive, ie (import/export
element) and transport. N counts from 0 within each type and is the driver's
own element number: slot:0 is the first slot. The table and JSON outputs use
the same numbers; only --format mtx numbers as that format does (drives from 0,
slots from 1, import/export elements after the slots).

Exit codes:
  0  success
  1  internal failure
  2  usage: bad arguments, unknown verb or device, invalid configuration
  3  element out of range: the library has no such element
  4  device not ready: door open, offline, busy or not connected
  5  device error: the library or the driver refused or failed the operation
  6  transport: the device could not be reached or opened (simulated library's
     state file included)

See docs/cli.md and the manual page tqchanger(1).)";

void addGlobalOptions(CLI::App& app, Context& context, bool& json, std::string& format) {
  app.add_option("-d,--device", context.options.device,
                 "Library to use: sim (the simulated library at its default state file), sim:FILE, "
                 "iscsi://[user@]host[:port]/target-iqn/lun or /dev/sgN")
      ->capture_default_str();
  app.add_option("--iscsi-secret-file", context.options.iscsiSecretFile,
                 "File with the CHAP secret of an iscsi://user@... device (not readable by others); "
                 "otherwise the secret is taken from TQCHANGER_ISCSI_SECRET");
  app.add_option("--format", format, "Output: table, json or mtx (mtx changes the output of status only)")
      ->check(CLI::IsMember({"table", "json", "mtx"}));
  app.add_flag("--json", json, "Same as --format json");
  app.add_flag("--trace", context.options.trace,
               "Print every SCSI command, its status, sense data and byte count to standard error");
}

OutputFormat formatOf(bool json, const std::string& format) {
  if (json || format == "json") return OutputFormat::JsonDocument;
  return format == "mtx" ? OutputFormat::Mtx : OutputFormat::Table;
}

int report(const Context& context, const Failure& failure) {
  std::fprintf(stderr, "tqchanger: %s\n", failure.what());
  if (wantsJson(context.options) && failure.code() != ExitCode::Usage) {
    printJson(errorDocument(context.command, failure));
  }
  return static_cast<int>(failure.code());
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app("tqchanger: drive a SCSI medium changer through the tqchanger driver", "tqchanger");
  Context context;
  bool json = false;
  std::string format = "table";
  app.set_version_flag("--version", std::string("tqchanger ") + kProjectVersion);
  app.footer(kFooter);
  app.require_subcommand(1);
  app.fallthrough();
  addGlobalOptions(app, context, json, format);
  addStatusVerb(app, context);
  addQueryVerbs(app, context);
  addMediumVerbs(app, context);
  addAccessVerbs(app, context);
  addInventoryVerb(app, context);
  addSimVerbs(app, context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    std::fprintf(stderr, "tqchanger: %s\nRun tqchanger --help for the verbs and options.\n", error.what());
    return static_cast<int>(ExitCode::Usage);
  }
  context.options.format = formatOf(json, format);

  try {
    if (context.run) context.run();
    return 0;
  } catch (const Failure& failure) {
    return report(context, failure);
  } catch (const std::exception& error) {
    return report(context, Failure(ExitCode::Failure, error.what()));
  }
}

}  // namespace tq::cli
