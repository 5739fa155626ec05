// SPDX-License-Identifier: Apache-2.0
// The tool's element syntax: "slot:0", "drive:1", "ie:0", "transport:0".
// Numbers are zero-based and are exactly the driver's element numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/changer.h"

namespace tq::cli {

struct ElementKind {
  ELEMENT_TYPE type;
  const char* name;      // as written on the command line and in JSON
  const char* singular;  // for sentences
  const char* plural;
  const char* scsiName;  // the standard's name, for what the library itself declares; its plural adds "s"
};

// In the order the tool reports them.
inline constexpr ElementKind kElementKinds[] = {
    {ChangerTransport, "transport", "transport", "transports", "medium transport element"},
    {ChangerSlot, "slot", "slot", "slots", "storage element"},
    {ChangerIEPort, "ie", "import/export element", "import/export elements", "import/export element"},
    {ChangerDrive, "drive", "drive", "drives", "data transfer element"},
};

// Element numbers are 16-bit in the driver's address map: larger ones would wrap.
inline constexpr std::uint32_t kMaxElementNumber = 0xFFFF;

const ElementKind* kindOf(ELEMENT_TYPE type);
std::optional<ELEMENT_TYPE> parseElementType(std::string_view name);

// Throws an element-out-of-range Failure for a number no library can have.
CHANGER_ELEMENT makeElement(ELEMENT_TYPE type, std::uint64_t number);

// Throws a usage Failure for bad syntax and an element-out-of-range Failure for
// a number no library can have.
CHANGER_ELEMENT parseElement(std::string_view text);

inline bool sameElement(const CHANGER_ELEMENT& a, const CHANGER_ELEMENT& b) {
  return a.ElementType == b.ElementType && a.ElementAddress == b.ElementAddress;
}

// "slot:3"; an element of a type outside the four is "type<T>:<N>".
std::string elementName(const CHANGER_ELEMENT& element);

// Counts of the four element types, as the changer parameters report them.
struct ElementCounts {
  std::uint32_t transports = 0;
  std::uint32_t slots = 0;
  std::uint32_t ieports = 0;
  std::uint32_t drives = 0;
  std::uint32_t of(ELEMENT_TYPE type) const;
  std::uint32_t total() const { return transports + slots + ieports + drives; }
  bool operator==(const ElementCounts&) const = default;
};

ElementCounts countsOf(const GET_CHANGER_PARAMETERS& parameters);

// The mtx numbering of storage elements: slots from 1, then the import/export
// elements after them. nullopt for any other element, or a number outside both.
std::optional<std::uint64_t> mtxStorageNumber(const CHANGER_ELEMENT& element, const ElementCounts& counts);
std::optional<CHANGER_ELEMENT> mtxStorageElement(std::uint64_t number, const ElementCounts& counts);

// "1 slot", "24 slots".
std::string countOf(std::uint32_t count, const ElementKind& kind);

// Element numbers of one type, ascending, in runs: "slot:2, slot:4 to slot:6";
// after the first few runs, "...". Given the SCSI address of the type's element
// 0, each run says its addresses too: "slot:256 to slot:267 (addresses 1100h
// to 110Bh)".
std::string elementRuns(std::span<const std::uint32_t> numbers, ELEMENT_TYPE type,
                        std::optional<std::uint16_t> firstAddress = std::nullopt);

// The elements of a type, numbers 0 to count - 1, that no record names, in
// runs (elementRuns). Empty when none is missing.
std::string unreportedElements(std::span<const CHANGER_ELEMENT_STATUS_EX> records, ELEMENT_TYPE type,
                               std::uint32_t count);

// "1100h", an element's SCSI address as the library's documents write it.
std::string addressText(std::uint32_t address);

// An element of a request under the name its verb gives it ("source",
// "DEST1"). A verb lists them in the order of the request record's fields,
// transport first, which is also the order of the SCSI command's fields.
struct RequestElement {
  std::string role;
  CHANGER_ELEMENT element;
};

// The first element the library does not have, said as "drive:5: the library
// has 2 drives (drive:0 to drive:1)"; nullopt when it has all of them.
std::optional<std::string> missingElement(const std::vector<RequestElement>& elements, const ElementCounts& counts);

}  // namespace tq::cli
