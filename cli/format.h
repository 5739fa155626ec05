// SPDX-License-Identifier: Apache-2.0
// Output of every verb as a table, as JSON and, for the inventory, in the mtx
// text format. Pure functions of the platform records, testable without a device.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/elements.h"
#include "cli/errors.h"
#include "cli/json_writer.h"
#include "host/element_records.h"
#include "platform/changer.h"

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
  std::vector<std::string> warnings;  // as the command said them on standard error
};

// The records of one type; nullptr when the status did not read that type.
const TypeStatus* typeIn(const LibraryStatus& status, ELEMENT_TYPE type);

// Whether the library reports which elements its robot can reach: some record
// of a type that has the ACCESS bit (slot, import/export element, drive)
// carries it. One that sets it on none (tgtd) does not report it.
bool reportsAccess(const std::vector<TypeStatus>& types);
// An element the library reports its robot cannot reach: ACCESS clear, on a
// library that reports the bit, of a type that has it (a transport has none).
bool inaccessible(const CHANGER_ELEMENT_STATUS_EX& record, bool accessReported);
// Whether the record's number lies inside the count the library declares of its type.
bool declared(const CHANGER_ELEMENT_STATUS_EX& record, const ElementCounts& counts);

// The volume tag the record reports, trailing padding removed, as a terminal is
// to show it (printable()); empty without one. JSON carries the tag itself.
std::string volumeTag(const CHANGER_ELEMENT_STATUS_EX& record);
// The volume tag as the library sent it, trailing padding removed, as JSON
// carries it; empty without one.
std::string volumeTagText(const CHANGER_ELEMENT_STATUS_EX& record);
// The element the medium came from ("slot:3", "address:N" for one in no range); empty when unknown.
std::string sourceName(const CHANGER_ELEMENT_STATUS_EX& record);
// What else the record says, as the table's NOTES column: exception, inverted,
// drive serial (shown as printable() shows it); the table says inaccessible
// before them.
std::string notes(const CHANGER_ELEMENT_STATUS_EX& record);
// The drive's serial number the record carries, as a terminal is to show it
// (printable()); empty without one.
std::string serialNumber(const CHANGER_ELEMENT_STATUS_EX& record);

// An exception as status reports it: the code's name ("ERROR_SLOT_NOT_PRESENT",
// empty for a code the platform does not define) and the reason in words.
struct ExceptionName {
  ULONG code;
  const char* name;
  const char* sentence;
};
// The record's exception; nullptr when it reports none.
const ExceptionName* exceptionOf(const CHANGER_ELEMENT_STATUS_EX& record);

// "1 transport, 24 slots, 1 import/export element, 2 drives"
std::string countsSentence(const ElementCounts& counts);
// {"transport": 1, "slot": 24, "ie": 1, "drive": 2}
Json countsJson(const ElementCounts& counts);

// The device name in the header as shownName() shows it.
std::string statusTable(const LibraryStatus& status, bool utf8 = false);
// The status document, written to the writer element by element as it is produced.
void writeStatusJson(JsonWriter& out, const LibraryStatus& status);
// Its members after schema, command and ok (device, counts, volumeTags,
// elements), into the open object of another document.
void writeStatusMembers(JsonWriter& out, const LibraryStatus& status);
// The same document as one text.
std::string statusJsonText(const LibraryStatus& status);
// Drives, then storage slots, then import/export elements, numbered as that format does.
std::string statusMtx(const LibraryStatus& status);
// The device name as the mtx header prints it: every ':' written %3A (and '%' as
// %25), so that the header's only colon is the one before "N Drives".
std::string mtxDeviceName(const std::string& device);

std::string parametersTable(const GET_CHANGER_PARAMETERS& parameters);
Json parametersJson(const GET_CHANGER_PARAMETERS& parameters);

// A changer's identity as info and list show it: its product data and, where
// the record's serial number was cut, the unit's whole one, shown in its
// place. Either is shown without the blanks before and after it.
struct Identity {
  CHANGER_PRODUCT_DATA product{};
  std::optional<std::string> wholeSerial = {};
};

std::string productTable(const Identity& identity);
Json productJson(const Identity& identity);

// A medium changer that list found: the name --device takes, and its identity.
struct FoundChanger {
  std::string device;
  Identity identity;
};
// One row per changer, or "no medium changers found"; device names as shownName() shows them.
std::string foundChangersTable(const std::vector<FoundChanger>& changers, bool utf8 = false);
// {"device", "vendor", "product", "revision", "serial", "recognised"}
Json foundChangerJson(const FoundChanger& changer);

// {"schema": 1, "command": ..., "ok": true}, for a verb to add its fields to.
Json successDocument(const std::string& command);
// {"schema": 1, "command": ..., "ok": false, "error": {...}}
Json errorDocument(const std::string& command, const Failure& failure);

// Text from a device or the user made safe for a terminal: every byte that is
// not printable ASCII is written \xHH ("\x1b" for an escape). What it returns
// it leaves as it is, so text shown twice is escaped once.
std::string printable(std::string_view text);
// A name the user gave (a device, a file), or a message that holds one, as
// printable() shows it, but where the output takes UTF-8 (`utf8`) with the
// characters beyond ASCII as they are: only control characters (C0, DEL, C1)
// and bytes that are not UTF-8 are written \xHH.
std::string shownName(std::string_view text, bool utf8);

}  // namespace tq::cli
