// SPDX-License-Identifier: Apache-2.0
#include "cli/app.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/device.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/verbs/unknown_verb.h"
#include "cli/verbs/verbs.h"
#include "cli/version.h"
#include "cli/waits.h"
#include "host/stop.h"
#include "host/transports/real_device.h"

namespace tq::cli {
namespace {

constexpr const char* kTimeoutVariable = "TQCHANGER_TIMEOUT";
constexpr const char* kWaitVariable = "TQCHANGER_WAIT";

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
  4  device not ready: door open, offline, busy, becoming ready, not
     connected, reserved by another host, or a drive still holds its tape
  5  device error: the library or the driver refused or failed the operation
  6  transport: the device could not be reached or opened (simulated library's
     state file included), no answer within --timeout, the connection lost
  7  output: standard output could not be written (the command itself may
     have been carried out)
  130, 143  stopped by SIGINT (Ctrl+C) or SIGTERM; a move sent and not
     answered may still go on in the library

Time-outs and waits: the robot's commands (move, exchange, inventory, open and
close) may take --timeout SECONDS (default 1800, or TQCHANGER_TIMEOUT); a
library that is becoming ready or busy is asked again after growing pauses
for at most --wait SECONDS (default 300, or TQCHANGER_WAIT; 0: not at all).

The verbs, devices and outputs in full: see )";

void addGlobalOptions(CLI::App& app, Context& context, bool& json, std::string& format) {
  app.add_option("-d,--device", context.options.device,
                 std::string("Library to use: sim (the simulated library at its default state file), sim:FILE, ") +
                     kRealDeviceNames)
      ->capture_default_str();
  // A build without iSCSI lists no option that only an iscsi:// device takes,
  // and refuses it in a sentence (checkIscsiSecretFile) as tqmtx does.
  app.add_option("--iscsi-secret-file", context.options.iscsiSecretFile,
                 "File with the CHAP secret of an iscsi://user@... device (not readable by others); "
                 "otherwise the secret is taken from TQCHANGER_ISCSI_SECRET")
      ->group(kIscsiAvailable ? "Options" : "");
  app.add_option("--format", format, "Output: table, json or mtx (mtx changes the output of status only)")
      ->check(CLI::IsMember({"table", "json", "mtx"}));
  app.add_flag("--json", json, "Same as --format json");
  app.add_option("--lock-timeout", context.options.lockTimeout,
                 "Wait at most SECONDS for another command's lock on the simulated library (default: as long "
                 "as it takes); exit code 6 when the wait runs out")
      ->type_name("SECONDS")
      ->check(spanText());
  app.add_option("--timeout", context.options.timeout,
                 std::string("Give the robot's commands (move, exchange, inventory, open, close) SECONDS to "
                             "answer (default ") +
                     std::to_string(kDefaultTimeoutSeconds) + ", or " + kTimeoutVariable +
                     "); exit code 6 when one does not")
      ->type_name("SECONDS")
      ->check(timeoutText());
  app.add_option("--wait", context.options.wait,
                 "Wait at most SECONDS for a library that is becoming ready or busy, asking again after growing "
                 "pauses (default " +
                     std::to_string(static_cast<int>(kDefaultWaitSeconds)) + ", ready and list: 0; or " + kWaitVariable +
                     "); 0 reports it at once, exit code 4")
      ->type_name("SECONDS")
      ->check(spanText());
  app.add_option("--max-transfer", context.options.maxTransfer,
                 "Ask the library for no transfer larger than BYTES, for a host adapter that fails larger ones "
                 "in other ways than refusing them for their size: the inventory is then read in ranges that fit")
      ->type_name("BYTES")
      ->check(maxTransferText());
  app.add_flag("--trace", context.options.trace,
               "Print every SCSI command, its status, sense data and byte count to standard error");
}

// --json with another --format would leave one of them ignored.
OutputFormat formatOf(const CLI::App& app, bool json, const std::string& format) {
  // Asks whether --format was typed, not what it holds: --json alone passes although format is
  // still "table", --json --format json passes, and --json --format table is refused.
  if (json && app.count("--format") > 0 && format != "json") {
    throw usageError("--json and --format " + format + " ask for two outputs; give one of them");
  }
  if (json || format == "json") return OutputFormat::JsonDocument;
  return format == "mtx" ? OutputFormat::Mtx : OutputFormat::Table;
}

// The parser's complaint in the tool's own words, where they say more: an
// option without its value; an option that no level takes, named with the
// verb it was given to ("unknown option '-x' of status"; a value after '='
// is no part of its name); a word the verb does not take; and a verb missing
// or not known where one was wanted (the deepest verb parsed has verbs of its
// own and none of them was given).
std::optional<std::string> parseProblem(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App* level = &app;
  std::string verb;
  while (!level->get_subcommands().empty()) {
    level = level->get_subcommands().front();
    verb += (verb.empty() ? "" : " ") + level->get_name();
  }
  // "--count: 1 required UINT:NUMBER missing"
  const std::string said = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && said.starts_with('-') &&
      said.ends_with(" missing")) {
    return said.substr(0, said.find(':')) + (verb.empty() ? "" : " of " + verb) + " needs a value";
  }
  const std::vector<std::string> rest = app.remaining(true);
  const std::vector<const CLI::App*> verbs = level->get_subcommands([](const CLI::App*) { return true; });
  std::vector<std::string> names;
  for (const CLI::App* each : verbs) names.push_back(each->get_name());
  if (rest.empty()) {
    if (names.empty()) return std::nullopt;
    return (verb.empty() ? std::string("no verb given") : verb + " needs a verb") + "; " + verbList(verb, names);
  }
  if (rest.front().starts_with('-')) {
    const std::string option = rest.front().substr(0, rest.front().find('='));
    return "unknown option '" + option + "'" + (verb.empty() ? "" : " of " + verb);
  }
  if (names.empty()) return "unexpected argument '" + rest.front() + "' of " + verb;
  return unknownVerbMessage(verb, rest.front(), names, {rest.begin() + 1, rest.end()});
}

// Output that did not arrive fails the command, even one that did its work.
int checkOutput(int code) {
  const auto loss = outputLoss();
  if (!loss) return code;
  printError(outputLossMessage(*loss, code == 0));
  return code == 0 ? static_cast<int>(ExitCode::Output) : code;
}

// A command that a stop request ended, whatever it did after it, ends as a
// signal ends a program; but for a verb that Ctrl-C ends as its way to end.
std::optional<int> stoppedCode(const Context& context) {
  const auto signal = stopRequest();
  if (!signal || (context.endsWithInterrupt && *signal == SIGINT)) return std::nullopt;
  return static_cast<int>(stoppedBy(*signal));
}

int report(const Context& context, const Failure& failure) {
  printError(failure.what());
  if (wantsJson(context.options) && failure.code() != ExitCode::Usage) {
    Json document = errorDocument(context.command, failure);
    document.update(context.failureFields);
    context.jsonLines ? printJsonLine(document) : printJson(document);
  }
  return checkOutput(static_cast<int>(failure.code()));
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app("tqchanger: drive a SCSI medium changer through the tqchanger driver", "tqchanger");
  Context context;
  bool json = false;
  std::string format = "table";
  app.set_version_flag("--version", std::string("tqchanger ") + kProjectVersion);
  app.footer(kFooter + documentationOf("tqchanger") + ".");
  app.require_subcommand(1);
  app.fallthrough();
  addGlobalOptions(app, context, json, format);
  addStatusVerb(app, context);
  addMapVerb(app, context);
  addQueryVerbs(app, context);
  addListVerb(app, context);
  addMediumVerbs(app, context);
  addAccessVerbs(app, context);
  addInventoryVerb(app, context);
  addSimVerbs(app, context);
  addMtxVerb(app, context);
  addWatchVerb(app, context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {  // --help, --version
      // Through printText, which keeps the reason of a write that fails:
      // a help longer than the stream's buffer fails inside CLI11's own writes.
      std::ostringstream text;
      const int code = app.exit(error, text, text);
      printText(text.str());
      return checkOutput(code);
    }
    const std::string message = parseProblem(app, error).value_or(error.what());
    printError(message + "\nRun tqchanger --help for the verbs and options.");
    return static_cast<int>(ExitCode::Usage);
  }

  try {
    checkIscsiSecretFile(context.options);
    context.options.format = formatOf(app, json, format);
    context.options.timeoutOnCommandLine = app.count("--timeout") > 0;
    applyEnvironment(context.options, {nullptr, kTimeoutVariable, kWaitVariable});
    if (context.run) context.run();
    return checkOutput(stoppedCode(context).value_or(context.exitCode));
  } catch (const Failure& failure) {
    return report(context, failure);
  } catch (const std::exception& error) {
    return report(context, Failure(ExitCode::Failure, error.what()));
  }
}

}  // namespace tq::cli
