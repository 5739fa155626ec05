// SPDX-License-Identifier: Apache-2.0
// The map's renderers on canned libraries: every cell read back off the rulers
// at many sizes and widths, in the terminal and in the SVG; the glyphs, colours
// and summary of each state; the exceptions, boxes, shape and tooltips of the
// SVG; and the JSON document beside the status one.
#include "cli/map.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/cli/canned.h"
#include "tests/cli/map_grid.h"
#include "tests/cli/map_svg.h"
#include "tests/cli/tool.h"

namespace tq::cli {
namespace {

using test::Canned;
using test::lines;
using test::record;
using test::typeStatus;

// A pattern with every state at places that do not line up with the groups of ten.
char patternGlyph(std::size_t i) {
  if (i % 7 == 3) return '!';
  if (i % 13 == 6) return '%';
  if (i % 11 == 5) return '?';
  return i % 3 == 0 ? '.' : '#';
}

// The SVG draws a full element with an exception as an exception.
const char* patternClass(std::size_t i) {
  switch (patternGlyph(i)) {
    case '!':
    case '%':
      return "exception";
    case '?':
      return "label";
    case '.':
      return "empty";
    default:
      return "full";
  }
}

// Full elements hold "T<number>", so that a tooltip names its own medium.
CHANGER_ELEMENT_STATUS_EX patternRecord(ELEMENT_TYPE type, std::size_t i) {
  const ULONG number = static_cast<ULONG>(i);
  // Appended, not "T" + a temporary: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
  const std::string tag = std::string("T").append(std::to_string(i));
  switch (patternGlyph(i)) {
    case '!':
      return record({type, number, false, nullptr, std::nullopt, ERROR_SLOT_NOT_PRESENT});
    case '%':
      return record({type, number, true, tag.c_str(), std::nullopt, ERROR_SLOT_NOT_PRESENT});
    case '?':
      return record({type, number, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE});
    case '.':
      return record({type, number});
    default:
      return record({type, number, true, tag.c_str()});
  }
}

struct Size {
  std::uint32_t slots, ie, drives, transports;
};

LibraryStatus patternLibrary(const Size& size, const std::string& device = "sim") {
  LibraryStatus status;
  status.device = device;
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

// The lines of a terminal map from the first that starts with the text.
std::vector<std::string> linesFrom(const std::string& map, const std::string& start) {
  const std::vector<std::string> all = lines(map);
  const auto first =
      std::find_if(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(start); });
  return std::vector<std::string>(first, all.end());
}

// The exceptions table of a terminal map, up to the blank line below it.
std::vector<std::string> exceptionLines(const std::string& map) {
  std::vector<std::string> table = linesFrom(map, "ELEMENT  STATE  VOLUME TAG  EXCEPTION");
  table.erase(std::find(table.begin(), table.end(), ""), table.end());
  return table;
}

TEST(TerminalMap, EveryCellReadsBackOffTheRulersAtEverySizeAndWidth) {
  struct Case {
    const char* name;
    Size size;
    unsigned width;
  };
  const Case cases[] = {
      {"one slot, no other types", {1, 0, 0, 0}, 80}, {"exactly one group", {10, 1, 2, 1}, 80},
      {"one past a group", {11, 1, 2, 1}, 80},        {"odd sizes", {137, 3, 5, 1}, 80},
      {"exactly one row", {60, 1, 1, 1}, 80},         {"narrow terminal", {137, 3, 5, 1}, 23},
      {"narrower than one group", {137, 3, 5, 1}, 5}, {"wide terminal", {1000, 10, 12, 2}, 200},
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
    EXPECT_EQ(replaced(replaced(replaced(unicode, "\u2588", "#"), "\u00B7", "."), "\u2593", "%"), map);
  }
}

TEST(TerminalMap, GlyphsAndColoursOfEachState) {
  LibraryStatus status;
  status.device = "sim";
  status.types.push_back(
      typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"},
                               {ChangerSlot, 1},
                               {ChangerSlot, 2, false, nullptr, std::nullopt, ERROR_TRAY_MALFUNCTION},
                               {ChangerSlot, 3, true, "TQ0004", std::nullopt, ERROR_TRAY_MALFUNCTION},
                               {ChangerSlot, 4, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE}}));
  const auto rowOf = [&](const TerminalStyle& style) { return lines(terminalMap(status, style)).at(5); };
  EXPECT_EQ(rowOf({80, true, false}), "  0  #.!%?");
  EXPECT_EQ(rowOf({80, false, false}), "  0  \u2588\u00B7!\u2593?");
  // A full element with an exception: the full glyph's shade in the exception's colour.
  EXPECT_EQ(rowOf({80, false, true}),
            "  0  \033[0;32m\u2588\033[0;2m\u00B7\033[0;1;31m!\033[0;1;31m\u2593\033[0;1;33m?\033[0m");
  EXPECT_EQ(lines(terminalMap(status, {80, true, false})).at(1),
            "legend:  # full  . empty  ! exception  % full, exception  ? unreadable label");

  // Colour changes nothing else: without its sequences the map is the plain one.
  const LibraryStatus large = patternLibrary({137, 3, 5, 1});
  const std::string coloured = terminalMap(large, {80, false, true});
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\033\\[[0-9;]*m"), ""), terminalMap(large, {80, false, false}));
  EXPECT_EQ(terminalMap(large, {80, true, false}).find('\033'), std::string::npos);
}

LibraryStatus smallLibrary() {
  LibraryStatus status;
  status.device = "sim";
  status.types.push_back(typeStatus(ChangerTransport, {{ChangerTransport, 0}}));
  status.types.push_back(typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"},
                                                  {ChangerSlot, 1},
                                                  {ChangerSlot, 2, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE},
                                                  {ChangerSlot, 3, true, "TQ0003", std::nullopt, 0x2A}}));
  status.types.push_back(typeStatus(ChangerIEPort, {{ChangerIEPort, 0, true, "MAIL01"}}));
  status.types.push_back(
      typeStatus(ChangerDrive, {{ChangerDrive, 0, true, "TQ0002", CHANGER_ELEMENT{ChangerSlot, 1}},
                                {ChangerDrive, 1, false, nullptr, std::nullopt, ERROR_DRIVE_NOT_INSTALLED}}));
  return status;
}

TEST(TerminalMap, ListsDrivesImportExportElementsAndExceptionsThenSumsUp) {
  const std::vector<std::string> expected = {
      "ELEMENT  STATE  VOLUME TAG  SOURCE  NOTES",
      "ie:0     full   MAIL01",
      "drive:0  full   TQ0002      slot:1",
      "drive:1  empty                      drive not installed",
      "",
      // The reasons as status gives them; a code the platform does not define in hex.
      "ELEMENT  STATE  VOLUME TAG  EXCEPTION                  REASON",
      "slot:2   full               ERROR_LABEL_UNREADABLE     label unreadable",
      "slot:3   full   TQ0003      0x0000002A                 exception",
      "drive:1  empty              ERROR_DRIVE_NOT_INSTALLED  drive not installed",
      "",
      "slots: 3 full, 1 empty; import/export elements: 1 full, 0 empty;",
      "drives: 1 full, 1 empty; transports: 0 full, 1 empty;",
      "exceptions: 3 (1 unreadable label)",
  };
  EXPECT_EQ(linesFrom(terminalMap(smallLibrary(), {80, true, false}), "ELEMENT"), expected);
  EXPECT_EQ(mapSummary(smallLibrary()),
            "slots: 3 full, 1 empty; import/export elements: 1 full, 0 empty; drives: 1 full, 1 empty; "
            "transports: 0 full, 1 empty; exceptions: 3 (1 unreadable label)");
  EXPECT_EQ(mapSummary(LibraryStatus{}), "exceptions: none");
}

TEST(TerminalMap, ListsTheFirstExceptionsAndCountsTheRest) {
  struct Case {
    const char* name;
    std::uint32_t slots;
  };
  const Case cases[] = {{"one exception", 4}, {"twenty", 72}, {"twenty-one", 74}, {"thousands", 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryStatus status = patternLibrary({c.slots, 0, 0, 0});
    std::vector<std::string> exceptions;
    for (std::size_t i = 0; i < c.slots; ++i) {
      if (std::string("!%?").find(patternGlyph(i)) != std::string::npos)
        exceptions.push_back("slot:" + std::to_string(i));
    }
    const std::vector<std::string> table = exceptionLines(terminalMap(status, {80, true, false}));
    ASSERT_FALSE(table.empty());
    std::vector<std::string> listed;
    for (std::size_t i = 1; i < table.size() && !table[i].starts_with("and "); ++i) {
      listed.push_back(table[i].substr(0, table[i].find(' ')));
    }
    const std::size_t shown = std::min(exceptions.size(), kMapExceptions);
    EXPECT_EQ(listed, std::vector<std::string>(exceptions.begin(), exceptions.begin() + static_cast<long>(shown)));
    if (exceptions.size() > kMapExceptions) {
      EXPECT_EQ(table.back(),
                "and " + std::to_string(exceptions.size() - kMapExceptions) + " more: tqchanger status lists them all");
    } else {
      EXPECT_EQ(table.size(), 1 + exceptions.size()) << table.back();
    }
  }
  EXPECT_EQ(exceptionLines(terminalMap(patternLibrary({3, 0, 0, 0}), {80, true, false})), std::vector<std::string>{})
      << "no exceptions, no table";
}

TEST(TerminalMap, SummaryWrapsAtTheWidthBetweenClauses) {
  const LibraryStatus status = patternLibrary({65531, 1, 2, 1});
  for (const unsigned width : {200u, 80u, 50u, 30u, 13u}) {
    SCOPED_TRACE(width);
    const std::vector<std::string> all = lines(terminalMap(status, {width, true, false}));
    const std::vector<std::string> summary(std::find(all.rbegin(), all.rend(), "").base(), all.end());
    std::string joined;
    for (const std::string& line : summary) {
      joined += (joined.empty() ? "" : " ") + line;
      // No word is longer than 13 characters ("import/export"), so every line fits.
      EXPECT_LE(line.size(), width) << line;
      // A clause that fits a line of its own is never broken.
      if (width >= 50) {
        EXPECT_TRUE(line.ends_with(";") || &line == &summary.back()) << line;
      }
    }
    EXPECT_EQ(joined, mapSummary(status));
  }
}

TEST(MapJson, IsTheStatusDocumentWithTheCountsOfEachType) {
  const LibraryStatus status = smallLibrary();
  std::string text;
  JsonWriter out([&text](std::string_view piece) { text += piece; });
  writeMapJson(out, status, "library.svg");
  Json map = Json::parse(text);
  EXPECT_EQ(map["command"], "map");
  EXPECT_EQ(map["svg"], "library.svg");
  EXPECT_EQ(map["types"]["slot"], Json({{"elements", 4},
                                         {"full", 3},
                                         {"empty", 1},
                                         {"exceptions", 2},
                                         {"unreadableLabels", 1},
                                         {"inaccessible", 0}}));
  EXPECT_EQ(map["types"]["drive"], Json({{"elements", 2},
                                          {"full", 1},
                                          {"empty", 1},
                                          {"exceptions", 1},
                                          {"unreadableLabels", 0},
                                          {"inaccessible", 0}}));

  map.erase("svg");
  map.erase("types");
  map["command"] = "status";
  EXPECT_EQ(map.dump(2), Json::parse(statusJsonText(status)).dump(2));
}

// ---- SVG ----------------------------------------------------------------------

// What a cell's tooltip starts with: its element and its volume tag, full or empty.
std::string titleStart(const std::string& type, std::size_t i) {
  const std::string element = type + ":" + std::to_string(i);
  switch (patternGlyph(i)) {
    case '!':
    case '.':
      return element + " empty";
    case '?':
      return element + " full";
    default:
      return element + " T" + std::to_string(i);
  }
}

TEST(SvgMap, EveryCellReadsBackOffItsRulerLabelAndRowNumber) {
  struct Case {
    const char* name;
    Size size;
  };
  const Case cases[] = {
      {"no elements", {0, 0, 0, 0}},
      {"one slot", {1, 0, 0, 0}},
      {"the default library", {24, 1, 2, 1}},
      {"odd sizes", {137, 3, 5, 1}},
      {"a thousand", {1000, 4, 8, 2}},
      // Past it the cells of a group share one tooltip.
      {"the most cells with tooltips of their own", {static_cast<std::uint32_t>(kSvgCellTooltips), 1, 2, 1}},
      {"one cell more", {static_cast<std::uint32_t>(kSvgCellTooltips) + 1, 1, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::SvgMap map = test::readSvgMap(svgMap(patternLibrary(c.size)));
    EXPECT_EQ(map.faults, std::vector<std::string>{});
    ASSERT_EQ(map.grids.size(), 2u);
    const std::pair<const char*, std::uint32_t> grids[] = {{"slot", c.size.slots}, {"transport", c.size.transports}};
    for (std::size_t g = 0; g < 2; ++g) {
      const auto& [type, count] = grids[g];
      const test::SvgGrid& grid = map.grids[g];
      EXPECT_EQ(grid.type, type);
      EXPECT_EQ(grid.count, count);
      ASSERT_EQ(grid.cells.size(), count) << type;
      const bool shared = count > kSvgCellTooltips;
      std::size_t wrong = 0;
      for (const auto& [number, cell] : grid.cells) {
        const std::string group = std::string(type) + ":" + std::to_string(number / 10 * 10) + " to ";
        const bool right = cell.state == patternClass(number) &&
                           cell.title.starts_with(shared ? group : titleStart(type, number)) &&
                           cell.x + map.cellWidth + 16 <= map.width && cell.y + map.cellHeight <= map.height;
        if (!right && ++wrong <= 5) {
          ADD_FAILURE() << type << ":" << number << " shows " << cell.state << " \"" << cell.title << "\" at " << cell.x
                        << "," << cell.y << " in " << map.width << "x" << map.height;
        }
      }
      EXPECT_EQ(wrong, 0u) << type;
    }
  }
}

TEST(SvgMap, StaysAboutAsWideAsTallWithReadableCells) {
  for (const std::uint32_t slots : {24u, 1000u, 10000u, 65531u}) {
    SCOPED_TRACE(slots);
    const std::string svg = svgMap(patternLibrary({slots, 1, 2, 1}, "sim:/var/lib/tqchanger/library.json"));
    const test::SvgMap map = test::readSvgMap(svg);
    EXPECT_EQ(map.cellWidth, kSvgCell);
    EXPECT_EQ(map.cellHeight, kSvgCell);
    const double ratio = static_cast<double>(map.width) / static_cast<double>(map.height);
    EXPECT_GE(ratio, 0.8) << map.width << "x" << map.height;
    EXPECT_LE(ratio, 1.25) << map.width << "x" << map.height;
  }
  const std::size_t size = svgMap(patternLibrary({65531, 1, 2, 1})).size();
  EXPECT_LT(size, 3'000'000u) << "the largest library's picture";
}

TEST(SvgMap, DrawsDrivesAndImportExportElementsAsBoxesWithTheirText) {
  LibraryStatus status = smallLibrary();
  CHANGER_ELEMENT_STATUS_EX& drive = status.types[3].records[0];
  std::memcpy(drive.SerialNumber, "TQD000000001", 12);
  const test::SvgMap map = test::readSvgMap(svgMap(status));
  ASSERT_EQ(map.boxes.size(), 3u);
  const std::pair<const char*, std::vector<std::string>> expected[] = {
      {"drive", {"drive:0 full", "TQ0002", "from slot:1", "serial TQD000000001"}},
      {"drive", {"drive:1 empty, drive not installed"}},
      {"ie", {"ie:0 full", "MAIL01"}},
  };
  const char* const stripes[] = {"full", "exception", "full"};
  for (std::size_t i = 0; i < map.boxes.size(); ++i) {
    const test::SvgBox& box = map.boxes[i];
    EXPECT_EQ(box.type, expected[i].first);
    EXPECT_EQ(box.lines, expected[i].second);
    EXPECT_EQ(box.stripe, stripes[i]);
    const std::string& first = expected[i].second.front();
    EXPECT_TRUE(box.title.starts_with(first.substr(0, first.find(' ') + 1))) << box.title;
    EXPECT_LE(box.x + box.width + 16, map.width);
  }
  // Boxes come first, above the grids.
  for (const test::SvgBox& box : map.boxes) EXPECT_LT(box.y + box.height, map.grids.at(0).cells.at(0).y);
}

TEST(SvgMap, ListsTheExceptionsAsTheTerminalDoes) {
  for (const Size& size : {Size{4, 1, 2, 1}, Size{137, 1, 2, 1}}) {
    const LibraryStatus status = patternLibrary(size);
    const test::SvgMap map = test::readSvgMap(svgMap(status));
    EXPECT_EQ(map.exceptions, exceptionLines(terminalMap(status, {80, true, false})));
  }
  EXPECT_EQ(test::readSvgMap(svgMap(patternLibrary({3, 0, 0, 0}))).exceptions, std::vector<std::string>{});
}

TEST(SvgMap, TooltipsAndTextAreEscaped) {
  LibraryStatus status;
  status.device = "sim:/tmp/<lib>&\x1b.json";
  status.types.push_back(
      typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"},
                               {ChangerSlot, 1},
                               {ChangerSlot, 2, true, "A&B<1>\"x"},
                               {ChangerSlot, 3, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE}}));
  status.types.push_back(
      typeStatus(ChangerDrive, {{ChangerDrive, 0, true, "TQ0002", CHANGER_ELEMENT{ChangerSlot, 1}}}));
  const std::string svg = svgMap(status);
  for (const std::string& title : std::vector<std::string>{
           "<title>slot:0 TQ0001</title>", "<title>slot:1 empty</title>",
           "<title>slot:2 A&amp;B&lt;1&gt;&quot;x</title>", "<title>slot:3 full (label unreadable)</title>",
           "<title>drive:0 TQ0002 from slot:1</title>",
           "<title>tqchanger map: sim:/tmp/&lt;lib&gt;&amp;" + printable("\x1b") + ".json</title>"}) {
    EXPECT_NE(svg.find(title), std::string::npos) << title << "\n" << svg;
  }
  const test::SvgMap map = test::readSvgMap(svg);
  EXPECT_EQ(map.grids.at(0).cells.at(2).title, "slot:2 A&B<1>\"x");
  EXPECT_EQ(map.texts.at(0), "tqchanger map: sim:/tmp/<lib>&" + printable("\x1b") + ".json");
}

}  // namespace
}  // namespace tq::cli
