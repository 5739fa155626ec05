// SPDX-License-Identifier: Apache-2.0
// status: the inventory, one element status request per element type.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/connection.h"
#include "cli/console.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"

namespace tq::cli {
namespace {

bool selected(const StatusOptions& options, const ElementKind& kind) {
  return options.types.empty() ||
         std::find(options.types.begin(), options.types.end(), kind.name) != options.types.end();
}

}  // namespace

Result<ElementStatusList> readElementStatus(ChangerClient& changer, ELEMENT_TYPE type, ULONG first, ULONG count,
                                            bool& tags) {
  auto list = changer.getElementStatus(type, first, count, tags);
  if (tags && list.status == STATUS_INVALID_DEVICE_REQUEST) {
    tags = false;
    list = changer.getElementStatus(type, first, count, tags);
  }
  return list;
}

// Libraries differ in how well they answer a request for all types at once, so
// each type is asked for on its own, exactly as many elements as it has. Records
// the library did not fill (it reported fewer elements) are dropped, and the
// elements left out named, so that none is taken for one that is not there.
// A library without a bar code reader may refuse a request for volume tags: it is
// then read without them, and `tags` turns false for the types that follow.
TypeStatus readTypeStatus(Connection& connection, const ElementKind& kind, std::uint32_t count, bool& tags,
                          bool warnMissing) {
  TypeStatus type{kind.type, {}};
  if (count == 0) return type;
  connection.begin();
  auto list = readElementStatus(connection.changer(), kind.type, 0, count, tags);
  connection.check(list.status, std::string("reading the status of the ") + kind.plural);
  // Filtered where they lie: a second copy of every record would be the largest thing the command holds.
  type.records = std::move(list.value.records);
  std::erase_if(type.records,
                [&](const CHANGER_ELEMENT_STATUS_EX& record) { return record.Element.ElementType != kind.type; });
  if (warnMissing && type.records.size() < count) {
    printError("warning: the library reported " + std::to_string(type.records.size()) + " of its " +
               countOf(count, kind) + " (missing: " + unreportedElements(type.records, kind.type, count) + ")");
  }
  return type;
}

namespace {

void runStatus(const Context& context, const StatusOptions& options) {
  if (context.options.format == OutputFormat::Mtx && !options.types.empty()) {
    throw usageError("--format mtx prints the whole library and cannot be combined with --type");
  }
  const LibraryStatus status = readStatus(context.options, options);
  switch (context.options.format) {
    case OutputFormat::JsonDocument: {
      JsonWriter out = jsonWriter();
      writeStatusJson(out, status);
      break;
    }
    case OutputFormat::Mtx:
      printText(statusMtx(status));
      break;
    case OutputFormat::Table:
      printText(statusTable(status, writesUtf8()));
      break;
  }
}

}  // namespace

LibraryStatus readStatus(const GlobalOptions& global, const StatusOptions& options) {
  Connection connection(global, SimUse::Look);
  return readStatus(connection, global, options);
}

LibraryStatus readStatus(Connection& connection, const GlobalOptions& global, const StatusOptions& options) {
  Progress progress(global);
  connection.begin();
  const auto parameters = connection.changer().getParameters();
  connection.check(parameters.status, "reading the changer parameters");

  LibraryStatus status{global.device, countsOf(parameters.value), !options.noTags, {}};
  for (const ElementKind& kind : kElementKinds) {
    if (!selected(options, kind)) continue;
    const std::uint32_t count = status.counts.of(kind.type);
    progress.show("reading the status of " + countOf(count, kind) + "...");
    status.types.push_back(readTypeStatus(connection, kind, count, status.volumeTags, options.warnMissing));
  }
  progress.clear();
  connection.finish();
  return status;
}

void addStatusVerb(CLI::App& app, Context& context) {
  const char* summary = "Show the inventory: each element, full or empty, with its volume tag";
  addVerb(app, "status", summary, [&context](CLI::App& verb) {
    auto options = std::make_shared<StatusOptions>();
    verb.add_option("-t,--type", options->types, "Only this element type: slot, drive, ie or transport (repeatable)")
        ->check(CLI::IsMember({"slot", "drive", "ie", "transport"}));
    verb.add_flag("--no-tags", options->noTags, "Do not ask the library for volume tags");
    select(context, verb, [&context, options] { runStatus(context, *options); });
  });
}

}  // namespace tq::cli
