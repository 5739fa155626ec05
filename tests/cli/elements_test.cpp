// SPDX-License-Identifier: Apache-2.0
#include "cli/elements.h"

#include <gtest/gtest.h>

#include "cli/errors.h"

namespace tq::cli {
namespace {

TEST(ElementSyntax, AcceptsTheFourTypesWithZeroBasedNumbers) {
  struct Case {
    const char* text;
    ELEMENT_TYPE type;
    ULONG number;
  };
  // Both ends of the number range are here: 0, and 65535 as the last number that fits in 16 bits.
  const Case cases[] = {
      {"slot:0", ChangerSlot, 0},           {"drive:1", ChangerDrive, 1},       {"ie:0", ChangerIEPort, 0},
      {"transport:0", ChangerTransport, 0}, {"slot:65535", ChangerSlot, 65535},
  };
  for (const Case& c : cases) {
    const CHANGER_ELEMENT element = parseElement(c.text);
    EXPECT_EQ(element.ElementType, c.type) << c.text;
    EXPECT_EQ(element.ElementAddress, c.number) << c.text;
    // The round trip: the name made from the parsed element must be the very text that was parsed.
    EXPECT_EQ(elementName(element), c.text);
  }
}

TEST(ElementSyntax, RefusesWhatIsNotAnElement) {
  for (const char* text : {"", "slot", "slot:", ":3", "slots:1", "Slot:1", "slot:-1", "slot:+1", "slot:1x", "slot: 1",
                           "slot:0x10", "door:0", "slot:1:2"}) {
    try {
      parseElement(text);
      // Does not end the test, so the remaining texts are still tried after one is wrongly
      // accepted.
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), ExitCode::Usage) << text;
    }
  }
}

// The driver takes only the low 16 bits of a number: slot:65536 would reach slot:0.
TEST(ElementSyntax, NumbersBeyondSixteenBitsAreOutOfRangeNotWrapped) {
  // The first text is one past the limit, the second is 2^32, which a 32-bit number would wrap to
  // 0, and the third does not fit in 64 bits either. All are well formed, so they must be classed
  // as out of range and not as a usage error.
  for (const char* text : {"slot:65536", "drive:4294967296", "ie:99999999999999999999999"}) {
    try {
      parseElement(text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), ExitCode::ElementOutOfRange) << text;
    }
  }
}

TEST(MissingElement, NamesTheFirstElementTheLibraryLacksAndWhatItHas) {
  // One count for each wording: 0 gives "no import/export elements", 1 the singular with a single
  // name, 2 and 24 the plural with a range.
  const ElementCounts counts{.transports = 1, .slots = 24, .ieports = 0, .drives = 2};
  const CHANGER_ELEMENT transport{ChangerTransport, 0};
  struct Case {
    std::vector<RequestElement> elements;
    std::optional<std::string> sentence;
  };
  // With 24 slots, slot:23 is the last that passes and slot:24 the first that is missing. An empty
  // optional means that the library has every element of the request.
  const Case cases[] = {
      {{{"transport", transport}, {"source", {ChangerSlot, 23}}, {"destination", {ChangerDrive, 1}}}, std::nullopt},
      {{{"transport", transport}, {"source", {ChangerSlot, 0}}, {"destination", {ChangerDrive, 5}}},
       "drive:5: the library has 2 drives (drive:0 to drive:1)"},
      {{{"transport", {ChangerTransport, 1}}, {"source", {ChangerSlot, 24}}},
       "transport:1: the library has 1 transport (transport:0)"},  // the first in field order decides
      {{{"element", {ChangerIEPort, 0}}}, "ie:0: the library has no import/export elements"},
      {{{"source", {ChangerSlot, 24}}}, "slot:24: the library has 24 slots (slot:0 to slot:23)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missingElement(c.elements, counts), c.sentence) << c.sentence.value_or("(none)");
  }
}

// The warning of a status the library answered with fewer elements than it has.
TEST(UnreportedElements, NamesTheGapsInRuns) {
  // Fills in only the element of each record; flags and the other fields stay zero, so the result
  // must not depend on them.
  const auto records = [](ELEMENT_TYPE type, std::vector<ULONG> numbers) {
    std::vector<CHANGER_ELEMENT_STATUS_EX> list(numbers.size(), CHANGER_ELEMENT_STATUS_EX{});
    for (std::size_t i = 0; i < numbers.size(); ++i) list[i].Element = {type, numbers[i]};
    return list;
  };
  std::vector<ULONG> everyOther;
  // The even numbers 0 to 38 leave 20 separate gaps, slot:1 to slot:39, which is more than the
  // eight that are named before the "...".
  for (ULONG n = 0; n < 40; n += 2) everyOther.push_back(n);
  struct Case {
    const char* name;
    std::vector<CHANGER_ELEMENT_STATUS_EX> records;
    std::uint32_t count;
    std::string names;
  };
  // The records need not be in order: 2, 0, 1 is complete for a count of 3. In Runs, a count of 12
  // with 0, 1, 3, 7, 8, 9 reported leaves 2 alone, 4 to 6, and 10 to 11.
  const Case cases[] = {
      {"AllThere", records(ChangerSlot, {2, 0, 1}), 3, ""},
      {"TheLast", records(ChangerSlot, {0, 1, 2}), 4, "slot:3"},
      {"Runs", records(ChangerSlot, {0, 1, 3, 7, 8, 9}), 12, "slot:2, slot:4 to slot:6, slot:10 to slot:11"},
      {"NoneReported", {}, 50, "slot:0 to slot:49"},
      // A record of another type, or past the count, stands for no slot.
      {"OthersIgnored", records(ChangerDrive, {0}), 2, "slot:0 to slot:1"},
      {"PastTheCount", records(ChangerSlot, {5}), 2, "slot:0 to slot:1"},
      {"FirstEightRunsNamed", records(ChangerSlot, everyOther), 40,
       "slot:1, slot:3, slot:5, slot:7, slot:9, slot:11, slot:13, slot:15, ..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unreportedElements(c.records, ChangerSlot, c.count), c.names) << c.name;
  }
}

}  // namespace
}  // namespace tq::cli
