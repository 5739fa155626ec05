// SPDX-License-Identifier: Apache-2.0
// params, info, ready, selftest: questions to the library that change nothing.
#include "cli/connection.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"

namespace tq::cli {
namespace {

// Reads one record from the library and prints it.
template <typename Record>
void showRecord(const Context& context, Record (*read)(Connection&), Json (*toJson)(const Record&),
                std::string (*toTable)(const Record&)) {
  // params and info both come through here and differ in the three functions they pass. The record
  // is copied out and the connection finished before anything is printed, so an exception on the
  // way leaves standard output untouched.
  Connection connection(context.options, SimUse::Look);
  const Record record = read(connection);
  connection.finish();
  if (wantsJson(context.options)) {
    printJson(toJson(record));
  } else {
    printText(toTable(record));
  }
}

// The value is handed on after the status has gone through check, so the tables and JSON are not
// built from the record of a failed request.
GET_CHANGER_PARAMETERS readParameters(Connection& connection) {
  connection.begin();
  const auto parameters = connection.changer().getParameters();
  connection.check(parameters.status, "reading the changer parameters");
  return parameters.value;
}

void askReady(const Context& context) {
  Connection connection(context.options, SimUse::Look);
  connection.begin();
  connection.check(connection.changer().getStatus(), "asking whether the library is ready");
  connection.finish();
}

// A library that is not ready has answered the question: its error document says so too.
void runReady(Context& context) {
  // Not ready arrives as a Failure from askReady. The field is added to the error document for
  // that code alone, since another failure leaves the question unanswered; rethrowing the same
  // exception keeps its exit code.
  try {
    askReady(context);
  } catch (const Failure& failure) {
    if (failure.code() == ExitCode::NotReady) context.failureFields["ready"] = false;
    throw;
  }
  if (wantsJson(context.options)) {
    Json document = successDocument(context.command);
    document["ready"] = true;
    printJson(document);
  } else {
    printText("ready\n");
  }
}

// Opens the connection without SimUse::Look, unlike the other verbs here, and obtains the changer
// through hosted before begin.
void runSelfTest(const Context& context) {
  Connection connection(context.options);
  Changer& changer = connection.hosted("self-test");
  connection.begin();
  const auto diagnostics = changer.performDiagnostics();
  // Read before the status is checked, because the text handed to check has to name a hardware
  // problem already.
  const bool hardware = diagnostics.value == DeviceProblemHardware;
  connection.check(diagnostics.status, hardware ? "self-test (device problem: hardware)" : "self-test");
  connection.finish();
  if (wantsJson(context.options)) {
    Json document = successDocument(context.command);
    document["passed"] = true;
    printJson(document);
  } else {
    printText("self-test passed\n");
  }
}

}  // namespace

// These verbs take no options of their own, so they are registered directly, with no shared option
// storage. They capture `context` by reference, which must therefore outlive the parse.
void addQueryVerbs(CLI::App& app, Context& context) {
  select(context, *app.add_subcommand("params", "Show the changer parameters: element counts and capabilities"),
         [&context] { showRecord(context, readParameters, parametersJson, parametersTable); });
  select(context, *app.add_subcommand("info", "Show the product data: vendor, product, revision, serial number"),
         [&context] { showRecord(context, readIdentity, productJson, productTable); });
  select(context, *app.add_subcommand("ready", "Ask whether the library is ready (exit code 4 when it is not)"),
         [&context] { runReady(context); });
  select(context, *app.add_subcommand("selftest", "Run the library's self-test"), [&context] { runSelfTest(context); });
}

}  // namespace tq::cli
