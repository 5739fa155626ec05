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

// A library may refuse a request for volume tags with another answer than
// ILLEGAL REQUEST (some abort it): what it answered itself, not the path to it.
bool refusedByTheLibrary(NTSTATUS status, const LastAnswer& last) {
  if (!last.seen) return status == STATUS_IO_DEVICE_ERROR;  // a device that serves the requests itself
  return last.error == TransportError::None && !last.sense.empty();
}

std::string plural(std::size_t count, const char* one, const char* many) { return count == 1 ? one : many; }

// Records the library did not fill (it reported fewer elements) and records
// numbered at or past the count it declares (numbered with gaps, or a phantom
// of a misstated descriptor length): the driver moves media of neither.
void checkReport(Connection& connection, const ElementKind& kind, std::uint32_t count, const ElementRecords& records) {
  std::vector<std::uint32_t> past;
  for (const CHANGER_ELEMENT_STATUS_EX& record : records) {
    if (record.Element.ElementAddress >= count) past.push_back(record.Element.ElementAddress);
  }
  const std::string missing = unreportedElements(records, kind.type, count);
  if (!missing.empty()) {
    connection.warn("the library reported " + std::to_string(records.size() - past.size()) + " of its " +
                    countOf(count, kind) + " (missing: " + missing + ")");
  }
  if (past.empty()) return;
  std::sort(past.begin(), past.end());
  const std::optional<std::uint16_t> first = connection.firstAddress(kind.type);
  connection.warn(elementRuns(past, kind.type, first) + plural(past.size(), " lies", " lie") + " past the " +
                  std::to_string(count) + " " + kind.scsiName + plural(count, "", "s") + " the library declares" +
                  (first ? " from " + addressText(*first) : "") + ": media cannot be moved to or from " +
                  plural(past.size(), "it", "them") + " through the driver");
}

}  // namespace

Result<ElementStatusList> readElementStatus(Connection& connection, ELEMENT_TYPE type, ULONG first, ULONG count,
                                            bool& tags) {
  auto list = connection.getElementStatus(type, first, count, tags);
  if (!tags || list.ok()) return list;
  const LastAnswer refusal = connection.lastAnswer();
  const bool illegalRequest = list.status == STATUS_INVALID_DEVICE_REQUEST;
  if (!illegalRequest && !refusedByTheLibrary(list.status, refusal)) return list;
  tags = false;
  auto untagged = connection.getElementStatus(type, first, count, tags);
  // ILLEGAL REQUEST is how a library without a bar code reader answers; any other is said.
  if (untagged.ok() && !illegalRequest) {
    connection.warn("the library refused to report volume tags (" + explain(list.status, refusal).sentence + ", " +
                    statusText(list.status) + "): labels were not read");
  }
  return untagged;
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
  auto list = readElementStatus(connection, kind.type, 0, count, tags);
  connection.check(list.status, std::string("reading the status of the ") + kind.plural);
  // Filtered where they lie: a second copy of every record would be the largest thing the command holds.
  type.records = std::move(list.value.records);
  std::erase_if(type.records,
                [&](const CHANGER_ELEMENT_STATUS_EX& record) { return record.Element.ElementType != kind.type; });
  if (warnMissing) checkReport(connection, kind, count, type.records);
  return type;
}

void finishStatus(Connection& connection, LibraryStatus& status, bool warn) {
  const bool accessReported = reportsAccess(status.types);
  std::string names;
  std::size_t count = 0;
  for (const TypeStatus& type : status.types) {
    std::vector<std::uint32_t> numbers;
    for (const CHANGER_ELEMENT_STATUS_EX& record : type.records) {
      // One numbered past the declared ones is named already, as out of the driver's reach.
      if (inaccessible(record, accessReported) && declared(record, status.counts)) {
        numbers.push_back(record.Element.ElementAddress);
      }
    }
    if (numbers.empty()) continue;
    std::sort(numbers.begin(), numbers.end());
    count += numbers.size();
    names += (names.empty() ? "" : ", ") + elementRuns(numbers, type.type);
  }
  if (warn && count != 0) {
    const char* them = count == 1 ? "it" : "them";
    connection.warn(names + plural(count, " is", " are") +
                    " inaccessible: the library reports that its robot cannot reach " + them +
                    " (ACCESS clear), so media cannot be moved to or from " + them);
  }
  status.warnings = connection.warnings();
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

  LibraryStatus status;
  status.device = global.device;
  status.counts = countsOf(parameters.value);
  status.volumeTags = !options.noTags;
  for (const ElementKind& kind : kElementKinds) {
    if (!selected(options, kind)) continue;
    const std::uint32_t count = status.counts.of(kind.type);
    progress.show("reading the status of " + countOf(count, kind) + "...");
    status.types.push_back(readTypeStatus(connection, kind, count, status.volumeTags, options.warnMissing));
  }
  finishStatus(connection, status, options.warnMissing);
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
