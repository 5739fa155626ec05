// Output of every verb as a table, as JSON and, for the inventory, in the mtx
// text format. Pure functions of the platform records, testable without a device.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "changer.h"
#include "cli/elements.h"
#include "cli/errors.h"
#include "cli/json_writer.h"
#include "host/element_records.h"

namespace tq::cli {

using Json = nlohmann::ordered_json;

// The version of every JSON document the tool prints; raised only when a field
// changes meaning or disappears (new fields may appear without it).
inline constexpr int kJsonSchema = 1;

struct TypeStatus {
  ELEMENT_TYPE type = AllElements;
  ElementRecords records;  // one per element, in element order
};

struct LibraryStatus {
  std::string device;  // as given with --device
  ElementCounts counts;
  bool volumeTags = true;
  std::vector<TypeStatus> types;  // in the order they were read
};

// The volume tag the record reports, trailing padding removed; empty without one.
std::string volumeTag(const CHANGER_ELEMENT_STATUS_EX& record);
// The element the medium came from ("slot:3", "address:N" for one in no range); empty when unknown.
std::string sourceName(const CHANGER_ELEMENT_STATUS_EX& record);
// What else the record says, as the table's NOTES column: exception, inverted, drive serial.
std::string notes(const CHANGER_ELEMENT_STATUS_EX& record);

std::string statusTable(const LibraryStatus& status);
// The status document, written to the writer element by element as it is produced.
void writeStatusJson(JsonWriter& out, const LibraryStatus& status);
// The same document as one text.
std::string statusJsonText(const LibraryStatus& status);
// Drives, then storage slots, then import/export elements, numbered as that format does.
std::string statusMtx(const LibraryStatus& status);
// The device name as the mtx header prints it: every ':' written %3A (and '%' as
// %25), so that the header's only colon is the one before "N Drives".
std::string mtxDeviceName(const std::string& device);

std::string parametersTable(const GET_CHANGER_PARAMETERS& parameters);
Json parametersJson(const GET_CHANGER_PARAMETERS& parameters);

std::string productTable(const CHANGER_PRODUCT_DATA& product);
Json productJson(const CHANGER_PRODUCT_DATA& product);

// {"schema": 1, "command": ..., "ok": true}, for a verb to add its fields to.
Json successDocument(const std::string& command);
// {"schema": 1, "command": ..., "ok": false, "error": {...}}
Json errorDocument(const std::string& command, const Failure& failure);

// Device text made safe for a terminal or a JSON string: every byte that is not
// printable ASCII becomes '?'.
std::string printable(std::string text);

}  // namespace tq::cli
