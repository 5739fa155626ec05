// params, info, ready, selftest: questions to the library that change nothing.
#include "cli/connection.h"
#include "cli/output.h"
#include "cli/verbs.h"

namespace tq::cli {
namespace {

// Begins, asks, checks and finishes before it prints anything, and uses parameters.value only once
// check has seen the status. The JSON and the table are made from the same value, so the two forms
// cannot come from different readings. runInfo takes the same course with the product data.
void runParams(const Context& context) {
  Connection connection(context.options);
  connection.begin();
  const auto parameters = connection.changer().getParameters();
  connection.check(parameters.status, "reading the changer parameters");
  connection.finish();
  if (wantsJson(context.options)) {
    printJson(parametersJson(parameters.value));
  } else {
    printText(parametersTable(parameters.value));
  }
}

void runInfo(const Context& context) {
  Connection connection(context.options);
  connection.begin();
  const auto product = connection.changer().getProductData();
  connection.check(product.status, "reading the product data");
  connection.finish();
  if (wantsJson(context.options)) {
    printJson(productJson(product.value));
  } else {
    printText(productTable(product.value));
  }
}

void runReady(const Context& context) {
  Connection connection(context.options);
  connection.begin();
  // The status is the whole answer here: the "ready" printed below is a constant, so it is true
  // only because check does not let a failing status pass.
  connection.check(connection.changer().getStatus(), "asking whether the library is ready");
  connection.finish();
  if (wantsJson(context.options)) {
    Json document = successDocument(context.command);
    document["ready"] = true;
    printJson(document);
  } else {
    printText("ready\n");
  }
}

void runSelfTest(const Context& context) {
  Connection connection(context.options);
  connection.begin();
  const auto diagnostics = connection.changer().performDiagnostics();
  // Read before the status is checked, because the problem type chooses the wording that check is
  // given for a failure. It has no part in deciding whether the test passed.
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

// Only registers the verbs; no request is sent here. The lambdas hold context by reference and run
// after this function has returned, so context must outlive both the parsing and the run.
void addQueryVerbs(CLI::App& app, Context& context) {
  select(context, *app.add_subcommand("params", "Show the changer parameters: element counts and capabilities"),
         [&context] { runParams(context); });
  select(context, *app.add_subcommand("info", "Show the product data: vendor, product, revision, serial number"),
         [&context] { runInfo(context); });
  select(context, *app.add_subcommand("ready", "Ask whether the library is ready (exit code 4 when it is not)"),
         [&context] { runReady(context); });
  select(context, *app.add_subcommand("selftest", "Run the library's self-test"),
         [&context] { runSelfTest(context); });
}

}  // namespace tq::cli
