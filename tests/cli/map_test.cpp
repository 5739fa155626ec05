// SPDX-License-Identifier: Apache-2.0
// The map's renderers on canned libraries: every cell read back off the rulers
// at many sizes and widths, in the terminal and in the SVG; the glyphs, colours
// and summary of each state; the exceptions, boxes, shape and tooltips of the
// SVG; and the JSON document beside the status one.
#include "cli/map.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>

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

// A pattern with every state at places that do not line up with the groups of
// ten. No library of the tests has ten transports, whose ACCESS bit means nothing.
char patternGlyph(std::size_t i) {
  if (i % 7 == 3) return '!';
  if (i % 13 == 6) return '%';
  if (i % 11 == 5) return '?';
  if (i % 17 == 9) return 'x';
  return i % 3 == 0 ? '.' : '#';
}

// The class of the SVG's cell of each glyph.
const char* patternClass(std::size_t i) {
  switch (patternGlyph(i)) {
    case '!':
      return "exception";
    case '%':
      return "full-exception";
    case '?':
      return "label";
    case 'x':
      return "inaccessible";
    case '.':
      return "empty";
    default:
      return "full";
  }
}

// Full elements hold "T<number>", so that a tooltip names its own medium; an
// inaccessible one holds one too.
CHANGER_ELEMENT_STATUS_EX patternRecord(ELEMENT_TYPE type, std::size_t i) {
  const ULONG number = static_cast<ULONG>(i);
  // Appended, not "T" + a temporary: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
  const std::string tag = std::string("T").append(std::to_string(i));
  switch (patternGlyph(i)) {
    case 'x': {
      CHANGER_ELEMENT_STATUS_EX inaccessible = record({type, number, true, tag.c_str()});
      inaccessible.Flags &= ~ULONG{ELEMENT_STATUS_ACCESS};
      return inaccessible;
    }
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

// The fields are in the order in which the map shows the types, so that the cases below read like
// its output.
struct Size {
  std::uint32_t slots, ie, drives, transports;
};

LibraryStatus patternLibrary(const Size& size, const std::string& device = "sim") {
  LibraryStatus status;
  status.device = device;
  // The counts take another order than Size does: transports first, then slots, import/export
  // elements and drives.
  status.counts = {size.transports, size.slots, size.ie, size.drives};
  // A type with no elements still gets its entry, with an empty list of records, so the map has a
  // block to show for it.
  for (const ElementKind& kind : kElementKinds) {
    TypeStatus type{kind.type, {}};
    for (std::size_t i = 0; i < status.counts.of(kind.type); ++i) type.records.push_back(patternRecord(kind.type, i));
    status.types.push_back(std::move(type));
  }
  return status;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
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
  // If no line starts with the text, first is the end and the result is empty.
  return std::vector<std::string>(first, all.end());
}

// The exceptions table of a terminal map, up to the blank line below it.
std::vector<std::string> exceptionLines(const std::string& map) {
  std::vector<std::string> table = linesFrom(map, "ELEMENT  STATE  VOLUME TAG  EXCEPTION");
  // Without a table both ends of the range are the end, so nothing is erased and the result is
  // empty.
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
    // Rows and rulers (the lines that start with blanks and a digit) fit the
    // width, unless not even one group does.
    const std::size_t labelWidth = std::to_string(c.size.slots - 1).size();
    if (c.width >= labelWidth + 4 + kMapGroup) {
      for (const std::string& line : lines(map)) {
        if (std::regex_search(line, std::regex("^ +[0-9]"))) {
          EXPECT_LE(line.size(), c.width) << line;
        }
      }
    }
    // The block characters stand exactly where the ASCII glyphs do.
    const std::string unicode = terminalMap(status, {c.width, false, false});
    std::string ascii = unicode;
    for (const auto& [from, to] : {std::pair{"\u2588", "#"}, {"\u00B7", "."}, {"\u2593", "%"}, {"\u00D7", "x"}}) {
      ascii = replaced(ascii, from, to);
    }
    EXPECT_EQ(ascii, map);
  }
}

// A slot in each state, in the order of the legend.
LibraryStatus everyState() {
  LibraryStatus status;
  status.device = "sim";
  status.types.push_back(
      typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"},
                               {ChangerSlot, 1},
                               {ChangerSlot, 2, false, nullptr, std::nullopt, ERROR_TRAY_MALFUNCTION},
                               {ChangerSlot, 3, true, "TQ0004", std::nullopt, ERROR_TRAY_MALFUNCTION},
                               {ChangerSlot, 4, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE},
                               {ChangerSlot, 5, true, "TQ0006"}}));
  status.types[0].records[5].Flags &= ~ULONG{ELEMENT_STATUS_ACCESS};
  return status;
}

TEST(TerminalMap, GlyphsAndColoursOfEachState) {
  const LibraryStatus status = everyState();
  const auto rowOf = [&](const TerminalStyle& style) { return lines(terminalMap(status, style)).at(6); };
  EXPECT_EQ(rowOf({80, true, false}), "  0  #.!%?x");
  EXPECT_EQ(rowOf({80, false, false}), "  0  \u2588\u00B7!\u2593?\u00D7");
  // The picture's colours from the terminal's 256: the ink (black 16 or white
  // 231) on the state's colour; a block glyph draws the colour on the ink, so
  // that a full cell is all blue and a full one with an exception the shade of
  // purple on white.
  EXPECT_EQ(rowOf({80, false, true}),
            "  0  \033[0;38;5;69;48;5;16m\u2588\033[0;38;5;16;48;5;254m\u00B7\033[0;38;5;231;48;5;124m!"
            "\033[0;38;5;54;48;5;231m\u2593\033[0;38;5;16;48;5;214m?\033[0;38;5;231;48;5;233m\u00D7\033[0m");
  // The legend wraps where the terminal ends, under its first entry.
  const std::vector<std::string> narrow = lines(terminalMap(status, {80, true, false}));
  EXPECT_EQ(narrow.at(1), "legend:  # full  . empty  ! exception  % full, exception  ? unreadable label");
  EXPECT_EQ(narrow.at(2), "         x inaccessible");
  EXPECT_EQ(lines(terminalMap(status, {100, true, false})).at(1),
            "legend:  # full  . empty  ! exception  % full, exception  ? unreadable label  x inaccessible");

  // Colour changes nothing else: without its sequences the map is the plain one.
  const LibraryStatus large = patternLibrary({137, 3, 5, 1});
  const std::string coloured = terminalMap(large, {80, false, true});
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\033\\[[0-9;]*m"), ""), terminalMap(large, {80, false, false}));
  EXPECT_EQ(terminalMap(large, {80, true, false}).find('\033'), std::string::npos);
}

// A library that clears ACCESS on every element (tgtd's emulated changer does)
// does not report the bit: its elements are shown full and empty. One that
// sets it on some is believed where it clears it.
TEST(TerminalMap, AnElementIsInaccessibleOnlyWhereTheLibraryReportsAccess) {
  LibraryStatus status;
  status.device = "sim";
  status.types.push_back(typeStatus(ChangerTransport, {{ChangerTransport, 0}}));
  status.types.push_back(typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"}, {ChangerSlot, 1}}));
  status.types.push_back(typeStatus(ChangerDrive, {{ChangerDrive, 0}}));
  for (TypeStatus& type : status.types) {
    for (CHANGER_ELEMENT_STATUS_EX& element : type.records) element.Flags &= ~ULONG{ELEMENT_STATUS_ACCESS};
  }
  const auto cells = [&] {
    std::string glyphs;
    for (const test::MapBlock& block : test::readMapGrid(terminalMap(status, {80, true, false}))) {
      for (const auto& [number, glyph] : block.cells) glyphs += glyph;
      glyphs += ' ';
    }
    return glyphs;
  };
  EXPECT_EQ(cells(), "#. . . ") << "slots, drives, transports";
  status.types[2].records[0].Flags |= ELEMENT_STATUS_ACCESS;
  EXPECT_EQ(cells(), "xx . . ") << "the drive reports the bit: the slots are out of reach";
  EXPECT_EQ(test::readSvgMap(svgMap(status)).grids.at(0).cells.at(0).state, "inaccessible");
}

// The types are added in another order than the map shows them, so the tests also see that the
// output does not follow the input. The drives are at index 3 of types, which the test of the
// boxes uses.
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

// Compares everything from the first table to the end of the map. An element with an exception is
// counted as full or empty as well: slots 0, 2 and 3 are the three full ones, and two of them are
// also among the three exceptions.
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
  // A type that the status does not have gets no clause, not even one with zeros.
  EXPECT_EQ(mapSummary(LibraryStatus{}), "exceptions: none");
}

// The driver gives code 0 to an exception whose sense code it does not know:
// no 0x00000000, which reads as no error, but words that say what is known.
TEST(TerminalMap, AnExceptionWithoutACodeSaysSo) {
  LibraryStatus status;
  status.device = "sim";
  status.types.push_back(typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"}, {ChangerSlot, 1}}));
  for (CHANGER_ELEMENT_STATUS_EX& slot : status.types[0].records) slot.Flags |= ELEMENT_STATUS_EXCEPT;
  const std::vector<std::string> expected = {
      "ELEMENT  STATE  VOLUME TAG  EXCEPTION  REASON",
      "slot:0   full   TQ0001      -          exception (no code)",
      "slot:1   empty              -          exception (no code)",
  };
  EXPECT_EQ(exceptionLines(terminalMap(status, {80, true, false})), expected);
  EXPECT_EQ(lines(statusTable(status)).at(2), "slot:0   full   TQ0001              exception (no code)");
  EXPECT_EQ(test::readSvgMap(svgMap(status)).exceptions, expected);
}

TEST(TerminalMap, ListsTheFirstExceptionsAndCountsTheRest) {
  struct Case {
    const char* name;
    std::uint32_t slots;
  };
  // 72 slots hold ten '!', five '%' and five '?', which makes twenty; the next exception is slot
  // 73, so 74 slots make twenty-one. A change to patternGlyph or to kMapExceptions moves these
  // edges.
  const Case cases[] = {{"one exception", 4}, {"twenty", 72}, {"twenty-one", 74}, {"thousands", 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryStatus status = patternLibrary({c.slots, 0, 0, 0});
    std::vector<std::string> exceptions;
    for (std::size_t i = 0; i < c.slots; ++i) {
      // All three marks are exceptions here, the unreadable label included.
      if (std::string("!%?").find(patternGlyph(i)) != std::string::npos)
        exceptions.push_back("slot:" + std::to_string(i));
    }
    const std::vector<std::string> table = exceptionLines(terminalMap(status, {80, true, false}));
    ASSERT_FALSE(table.empty());
    std::vector<std::string> listed;
    // Starts after the heading row and stops at the closing line that counts the rest, so listed
    // holds element names alone.
    for (std::size_t i = 1; i < table.size() && !table[i].starts_with("and "); ++i) {
      listed.push_back(table[i].substr(0, table[i].find(' ')));
    }
    const std::size_t shown = std::min(exceptions.size(), kMapExceptions);
    // The list must be the first exceptions in element order, not just the right number of them.
    EXPECT_EQ(listed, std::vector<std::string>(exceptions.begin(), exceptions.begin() + static_cast<long>(shown)));
    if (exceptions.size() > kMapExceptions) {
      EXPECT_EQ(table.back(),
                "and " + std::to_string(exceptions.size() - kMapExceptions) + " more: tqchanger status lists them all");
    } else {
      // The heading and one line for each exception: when everything fits, there is no closing
      // line.
      EXPECT_EQ(table.size(), 1 + exceptions.size()) << table.back();
    }
  }
  EXPECT_EQ(exceptionLines(terminalMap(patternLibrary({3, 0, 0, 0}), {80, true, false})), std::vector<std::string>{})
      << "no exceptions, no table";
}

// Wraps the same summary at several widths and joins it again, so a word lost, doubled or cut at a
// line end would show.
TEST(TerminalMap, SummaryWrapsAtTheWidthBetweenClauses) {
  const LibraryStatus status = patternLibrary({65531, 1, 2, 1});
  for (const unsigned width : {200u, 80u, 50u, 30u, 13u}) {
    SCOPED_TRACE(width);
    const std::vector<std::string> all = lines(terminalMap(status, {width, true, false}));
    // The search runs backwards, and base() of what it finds points just behind it: the first line
    // after the last blank one.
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
  // The writer hands its output over in pieces, so the text is complete only after writeMapJson
  // returns.
  JsonWriter out([&text](std::string_view piece) { text += piece; });
  writeMapJson(out, status, "library.svg");
  Json map = Json::parse(text);
  EXPECT_EQ(map["command"], "map");
  EXPECT_EQ(map["svg"], "library.svg");
  // The unreadable label of slot 2 counts under both exceptions and unreadableLabels; slot 3 is
  // the other exception.
  EXPECT_EQ(map["types"]["slot"],
            Json({{"elements", 4}, {"full", 3}, {"empty", 1}, {"exceptions", 2}, {"unreadableLabels", 1}}));
  EXPECT_EQ(map["types"]["drive"],
            Json({{"elements", 2}, {"full", 1}, {"empty", 1}, {"exceptions", 1}, {"unreadableLabels", 0}}));

  // Taking out what map adds and putting the command's name back must leave the status document.
  // Both are dumped with indentation so that a failure shows the lines that differ.
  map.erase("svg");
  map.erase("types");
  map["command"] = "status";
  EXPECT_EQ(map.dump(2), Json::parse(statusJsonText(status)).dump(2));
}

// ---- SVG ----------------------------------------------------------------------

// What a cell's tooltip starts with: its element and its volume tag, full or empty.
std::string titleStart(const std::string& type, std::size_t i) {
  // Gives just the start, as a tooltip may go on with a reason or a source. A full element with an
  // unreadable label has no tag to show, so it says "full"; one with another exception still shows
  // its tag.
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
      // Past it the cells are small squares without their volume tags.
      {"the most cells that hold text", {static_cast<std::uint32_t>(kSvgTextCells), 1, 2, 1}},
      {"one cell more", {static_cast<std::uint32_t>(kSvgTextCells) + 1, 1, 2, 1}},
      // Past it the cells of a group share one tooltip.
      {"the most cells with tooltips of their own", {static_cast<std::uint32_t>(kSvgCellTooltips), 1, 2, 1}},
      {"one cell more than that", {static_cast<std::uint32_t>(kSvgCellTooltips) + 1, 1, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = svgMap(patternLibrary(c.size));
    // Older renderers know the copies of a cell by xlink:href alone; the reader checks that each has both.
    EXPECT_NE(svg.find(" xmlns:xlink=\"http://www.w3.org/1999/xlink\""), std::string::npos);
    const test::SvgMap map = test::readSvgMap(svg);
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
                           cell.x + cell.width + 16 <= map.width && cell.y + cell.height <= map.height;
        if (!right && ++wrong <= 5) {
          ADD_FAILURE() << type << ":" << number << " shows " << cell.state << " \"" << cell.title << "\" at " << cell.x
                        << "," << cell.y << " in " << map.width << "x" << map.height;
        }
      }
      EXPECT_EQ(wrong, 0u) << type;
    }
  }
}

// The width of a text in the monospace fonts renderers use: 0.6 em a character.
double textWidth(const std::string& text, std::size_t size) { return 0.6 * static_cast<double>(text.size() * size); }

TEST(SvgMap, ALibraryViewShowsEveryVolumeTagInsideItsCell) {
  for (const std::uint32_t slots : {24u, 96u, 1000u, static_cast<std::uint32_t>(kSvgTextCells)}) {
    SCOPED_TRACE(std::to_string(slots) + " slots");
    const LibraryStatus status = patternLibrary({slots, 1, 2, 1});
    const test::SvgMap map = test::readSvgMap(svgMap(status));
    const test::SvgGrid& grid = map.grids.at(0);
    ASSERT_EQ(grid.cells.size(), slots);
    std::size_t wrong = 0, tags = 0;
    for (const auto& [number, cell] : grid.cells) {
      const std::string tag = volumeTag(status.types[1].records[number]);
      tags += !tag.empty();
      // Large enough to read on paper, and from its start to its end inside the cell.
      const bool inside = cell.textSize >= 10 && cell.textX >= cell.x + kSvgCell &&
                          static_cast<double>(cell.textX) + textWidth(tag, cell.textSize) <= static_cast<double>(cell.x + cell.width) &&
                          cell.textY >= cell.y + cell.textSize * 3 / 4 && cell.textY < cell.y + cell.height;
      if ((cell.text != tag || (!tag.empty() && !inside)) && ++wrong <= 5) {
        ADD_FAILURE() << "slot:" << number << " holds \"" << tag << "\", shows \"" << cell.text << "\" at "
                      << cell.textX << "," << cell.textY << " (size " << cell.textSize << ") in its cell at " << cell.x
                      << "," << cell.y << " of " << cell.width << "x" << cell.height;
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(tags, slots / 2);
  }
  // A larger library has small cells: its tags are in the tooltips alone.
  const test::SvgMap large = test::readSvgMap(svgMap(patternLibrary({kSvgTextCells + 1, 1, 2, 1})));
  for (const auto& [number, cell] : large.grids.at(0).cells) {
    ASSERT_EQ(cell.text, "") << "slot:" << number;
    ASSERT_EQ(cell.width, kSvgCell) << "slot:" << number;
    ASSERT_EQ(cell.height, kSvgCell) << "slot:" << number;
  }
}

TEST(SvgMap, DrawsEachStateInItsColourWithItsMark) {
  const test::SvgMap map = test::readSvgMap(svgMap(patternLibrary({24, 1, 2, 1})));
  for (const StateStyle& style : kStateStyles) {
    EXPECT_EQ(map.colours.at(style.name), style.rgb) << style.meaning;
    const test::SvgDefinition& cell = map.definitions.at(style.id);
    EXPECT_EQ(cell.state, style.name);
    EXPECT_EQ(cell.mark, style.mark) << style.meaning;
    EXPECT_EQ(cell.width, kSvgCell);
    EXPECT_EQ(cell.height, kSvgCell);
  }
  // The legend: a cell of each state and its meaning.
  std::vector<std::string> meanings;
  for (const StateStyle& style : kStateStyles) meanings.push_back(style.meaning);
  const auto legend = std::search(map.texts.begin(), map.texts.end(), meanings.begin(), meanings.end());
  EXPECT_NE(legend, map.texts.end()) << "the legend's words in order";
}

TEST(SvgMap, StaysAboutAsWideAsTall) {
  for (const std::uint32_t slots : {24u, 1000u, 5000u, 10000u, 65531u}) {
    SCOPED_TRACE(slots);
    const std::string svg = svgMap(patternLibrary({slots, 1, 2, 1}, "sim:/var/lib/tqchanger/library.json"));
    const test::SvgMap map = test::readSvgMap(svg);
    const double ratio = static_cast<double>(map.width) / static_cast<double>(map.height);
    EXPECT_GE(ratio, 0.8) << map.width << "x" << map.height;
    EXPECT_LE(ratio, 1.25) << map.width << "x" << map.height;
  }
}

// The bytes of the lines of the list of exceptions.
std::size_t listBytes(const std::string& svg) {
  std::size_t bytes = 0;
  bool inList = false;
  for (const std::string& line : lines(svg)) {
    inList = inList ? !line.starts_with("</g>") : line.starts_with("<g class=\"exceptions\"");
    if (inList) bytes += line.size() + 1;
  }
  return bytes;
}

TEST(SvgMap, TheLargestLibrarysPictureStaysSmall) {
  // Every slot full, as bench/map_svg.sh measures it: its groups of ten are all one shape.
  LibraryStatus full = patternLibrary({0, 1, 2, 1});
  for (ULONG slot = 0; slot < 65531; ++slot) {
    const std::string tag = "TQ" + std::to_string(10000 + slot);
    full.types[1].records.push_back(record({ChangerSlot, slot, true, tag.c_str()}));
  }
  EXPECT_LT(svgMap(full).size(), 2'000'000u);
  // Cells that change their state every few cells, 18,396 of them exceptions:
  // no two groups of ten alike, and every exception listed.
  const std::string mixed = svgMap(patternLibrary({65531, 1, 2, 1}));
  EXPECT_LT(mixed.size() - listBytes(mixed), 3'500'000u) << "besides the " << listBytes(mixed) << " bytes of the list";
}

TEST(SvgMap, DrawsDrivesAndImportExportElementsAsBoxesWithTheirText) {
  LibraryStatus status = smallLibrary();
  // Index 3 holds the drives because smallLibrary adds them last. The status is this test's own
  // copy.
  CHANGER_ELEMENT_STATUS_EX& drive = status.types[3].records[0];
  // Copies the twelve characters without a terminator.
  std::memcpy(drive.SerialNumber, "TQD000000001", 12);
  const test::SvgMap map = test::readSvgMap(svgMap(status));
  ASSERT_EQ(map.boxes.size(), 3u);
  // The drives come before the import/export elements, unlike in the terminal's table. A line is
  // expected just for what the element has: the empty drive shows its reason and nothing else.
  const std::pair<const char*, std::vector<std::string>> expected[] = {
      {"drive", {"drive:0 full", "TQ0002", "from slot:1", "serial TQD000000001"}},
      {"drive", {"drive:1 empty, drive not installed"}},
      {"ie", {"ie:0 full", "MAIL01"}},
  };
  // In the order of the boxes; the exception decides the stripe of drive:1, not its being empty.
  const char* const stripes[] = {"full", "exception", "full"};
  for (std::size_t i = 0; i < map.boxes.size(); ++i) {
    const test::SvgBox& box = map.boxes[i];
    EXPECT_EQ(box.type, expected[i].first);
    EXPECT_EQ(box.lines, expected[i].second);
    EXPECT_EQ(box.stripe, stripes[i]);
    const std::string& first = expected[i].second.front();
    // Compares up to and including the first space, "drive:0 ", since the tooltip goes on in other
    // words than the box. The space keeps drive:1 from passing for drive:10.
    EXPECT_TRUE(box.title.starts_with(first.substr(0, first.find(' ') + 1))) << box.title;
    EXPECT_LE(box.x + box.width + 16, map.width);
  }
  // Boxes come first, above the grids.
  for (const test::SvgBox& box : map.boxes) EXPECT_LT(box.y + box.height, map.grids.at(0).cells.at(0).y);
}

// A library of this many drives, each with a serial number, and empty import/export elements.
LibraryStatus withDrives(std::size_t drives, std::size_t ie) {
  LibraryStatus status;
  status.device = "sim";
  status.types.push_back(typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"}}));
  TypeStatus ports{ChangerIEPort, {}};
  for (std::size_t i = 0; i < ie; ++i) ports.records.push_back(record({ChangerIEPort, static_cast<ULONG>(i)}));
  status.types.push_back(std::move(ports));
  TypeStatus read{ChangerDrive, {}};
  for (std::size_t i = 0; i < drives; ++i) {
    read.records.push_back(record({ChangerDrive, static_cast<ULONG>(i)}));
    std::memcpy(read.records.back().SerialNumber, "TQD000000001", 12);
  }
  status.types.push_back(std::move(read));
  return status;
}

TEST(SvgMap, LaysBoxesOutEvenlyAndNoTallerThanTheirText) {
  for (const std::size_t drives : {1u, 2u, 3u, 4u, 5u, 7u, 10u, 13u}) {
    SCOPED_TRACE(std::to_string(drives) + " drives");
    const test::SvgMap map = test::readSvgMap(svgMap(withDrives(drives, 3)));
    std::map<std::size_t, std::size_t> driveRows;  // y -> boxes
    std::set<std::size_t> driveHeights, ieHeights;
    for (const test::SvgBox& box : map.boxes) {
      if (box.type == "drive") {
        ++driveRows[box.y];
        driveHeights.insert(box.height);
      } else {
        ieHeights.insert(box.height);
      }
    }
    std::vector<std::size_t> counts;
    for (const auto& [y, count] : driveRows) counts.push_back(count);
    EXPECT_LE(counts.front() - counts.back(), 1u) << "rows of " << ::testing::PrintToString(counts);
    EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend())) << ::testing::PrintToString(counts);
    // One height for the boxes of a type: the drives' four lines, the empty import/export elements' one.
    ASSERT_EQ(driveHeights.size(), 1u);
    ASSERT_EQ(ieHeights.size(), 1u);
    EXPECT_LT(*ieHeights.begin() * 2, *driveHeights.begin());
  }
}

// A library whose first slots alternate between an exception and none.
LibraryStatus withExceptions(std::size_t exceptions) {
  LibraryStatus status;
  status.device = "sim";
  TypeStatus slots{ChangerSlot, {}};
  for (std::size_t i = 0; i < std::max<std::size_t>(2 * exceptions, 100); ++i) {
    const ULONG code = i % 2 == 0 && i < 2 * exceptions ? ERROR_SLOT_NOT_PRESENT : 0;
    const std::string tag = "TQ" + std::to_string(1000 + i);
    slots.records.push_back(record({ChangerSlot, static_cast<ULONG>(i), true, tag.c_str(), std::nullopt, code}));
  }
  status.types.push_back(std::move(slots));
  status.types.push_back(typeStatus(ChangerDrive, {{ChangerDrive, 0}}));
  return status;
}

TEST(SvgMap, ListsEveryExceptionBeforeTheGrids) {
  for (const std::size_t count : {1u, 25u, 1000u}) {
    SCOPED_TRACE(std::to_string(count) + " exceptions");
    const LibraryStatus status = withExceptions(count);
    const test::SvgMap map = test::readSvgMap(svgMap(status));
    EXPECT_EQ(map.faults, std::vector<std::string>{});
    // All of them, as the terminal lists the first ones: a picture cannot be asked for more.
    std::vector<std::string> expected = lines(exceptionList(status, std::numeric_limits<std::size_t>::max()).text);
    ASSERT_EQ(expected.size(), count + 1);
    EXPECT_EQ(expected.at(1).substr(0, 7), "slot:0 ");
    EXPECT_EQ(map.exceptions, expected);
    EXPECT_LT(map.exceptionsY, map.grids.at(0).y) << "the list comes before the grid";
    for (const test::SvgBox& box : map.boxes) EXPECT_LT(box.y, map.exceptionsY) << "after the drives";
    const double ratio = static_cast<double>(map.width) / static_cast<double>(map.height);
    EXPECT_GE(ratio, 0.5) << map.width << "x" << map.height;
    EXPECT_LE(ratio, 2.0) << map.width << "x" << map.height;
  }
  EXPECT_EQ(test::readSvgMap(svgMap(patternLibrary({3, 0, 0, 0}))).exceptions, std::vector<std::string>{});
}

TEST(SvgMap, TooltipsAndTextAreEscaped) {
  LibraryStatus status;
  status.device = "sim:/tmp/<lib>&\x1b caf\xC3\xA9.json";
  status.types.push_back(
      typeStatus(ChangerSlot, {{ChangerSlot, 0, true, "TQ0001"},
                               {ChangerSlot, 1},
                               {ChangerSlot, 2, true, "A&B<1>\"x"},
                               {ChangerSlot, 3, true, nullptr, std::nullopt, ERROR_LABEL_UNREADABLE}}));
  status.types.push_back(
      typeStatus(ChangerDrive, {{ChangerDrive, 0, true, "TQ0002", CHANGER_ELEMENT{ChangerSlot, 1}}}));
  const std::string svg = svgMap(status);
  // The document is UTF-8: the name's own characters stay, its control characters do not.
  const std::string title = "tqchanger map: sim:/tmp/&lt;lib&gt;&amp;\\x1b caf\xC3\xA9.json";
  for (const std::string& text : std::vector<std::string>{
           "<title>slot:0 TQ0001</title>", "<title>slot:1 empty</title>",
           "<title>slot:2 A&amp;B&lt;1&gt;&quot;x</title>", ">A&amp;B&lt;1&gt;&quot;x</text>",
           "<title>slot:3 full (label unreadable)</title>", "<title>drive:0 TQ0002 from slot:1</title>",
           "<title>" + title + "</title>"}) {
    EXPECT_NE(svg.find(text), std::string::npos) << text << "\n" << svg;
  }
  const test::SvgMap map = test::readSvgMap(svg);
  EXPECT_EQ(map.grids.at(0).cells.at(2).title, "slot:2 A&B<1>\"x");
  EXPECT_EQ(map.grids.at(0).cells.at(2).text, "A&B<1>\"x");
  EXPECT_EQ(map.texts.at(0), "tqchanger map: sim:/tmp/<lib>&\\x1b caf\xC3\xA9.json");
}

}  // namespace
}  // namespace tq::cli
