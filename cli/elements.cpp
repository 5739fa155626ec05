// SPDX-License-Identifier: Apache-2.0
#include "cli/elements.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "cli/errors.h"
#include "scsi/rows.h"

namespace tq::cli {
namespace {

// Converts between element text such as "slot:3" and the driver's pairs of type and number, and
// words the phrases that name, count or list elements. Both directions read the same table of
// kinds, so a name that parses is also the name printed. parseElement checks the syntax and leaves
// the number limit to makeElement. The checks against a particular library take its ElementCounts,
// which countsOf fills from the changer parameters. No state is kept between calls.
std::string typeText(ELEMENT_TYPE type) {
  const ElementKind* kind = kindOf(type);
  return kind ? kind->name : "type" + std::to_string(static_cast<std::uint32_t>(type));
}

Failure outOfRange(const std::string& element) {
  return Failure(ExitCode::ElementOutOfRange,
                 element + ": element numbers go up to " + std::to_string(kMaxElementNumber));
}

}  // namespace

const ElementKind* kindOf(ELEMENT_TYPE type) {
  return firstMatchingRow(kElementKinds, [&](const ElementKind& kind) { return kind.type == type; });
}

std::optional<ELEMENT_TYPE> parseElementType(std::string_view name) {
  // The match is exact and case-sensitive: "slot" is found, "Slot" is not.
  const auto* kind = firstMatchingRow(kElementKinds, [&](const ElementKind& k) { return name == k.name; });
  return kind == nullptr ? std::nullopt : std::optional(kind->type);
}

CHANGER_ELEMENT parseElement(std::string_view text) {
  const auto bad = [&] {
    // A named string: GCC 12 at -O3 warns falsely (-Wrestrict) on a one-character
    // literal plus a temporary string.
    const std::string quoted(text);
    return usageError("\"" + quoted +
                      "\" is not an element: write slot:N, drive:N, ie:N or transport:N, N counting from 0");
  };
  // The split is at the first colon, so "slot:1:2" leaves "1:2" as the number, which the digit
  // check refuses.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) throw bad();
  const auto type = parseElementType(text.substr(0, colon));
  const std::string_view digits = text.substr(colon + 1);
  if (!type || digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw bad();
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // With digits alone left, the only failure here is a number too large for 64 bits, so it is
  // reported as out of range and not as bad syntax. slot:70000 gets past this line and is refused
  // by makeElement.
  if (error != std::errc() || end != digits.data() + digits.size()) throw outOfRange(std::string(text));
  return makeElement(*type, number);
}

CHANGER_ELEMENT makeElement(ELEMENT_TYPE type, std::uint64_t number) {
  // Must come before the cast to the 32-bit ULONG, which would turn 4294967296 into element 0.
  if (number > kMaxElementNumber) {
    throw outOfRange(typeText(type) + ":" + std::to_string(number));
  }
  return CHANGER_ELEMENT{type, static_cast<ULONG>(number)};
}

std::string elementName(const CHANGER_ELEMENT& element) {
  return typeText(element.ElementType) + ":" + std::to_string(element.ElementAddress);
}

std::uint32_t ElementCounts::of(ELEMENT_TYPE type) const {
  switch (type) {
    case ChangerTransport:
      return transports;
    case ChangerSlot:
      return slots;
    case ChangerIEPort:
      return ieports;
    case ChangerDrive:
      return drives;
    default:
      return 0;
  }
}

ElementCounts countsOf(const GET_CHANGER_PARAMETERS& parameters) {
  // The values are matched by position, so they must stay in the order of the ElementCounts
  // fields.
  return {parameters.NumberTransportElements, parameters.NumberStorageElements, parameters.NumberIEElements,
          parameters.NumberDataTransferElements};
}

std::optional<std::uint64_t> mtxStorageNumber(const CHANGER_ELEMENT& element, const ElementCounts& counts) {
  if (element.ElementType == ChangerSlot) return std::uint64_t{element.ElementAddress} + 1;
  // Widened before adding, so the sum cannot wrap at 32 bits. With 24 slots, ie:0 is number 25.
  if (element.ElementType == ChangerIEPort) return std::uint64_t{counts.slots} + element.ElementAddress + 1;
  return std::nullopt;
}

std::optional<CHANGER_ELEMENT> mtxStorageElement(std::uint64_t number, const ElementCounts& counts) {
  // Numbering starts at 1; without this, the subtraction below would wrap for 0.
  if (number == 0) return std::nullopt;
  if (number <= counts.slots) return CHANGER_ELEMENT{ChangerSlot, static_cast<ULONG>(number - 1)};
  // Here number is above the slot count, so the subtraction cannot wrap. With 24 slots and 4
  // import/export elements, 25 gives ie:0, 28 gives ie:3 and 29 gives nothing.
  if (number - counts.slots <= counts.ieports) {
    return CHANGER_ELEMENT{ChangerIEPort, static_cast<ULONG>(number - counts.slots - 1)};
  }
  return std::nullopt;
}

std::string countOf(std::uint32_t count, const ElementKind& kind) {
  return std::to_string(count) + " " + (count == 1 ? kind.singular : kind.plural);
}

std::string addressText(std::uint32_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "%04Xh", address & 0xFFFFu);
  return text;
}

std::string elementRuns(std::span<const std::uint32_t> numbers, ELEMENT_TYPE type,
                        std::optional<std::uint16_t> firstAddress) {
  // A long list is named by its first runs; the counts said beside it tell the rest.
  constexpr std::size_t kRunsNamed = 8;
  // Through a format, not pieces of literal text: whole words end up in the
  // binary, where a distribution's checks read them.
  const auto addresses = [&](std::uint32_t from, std::uint32_t to) {
    char text[48];
    // Dereferences firstAddress, so this may be called only when one was given.
    const unsigned first = (*firstAddress + from) & 0xFFFFu, last = (*firstAddress + to) & 0xFFFFu;
    if (from == to) {
      std::snprintf(text, sizeof text, " (address %04Xh)", first);
    } else {
      std::snprintf(text, sizeof text, " (addresses %04Xh to %04Xh)", first, last);
    }
    return std::string(text);
  };
  std::string names;
  std::size_t runs = 0;
  for (std::size_t first = 0; first < numbers.size(); ++first) {
    // Stretches the run while each number is exactly one more than the last: 2, 4, 5, 6 gives the
    // runs 2 and 4 to 6.
    std::size_t last = first;
    while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
    // Tested before the run is added, so exactly eight runs are listed whole and only a ninth
    // brings the dots.
    if (runs++ == kRunsNamed) return names + ", ...";
    names += (names.empty() ? "" : ", ") + elementName(CHANGER_ELEMENT{type, numbers[first]});
    if (last > first) names += " to " + elementName(CHANGER_ELEMENT{type, numbers[last]});
    if (firstAddress) names += addresses(numbers[first], numbers[last]);
    // The loop's increment then moves on to the start of the next run.
    first = last;
  }
  return names;
}

std::string unreportedElements(std::span<const CHANGER_ELEMENT_STATUS_EX> records, ELEMENT_TYPE type,
                               std::uint32_t count) {
  std::vector<bool> reported(count);
  for (const CHANGER_ELEMENT_STATUS_EX& record : records) {
    // The bound also protects the index into reported; a record numbered count or higher is
    // ignored.
    if (record.Element.ElementType == type && record.Element.ElementAddress < count) {
      reported[record.Element.ElementAddress] = true;
    }
  }
  std::vector<std::uint32_t> missing;
  for (std::uint32_t number = 0; number < count; ++number) {
    if (!reported[number]) missing.push_back(number);
  }
  return elementRuns(missing, type);
}

std::optional<std::string> missingElement(const std::vector<RequestElement>& elements, const ElementCounts& counts) {
  for (const RequestElement& named : elements) {
    const ElementKind* kind = kindOf(named.element.ElementType);
    const std::uint32_t count = counts.of(named.element.ElementType);
    // A type outside the table counts as 0 and has no words for the sentence, so it is passed
    // over.
    if (kind == nullptr || named.element.ElementAddress < count) continue;
    std::string sentence = elementName(named.element) + ": the library has ";
    // Returns before count - 1 below could wrap.
    if (count == 0) return sentence + "no " + kind->plural;
    sentence += countOf(count, *kind) + " (" + elementName(CHANGER_ELEMENT{kind->type, 0});
    if (count > 1) sentence += " to " + elementName(CHANGER_ELEMENT{kind->type, count - 1});
    return sentence + ")";
  }
  return std::nullopt;
}

}  // namespace tq::cli
