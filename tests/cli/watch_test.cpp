// SPDX-License-Identifier: Apache-2.0
// What watch makes of two readings: the changes, in element order, as lines and
// as JSON documents; and the time stamps, in the local zone with its offset.
#include "cli/watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/cli/canned.h"

namespace tq::cli {
namespace {

using test::Canned;
using test::typeStatus;

// Compares pairs of library readings built in memory, without a device or a process. reading()
// turns a few given elements into a full LibraryStatus, changesBetween() makes a list of changes
// from two of them, and changeLine() or changeDocument() renders each one for comparison. The time
// is handed to both as a string, so the expected output is fixed. Time stamps are tested on their
// own at the end, where the result depends on the TZ variable of the test process and the fixture
// has to put it back.
constexpr CHANGER_ELEMENT kSlot0{ChangerSlot, 0}, kSlot1{ChangerSlot, 1};

// A library of 3 slots, 1 import/export element and 2 drives (the transport
// left out: no case needs it), its elements given by the case; the rest empty.
LibraryStatus reading(std::initializer_list<Canned> elements, bool volumeTags = true, std::uint32_t slots = 3) {
  // The counts are in the order transport, slot, import/export, drive, so the 0 is the transport
  // left out. That is why the lines about changed counts say "0 transports".
  LibraryStatus status{"sim", {0, slots, 1, 2}, volumeTags, {}, {}};
  // Types are added in this order and records by rising number, which is the element order the
  // expected lines follow: slots, then ie:0, then drives.
  for (ELEMENT_TYPE type : {ChangerSlot, ChangerIEPort, ChangerDrive}) {
    TypeStatus records = typeStatus(type, {});
    for (ULONG number = 0; number < status.counts.of(type); ++number) {
      Canned element{type, number};
      for (const Canned& given : elements) {
        // Given elements are matched by type and number, so their order in the list is free. One
        // beyond the counts is dropped without notice: slot 3 shows up only in a reading made with
        // 4 slots.
        if (given.type == type && given.number == number) element = given;
      }
      records.records.push_back(test::record(element));
    }
    status.types.push_back(std::move(records));
  }
  return status;
}

SenseFields attention(std::uint8_t asc, std::uint8_t ascq) {
  SenseFields fields;
  // 6h is the SCSI sense key for unit attention; the two codes after it say what happened.
  fields.key = 0x6;
  fields.asc = asc;
  fields.ascq = ascq;
  return fields;
}

std::vector<std::string> sentences(const std::vector<Change>& changes) {
  std::vector<std::string> lines;
  for (const Change& change : changes) {
    std::string line = changeLine(change, "T");
    // changeLine() puts the time and a blank in front and a line end behind. With "T" as the time
    // that is 2 characters and 1, so "T ie:0 put in: MAIL01" with its line end has 22 and the 19
    // in between remain.
    lines.push_back(line.substr(2, line.size() - 3));  // without the time and the line end
  }
  return lines;
}

struct DiffCase {
  const char* name;
  LibraryStatus before, after;
  std::vector<std::string> lines;
};

// Without this GoogleTest would print both readings byte by byte when a case fails.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

// Only the TEST_P uses this fixture, and its cases register as Table/Changes. The plain TESTs
// named Changes further down form a suite of their own.
class Changes : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Changes, AreOneLineEachInElementOrder) {
  EXPECT_EQ(sentences(changesBetween(GetParam().before, GetParam().after)), GetParam().lines);
}

// An element reads: type, number, full, label, source, exception, accessible. The rows fix what
// counts as a move: the new medium's source address names an element that held the same label
// before and no longer holds it. The move is then one line at the destination, with none for the
// source. In the exchange slot:0 stays full, but with TQ0002 for TQ0001, so both halves are moves.
// If the source still has its medium or had another label, the arrival is a plain "put in".
const DiffCase kDiffCases[] = {
    {"nothing_changed", reading({{ChangerSlot, 0, true, "TQ0001"}}), reading({{ChangerSlot, 0, true, "TQ0001"}}), {}},
    {"put_in", reading({}), reading({{ChangerIEPort, 0, true, "MAIL01"}}), {"ie:0 put in: MAIL01"}},
    {"put_in_without_a_label", reading({}), reading({{ChangerIEPort, 0, true}}), {"ie:0 put in: no label read"}},
    {"taken_out", reading({{ChangerSlot, 1, true, "TQ0002"}}), reading({}), {"slot:1 taken out: TQ0002"}},
    {"moved_where_the_source_address_says",
     reading({{ChangerSlot, 0, true, "TQ0001"}}),
     reading({{ChangerDrive, 0, true, "TQ0001", kSlot0}}),
     {"drive:0 moved in from slot:0: TQ0001"}},
    {"moved_without_labels_by_the_source_address",
     reading({{ChangerSlot, 0, true}}, false),
     reading({{ChangerDrive, 0, true, nullptr, kSlot0}}, false),
     {"drive:0 moved in from slot:0: no label read"}},
    {"moved_without_a_source_address_is_out_and_in",
     reading({{ChangerSlot, 0, true, "TQ0001"}}),
     reading({{ChangerDrive, 0, true, "TQ0001"}}),
     {"slot:0 taken out: TQ0001", "drive:0 put in: TQ0001"}},
    // A source address names where a medium last came from, not that it came now.
    {"a_source_that_still_holds_its_medium_is_no_move",
     reading({{ChangerSlot, 0, true, "TQ0001"}}),
     reading({{ChangerSlot, 0, true, "TQ0001"}, {ChangerDrive, 0, true, "TQ0009", kSlot0}}),
     {"drive:0 put in: TQ0009"}},
    {"a_source_that_held_another_label_is_no_move",
     reading({{ChangerSlot, 0, true, "TQ0001"}}),
     reading({{ChangerDrive, 0, true, "TQ0009", kSlot0}}),
     {"slot:0 taken out: TQ0001", "drive:0 put in: TQ0009"}},
    {"an_exchange_is_two_moves",
     reading({{ChangerSlot, 0, true, "TQ0001"}, {ChangerSlot, 1, true, "TQ0002"}}),
     reading({{ChangerSlot, 0, true, "TQ0002", kSlot1}, {ChangerSlot, 1, true, "TQ0001", kSlot0}}),
     {"slot:0 moved in from slot:1: TQ0002", "slot:1 moved in from slot:0: TQ0001"}},
    {"a_medium_replaced_by_another",
     reading({{ChangerSlot, 0, true, "TQ0001"}}),
     reading({{ChangerSlot, 0, true, "TQ0007"}}),
     {"slot:0 taken out: TQ0001", "slot:0 put in: TQ0007"}},
    // A reading whose library gave no labels this time tells media apart by full and empty alone.
    {"labels_compared_only_where_both_readings_have_them",
     reading({{ChangerSlot, 0, true, "TQ0001"}}),
     reading({{ChangerSlot, 0, true}}, false),
     {}},
    {"exception_raised_and_cleared",
     reading({{ChangerSlot, 0, true, "TQ0001", std::nullopt, ERROR_LABEL_QUESTIONABLE}}),
     reading({{ChangerSlot, 0, true, "TQ0001"},
              {ChangerSlot, 2, false, nullptr, std::nullopt, ERROR_SLOT_NOT_PRESENT}}),
     {"slot:0 exception cleared: label questionable (ERROR_LABEL_QUESTIONABLE)",
      "slot:2 exception raised: slot not present (ERROR_SLOT_NOT_PRESENT)"}},
    {"an_exception_of_another_kind_is_cleared_then_raised",
     reading({{ChangerDrive, 1, false, nullptr, std::nullopt, ERROR_DRIVE_NOT_INSTALLED}}),
     reading({{ChangerDrive, 1, false, nullptr, std::nullopt, 0x42}}),
     {"drive:1 exception cleared: drive not installed (ERROR_DRIVE_NOT_INSTALLED)",
      "drive:1 exception raised: exception (code 0x00000042)"}},
    {"inaccessible_and_accessible_again",
     reading({{ChangerDrive, 0, false, nullptr, std::nullopt, 0, false}}),
     reading({{ChangerDrive, 1, false, nullptr, std::nullopt, 0, false}}),
     {"drive:0 became accessible", "drive:1 became inaccessible"}},
    {"several_at_once_in_element_order",
     reading({{ChangerSlot, 2, true, "TQ0003"}, {ChangerDrive, 1, true, "TQ0004"}}),
     reading({{ChangerIEPort, 0, true, "MAIL01"}, {ChangerDrive, 1, true, "TQ0004", std::nullopt, 0x42}}),
     {"slot:2 taken out: TQ0003", "ie:0 put in: MAIL01", "drive:1 exception raised: exception (code 0x00000042)"}},
    {"more_elements_than_before",
     reading({}),
     reading({{ChangerSlot, 3, true, "TQ0044"}}, true, 4),
     {"the library's elements changed: 0 transports, 4 slots, 1 import/export element, 2 drives",
      "slot:3 put in: TQ0044"}},
    {"fewer_elements_than_before",
     reading({{ChangerSlot, 3, true, "TQ0044"}}, true, 4),
     reading({}),
     {"the library's elements changed: 0 transports, 3 slots, 1 import/export element, 2 drives",
      "slot:3 taken out: TQ0044"}},
    {"device_text_is_made_safe_for_a_terminal",
     reading({}),
     reading({{ChangerIEPort, 0, true, "A\x1b[2J"}}),
     {"ie:0 put in: A\\x1b[2J"}},
};

// The row's name becomes part of the test's name, so a new row needs one that is unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Changes, ::testing::ValuesIn(kDiffCases),
                         [](const ::testing::TestParamInfo<DiffCase>& c) { return std::string(c.param.name); });

TEST(Changes, CountOnlyWhatHappenedToTheElements) {
  EXPECT_TRUE(countsAsChange(ChangeKind::PutIn));
  EXPECT_TRUE(countsAsChange(ChangeKind::Inaccessible));
  // Unit attentions and lost connections are notes about the watching, and Present only describes
  // the starting point, so none of the three counts.
  EXPECT_FALSE(countsAsChange(ChangeKind::UnitAttention));
  EXPECT_FALSE(countsAsChange(ChangeKind::ConnectionLost));
  EXPECT_FALSE(countsAsChange(ChangeKind::Present));
}

TEST(Changes, PresentLinesGiveEveryElementAsItIs) {
  // Four elements are given and six lines expected: reading() adds ie:0 and drive:0 as empty, and
  // they are listed too.
  LibraryStatus status = reading({{ChangerSlot, 0, true, "TQ0001"},
                                  {ChangerSlot, 1, true},
                                  {ChangerSlot, 2, false, nullptr, std::nullopt, ERROR_SLOT_NOT_PRESENT},
                                  {ChangerDrive, 1, false, nullptr, std::nullopt, 0, false}});
  // A full element without a label says so in words, and an exception or a lack of access follows
  // after a comma. The symbolic error name seen in the change lines is left out here.
  const std::vector<std::string> expected = {
      "slot:0 present: TQ0001",   "slot:1 present: full, no label read", "slot:2 present: empty, slot not present",
      "ie:0 present: empty",      "drive:0 present: empty",              "drive:1 present: empty, inaccessible",
  };
  EXPECT_EQ(sentences(presentElements(status)), expected);
}

// What the library and watch itself say on the way.
TEST(Changes, NotesOfTheWayAreLinesToo) {
  // Each change sets only the fields its kind uses. The pair 28h/01h comes with its meaning, while
  // 5Dh/00h is shown by its numbers alone. The reason for a lost connection goes in parentheses
  // behind the notice.
  const std::pair<Change, const char*> cases[] = {
      {Change{.kind = ChangeKind::UnitAttention, .attention = attention(0x28, 0x01)},
       "unit attention 28h/01h: import or export element accessed"},
      {Change{.kind = ChangeKind::UnitAttention, .attention = attention(0x5D, 0x00)}, "unit attention 5Dh/00h"},
      {Change{.kind = ChangeKind::ConnectionLost, .reason = "cannot connect to 127.0.0.1:3260: connection refused"},
       "connection lost: reconnecting (cannot connect to 127.0.0.1:3260: connection refused)"},
      {Change{.kind = ChangeKind::Reconnected}, "reconnected"},
  };
  for (const auto& [change, line] : cases) EXPECT_EQ(sentences({change}), std::vector<std::string>{line});
}

TEST(ChangeDocuments, CarryTheElementTheChangeTheLabelAndTheTime) {
  // Three things happen, so three documents are expected: slot:1 gets an exception, ie:0 gets a
  // medium and TQ0001 moves from slot:0 to drive:0. The emptied slot:0 has none of its own because
  // the move names it under "from".
  const auto changes = changesBetween(
      reading({{ChangerSlot, 0, true, "TQ0001"}, {ChangerSlot, 1, true, "TQ0002"}}),
      reading({{ChangerSlot, 1, true, "TQ0002", std::nullopt, ERROR_SLOT_NOT_PRESENT},
               {ChangerIEPort, 0, true, "A\x1b"},
               {ChangerDrive, 0, true, "TQ0001", kSlot0}}));
  const std::string time = "2027-01-05T10:00:00+01:00";
  const Json head = {{"schema", 1}, {"command", "watch"}, {"ok", true}, {"time", time}};
  // Adds the fields of one change to the four that the documents have in common, so each
  // expectation below lists only what is particular to it.
  const auto document = [&](Json fields) {
    Json expected = head;
    expected.update(fields);
    return expected;
  };
  const std::vector<Json> expected = {
      document({{"change", "exception-raised"},
                {"element", "slot:1"},
                {"volumeTag", "TQ0002"},
                {"exception", {{"code", ERROR_SLOT_NOT_PRESENT}, {"name", "ERROR_SLOT_NOT_PRESENT"}}},
                {"reason", "slot not present"}}),
      document({{"change", "put-in"}, {"element", "ie:0"}, {"volumeTag", "A\x1b"}}),  // JSON escapes it itself
      document({{"change", "moved"}, {"element", "drive:0"}, {"volumeTag", "TQ0001"}, {"from", "slot:0"}}),
  };
  // Stops here if the counts differ, since the loop indexes both lists with the same number.
  ASSERT_EQ(changes.size(), expected.size()) << ::testing::PrintToString(sentences(changes));
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changeDocument(changes[i], time), expected[i]) << changeDocument(changes[i], time).dump();
  }
  // A unit attention concerns no single element. The element and volumeTag keys stay in the
  // document all the same, as null.
  const Json attentionDocument =
      changeDocument(Change{.kind = ChangeKind::UnitAttention, .attention = attention(0x28, 0x00)}, time);
  EXPECT_EQ(attentionDocument, document({{"change", "unit-attention"},
                                 {"element", nullptr},
                                 {"volumeTag", nullptr},
                                 {"asc", 0x28},
                                 {"ascq", 0x00},
                                 {"meaning", "not ready to ready change, medium may have changed"}}));
  // Index 4 is drive:0: the three slots take 0 to 2 and ie:0 takes 3, as the reading has no
  // transport.
  const Json present = changeDocument(presentElements(reading({{ChangerDrive, 0, true, "TQ0001", kSlot0}}))[4], time);
  // A present document describes a state and not an event, so it also carries full, source,
  // exception and accessible, with null for an exception that is not there.
  EXPECT_EQ(present, document({{"change", "present"},
                               {"element", "drive:0"},
                               {"volumeTag", "TQ0001"},
                               {"full", true},
                               {"source", "slot:0"},
                               {"exception", nullptr},
                               {"accessible", true}}));
}

// ---- time stamps ---------------------------------------------------------------

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the value, because the pointer from getenv() may not survive the setenv() calls of
    // the test. If TZ is not set, saved_ stays empty.
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
  }
  void TearDown() override {
    // A TZ that was not set is removed again and not set to an empty string, which would be a
    // different setting. The tzset() after it brings the C library back in line for later tests in
    // this process.
    saved_ ? ::setenv("TZ", saved_->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }
  static std::string in(const char* zone, std::chrono::sys_seconds when) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // The zone must be in force before this call. Setting TZ alone may not be enough, as
    // localtime_r() is not required to read it again, hence the tzset() before.
    return localTime(when);
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalTime, IsIso8601WithTheZonesOffset) {
  using namespace std::chrono;
  const sys_seconds winter = sys_days{2027y / January / 5} + 9h;
  const sys_seconds summer = sys_days{2027y / July / 5} + 9h;
  // POSIX zone strings carry their own rules, so no zone database is needed, but their sign is
  // reversed: CET-1 lies east of UTC and gives +01:00, NST+3:30 lies west and turns 09:00 into
  // 05:30. CET's summer time runs from the last Sunday of March to the last of October, so July
  // gives 11:00 and +02:00. For the change of year, 23:30 plus 9 hours is 08:30 on January 1, and
  // 00:30 less 5 hours is 19:30 on December 31.
  const struct {
    const char* zone;
    sys_seconds when;
    const char* expected;
  } cases[] = {
      {"UTC0", winter, "2027-01-05T09:00:00+00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, "2027-01-05T10:00:00+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2027-07-05T11:00:00+02:00"},
      {"NST+3:30", winter, "2027-01-05T05:30:00-03:30"},
      // The local date is another year's than UTC's, either way.
      {"JST-9", sys_days{2026y / December / 31} + 23h + 30min, "2027-01-01T08:30:00+09:00"},
      {"EST+5", sys_days{2027y / January / 1} + 30min, "2026-12-31T19:30:00-05:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(in(c.zone, c.when), c.expected) << c.zone;
}

}  // namespace
}  // namespace tq::cli
