// SPDX-License-Identifier: Apache-2.0
// inventory: have the library check its elements for media again.
#include <memory>

#include "cli/connection.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"

namespace tq::cli {
namespace {

// An empty first stands for the whole library; count and noBarcodes have a meaning only when first
// is given.
struct InventoryOptions {
  std::string first;
  std::uint32_t count = 1;
  bool noBarcodes = false;
  // Kept to tell a typed --count 1 from the default 1, which the number alone cannot show.
  const CLI::Option* countOption = nullptr;
};

// A whole-library inventory takes neither a count nor the bar code choice:
// the driver scans everything, and so does the library.
void refuseIgnored(const InventoryOptions& options) {
  if (!options.first.empty()) return;
  // This count() is how often the option stood on the command line, not the number of elements
  // asked for.
  if (options.countOption->count() > 0) {
    throw usageError("--count needs FIRST: inventory FIRST --count N checks N elements from FIRST");
  }
  if (options.noBarcodes) {
    throw usageError("--no-barcodes applies to a range only (inventory FIRST [--count N] --no-barcodes); "
                     "an inventory of the whole library always reads the bar codes");
  }
}

// A range past the last element of its type would be scanned as far as the
// library's addresses go, into whatever element follows.
void requireRange(Connection& connection, const CHANGER_ELEMENT& first, std::uint32_t count, const std::string& what) {
  // Uses the caller's connection and leaves it unfinished, since the scan itself follows on it.
  connection.begin();
  const auto parameters = connection.changer().getParameters();
  connection.check(parameters.status, "reading the changer parameters");
  // The last element is included: slot:10 with a count of 5 ends at slot:14. The count must be at
  // least 1, which runInventory has made sure of; 0 would put the last element before the first.
  const CHANGER_ELEMENT last{first.ElementType, first.ElementAddress + count - 1};
  if (const auto missing = missingElement({{"first", first}, {"last", last}}, countsOf(parameters.value))) {
    throw Failure(ExitCode::ElementOutOfRange, what + ": " + *missing);
  }
}

void runInventory(const Context& context, const InventoryOptions& options) {
  refuseIgnored(options);
  const bool whole = options.first.empty();
  const CHANGER_ELEMENT first = whole ? CHANGER_ELEMENT{AllElements, 0} : parseElement(options.first);
  // Checked here because numberText judges only how a number is written, so --count 0 gets past
  // it. It must come before requireRange, which subtracts 1 from the count.
  if (!whole && (options.count == 0 || options.count > kMaxElementNumber)) {
    throw usageError("--count must be between 1 and " + std::to_string(kMaxElementNumber));
  }
  // The whole library goes to the driver as AllElements with address 0 and count 0; the default
  // count of 1 is dropped.
  const std::uint32_t count = whole ? 0 : options.count;
  const std::string what = whole ? "inventory of the whole library"
                                 : "inventory of " + std::to_string(count) + " element(s) from " + elementName(first);
  Connection connection(context.options);
  if (!whole) requireRange(connection, first, count, what);
  Progress progress(context.options);
  progress.show(what + "...");
  // For a range this is the second begin on the connection, after the one in requireRange; each
  // request here has its own, and finish comes once at the end.
  connection.begin();
  const NTSTATUS status = connection.changer().initializeElementStatus(first, count, !options.noBarcodes);
  // Cleared before the status is checked, so that the progress text is gone whether an error or
  // the result comes next.
  progress.clear();
  connection.check(status, what);
  connection.finish();
  if (wantsJson(context.options)) {
    Json document = successDocument(context.command);
    // Null in both fields marks an inventory of the whole library, so a reader need not know the
    // driver's AllElements and 0.
    document["first"] = whole ? Json(nullptr) : Json(elementName(first));
    document["count"] = whole ? Json(nullptr) : Json(count);
    document["barcodes"] = !options.noBarcodes;
    printJson(document);
  } else {
    printText(what + ": done\n");
  }
}

}  // namespace

void addInventoryVerb(CLI::App& app, Context& context) {
  const char* summary = "Have the library check its elements for media again: all of them, or a range";
  addVerb(app, "inventory", summary, [&context](CLI::App& verb) {
    auto options = std::make_shared<InventoryOptions>();
    verb.add_option("first", options->first, "First element of a range, e.g. slot:10 (default: the whole library)");
    // The App owns the option and this is a plain pointer to it, so the App must still exist when
    // the verb runs.
    options->countOption =
        verb.add_option("-n,--count", options->count, "Number of elements in the range (needs FIRST)")
            ->check(numberText())
            ->capture_default_str();
    verb.add_flag("--no-barcodes", options->noBarcodes,
                  "Do not read the bar codes again during a range scan (needs FIRST)");
    select(context, verb, [&context, options] { runInventory(context, *options); });
  });
}

}  // namespace tq::cli
