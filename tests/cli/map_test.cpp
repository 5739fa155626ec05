// The map's renderers on canned libraries: every cell read back off the rulers
// at many sizes and widths, the glyphs, colours and summary of each state, and
// the SVG's tooltips.
#include "cli/map.h"

#include <gtest/gtest.h>

#include <regex>

#include "canned.h"
#include "map_grid.h"
#include "tool.h"

namespace tq::cli {
namespace {

using test::Canned;
using test::lines;
using test::record;
using test::typeStatus;

// A pattern with every state at places that do not line up with the groups of ten.
char patternGlyph(std::size_t i) {
  if (i % 7 == 3) return '!';
  if (i % 11 == 5) return '?';
  return i % 3 == 0 ? '.' : '#';
}

CHANGER_ELEMENT_STATUS_EX patternRecord(ELEMENT_TYPE type, std::size_t i) {
  const ULONG number = static_cast<ULONG>(i);
  switch (patternGlyph(i)) {
    case '!':
      return record({type, number, true, "BAD001", std::nullopt, ERROR_SLOT_NOT_PRESENT});
    case '?':
      return record({type, number, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE});
    case '.':
      return record({type, number});
    default:
      return record({type, number, true, "TQ0001"});
  }
}

struct Size {
  std::uint32_t slots, ie, drives, transports;
};

LibraryStatus patternLibrary(const Size& size) {
  LibraryStatus status;
  status.device = "sim";
  status.counts = {size.transports, size.slots, size.ie, size.drives};
  for (const ElementKind& kind : kElementKinds) {
    TypeStatus type{kind.type, {}};
    for (std::size_t i = 0; i < status.counts.of(kind.type); ++i) type.records.push_back(patternRecord(kind.type, i));
    status.types.push_back(std::move(type));
  }
  return status;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(TerminalMap, EveryCellReadsBackOffTheRulersAtEverySizeAndWidth) {
  struct Case {
    const char* name;
    Size size;
    unsigned width;
  };
  const Case cases[] = {
      {"one slot, no other types", {1, 0, 0, 0}, 80},
      {"exactly one group", {10, 1, 2, 1}, 80},
      {"one past a group", {11, 1, 2, 1}, 80},
      {"odd sizes", {137, 3, 5, 1}, 80},
      {"exactly one row", {60, 1, 1, 1}, 80},
      {"narrow terminal", {137, 3, 5, 1}, 23},
      {"narrower than one group", {137, 3, 5, 1}, 5},
      {"wide terminal", {1000, 10, 12, 2}, 200},
      {"the largest library", {65531, 1, 2, 1}, 80},
  };
  const char* const order[] = {"slot", "ie", "drive", "transport"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryStatus status = patternLibrary(c.size);
    const std::string map = terminalMap(status, {c.width, true, false});
    const std::vector<test::MapBlock> blocks = test::readMapGrid(map);
    ASSERT_EQ(blocks.size(), 4u) << map;
    const std::uint32_t counts[] = {c.size.slots, c.size.ie, c.size.drives, c.size.transports};
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      EXPECT_EQ(blocks[b].type, order[b]);
      EXPECT_EQ(blocks[b].count, counts[b]) << order[b];
      EXPECT_EQ(blocks[b].faults, std::vector<std::string>{}) << order[b];
      std::map<std::size_t, char> expected;
      for (std::size_t i = 0; i < counts[b]; ++i) expected[i] = patternGlyph(i);
      EXPECT_EQ(blocks[b].cells, expected) << order[b];
    }
    // Rows and rulers (the lines that start with a space) fit the width,
    // unless not even one group does.
    const std::size_t labelWidth = std::to_string(c.size.slots - 1).size();
    if (c.width >= labelWidth + 4 + kMapGroup) {
      for (const std::string& line : lines(map)) {
        if (line.starts_with(' ')) {
          EXPECT_LE(line.size(), c.width) << line;
        }
      }
    }
    // The block characters stand exactly where the ASCII glyphs do.
    const std::string unicode = terminalMap(status, {c.width, false, false});
    EXPECT_EQ(replaced(replaced(unicode, "\u2588", "#"), "\u00B7", "."), map);
  }
}

TEST(TerminalMap, GlyphsAndColoursOfEachState) {
  LibraryStatus status;
  status.device = "sim";
  status.types.push_back(typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"},
                                                  {ChangerSlot, 1},
                                                  {ChangerSlot, 2, false, nullptr, std::nullopt, ERROR_TRAY_MALFUNCTION},
                                                  {ChangerSlot, 3, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE}}));
  const auto rowOf = [&](const TerminalStyle& style) { return lines(terminalMap(status, style)).at(5); };
  EXPECT_EQ(rowOf({80, true, false}), "  0  #.!?");
  EXPECT_EQ(rowOf({80, false, false}), "  0  \u2588\u00B7!?");
  EXPECT_EQ(rowOf({80, false, true}), "  0  \033[0;32m\u2588\033[0;2m\u00B7\033[0;1;31m!\033[0;1;33m?\033[0m");

  // Colour changes nothing else: without its sequences the map is the plain one.
  const LibraryStatus large = patternLibrary({137, 3, 5, 1});
  const std::string coloured = terminalMap(large, {80, false, true});
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\033\\[[0-9;]*m"), ""), terminalMap(large, {80, false, false}));
  EXPECT_EQ(terminalMap(large, {80, true, false}).find('\033'), std::string::npos);
}

TEST(TerminalMap, ListsDrivesAndImportExportElementsAndSumsUp) {
  LibraryStatus status;
  status.device = "sim";
  status.types.push_back(typeStatus(ChangerTransport, {{ChangerTransport, 0}}));
  status.types.push_back(typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"},
                                                  {ChangerSlot, 1},
                                                  {ChangerSlot, 2, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE},
                                                  {ChangerSlot, 3, false, nullptr, std::nullopt, ERROR_SLOT_NOT_PRESENT}}));
  status.types.push_back(typeStatus(ChangerIEPort, {{ChangerIEPort, 0, true, "MAIL01"}}));
  status.types.push_back(typeStatus(
      ChangerDrive, {{ChangerDrive, 0, true, "TQ0002", CHANGER_ELEMENT{ChangerSlot, 1}}, {ChangerDrive, 1}}));
  const std::vector<std::string> tail = [&] {
    const std::vector<std::string> all = lines(terminalMap(status, {80, true, false}));
    return std::vector<std::string>(all.end() - 6, all.end());
  }();
  const std::vector<std::string> expected = {
      "ELEMENT  STATE  VOLUME TAG  SOURCE  NOTES",
      "ie:0     full   MAIL01",
      "drive:0  full   TQ0002      slot:1",
      "drive:1  empty",
      "",
      "slots: 2 full, 2 empty; import/export elements: 1 full, 0 empty; drives: 1 full, 1 empty; "
      "transports: 0 full, 1 empty; exceptions: 2 (1 unreadable label)",
  };
  EXPECT_EQ(tail, expected);

  const Json json = mapJson(status, std::nullopt);
  EXPECT_EQ(json["command"], "map");
  EXPECT_TRUE(json["svg"].is_null());
  EXPECT_EQ(json["types"]["slot"],
            Json({{"elements", 4}, {"full", 2}, {"empty", 2}, {"exceptions", 2}, {"unreadableLabels", 1}}));
  EXPECT_EQ(mapSummary(LibraryStatus{}), "exceptions: none");
}

TEST(SvgMap, EveryCellCarriesItsElementAndTagAsATooltip) {
  LibraryStatus status;
  status.device = "sim:/tmp/<lib>&\x1b.json";
  status.types.push_back(typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"},
                                                  {ChangerSlot, 1},
                                                  {ChangerSlot, 2, true, "A&B<1>\"x"},
                                                  {ChangerSlot, 3, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE}}));
  status.types.push_back(
      typeStatus(ChangerDrive, {{ChangerDrive, 0, true, "TQ0002", CHANGER_ELEMENT{ChangerSlot, 1}}}));
  const std::string svg = svgMap(status);
  for (const char* title : {"<title>slot:0 TQ0001</title>", "<title>slot:1 empty</title>",
                            "<title>slot:2 A&amp;B&lt;1&gt;&quot;x</title>",
                            "<title>slot:3 full (label unreadable)</title>",
                            "<title>drive:0 TQ0002 from slot:1</title>",
                            "<title>tqchanger map: sim:/tmp/&lt;lib&gt;&amp;\\x1b.json</title>"}) {
    EXPECT_NE(svg.find(title), std::string::npos) << title << "\n" << svg;
  }
  // One rectangle per element and one per legend entry, each in its state's class.
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = svg.find(text); at != std::string::npos; at = svg.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<rect class=\"full\""), 3u + 1);
  EXPECT_EQ(count("<rect class=\"empty\""), 1u + 1);
  EXPECT_EQ(count("<rect class=\"label\""), 1u + 1);
  EXPECT_EQ(count("<rect class=\"exception\""), 0u + 1);
  EXPECT_EQ(count("<title>"), 5u + 1);
}

}  // namespace
}  // namespace tq::cli
