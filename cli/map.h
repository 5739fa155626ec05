// SPDX-License-Identifier: Apache-2.0
// The library as a picture, for a terminal or as an SVG document: one cell
// per element in a block per element type (the SVG draws the drives and
// import/export elements as boxes), then the exceptions and their reasons.
// Pure functions of a LibraryStatus, testable without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/format.h"

namespace tq::cli {

// What a cell shows. An exception outranks everything else; on a full element
// the cell shows both. A label the scanner could not read is told apart from
// other exceptions, because it is the one an operator fixes by hand. An element
// the robot cannot reach (ACCESS clear) is shown as such, whatever it holds.
enum class CellState { Full, Empty, Exception, FullException, UnreadableLabel, Inaccessible };

// How each state is drawn, the same in the terminal and in the SVG: the cell's
// colour, its glyph on the terminal and the mark the SVG draws in the cell,
// in the colour of its ink. The colours stay apart for eyes without red, green
// or blue cones too (simulated in the tests) and are those of the terminal's
// 256-colour palette, so that a terminal shows the very colours of the picture.
struct StateStyle {
  CellState state;
  const char* meaning;  // the legend's words
  const char* ascii;    // the terminal's glyphs: ASCII, and one column of UTF-8
  const char* unicode;
  const char* name;  // the CSS class of its cells
  const char* id;    // the cell the picture's cells are copies of
  const char* rgb;   // "#rrggbb"
  std::uint8_t xterm;  // the same colour among the terminal's 256
  const char* ink;     // the colour of its mark and text, black or white: whichever stands out more
  std::uint8_t xtermInk;
  // The two block glyphs draw the cell's colour on the ink; the others the ink on the colour.
  bool glyphInColour;
  const char* mark;  // the SVG's mark in a 12-pixel cell, a path; empty for none
};

inline constexpr StateStyle kStateStyles[] = {
    {.state = CellState::Full, .meaning = "full", .ascii = "#", .unicode = "\u2588", .name = "full", .id = "f",
     .rgb = "#5f87ff", .xterm = 69, .ink = "#000000", .xtermInk = 16, .glyphInColour = true, .mark = ""},
    {.state = CellState::Empty, .meaning = "empty", .ascii = ".", .unicode = "\u00B7", .name = "empty", .id = "e",
     .rgb = "#e4e4e4", .xterm = 254, .ink = "#000000", .xtermInk = 16, .glyphInColour = false,
     .mark = "M5 5h2v2h-2z"},
    {.state = CellState::Exception, .meaning = "exception", .ascii = "!", .unicode = "!", .name = "exception",
     .id = "x", .rgb = "#af0000", .xterm = 124, .ink = "#ffffff", .xtermInk = 231, .glyphInColour = false,
     .mark = "M5 2h2v5h-2zM5 8h2v2h-2z"},
    // The dark shade: the cell's colour with a dot of the ink every third pixel.
    {.state = CellState::FullException, .meaning = "full, exception", .ascii = "%", .unicode = "\u2593",
     .name = "full-exception", .id = "y", .rgb = "#5f0087", .xterm = 54, .ink = "#ffffff", .xtermInk = 231,
     .glyphInColour = true,
     .mark = "M1 1h1v1h-1zM4 1h1v1h-1zM7 1h1v1h-1zM10 1h1v1h-1zM1 4h1v1h-1zM4 4h1v1h-1zM7 4h1v1h-1zM10 4h1v1h-1z"
             "M1 7h1v1h-1zM4 7h1v1h-1zM7 7h1v1h-1zM10 7h1v1h-1zM1 10h1v1h-1zM4 10h1v1h-1zM7 10h1v1h-1zM10 10h1v1h-1z"},
    {.state = CellState::UnreadableLabel, .meaning = "unreadable label", .ascii = "?", .unicode = "?",
     .name = "label", .id = "l", .rgb = "#ffaf00", .xterm = 214, .ink = "#000000", .xtermInk = 16,
     .glyphInColour = false, .mark = "M3 2h6v2h-6zM7 4h2v1h-2zM5 5h4v1h-4zM5 6h2v1h-2zM5 8h2v2h-2z"},
    {.state = CellState::Inaccessible, .meaning = "inaccessible", .ascii = "x", .unicode = "\u00D7",
     .name = "inaccessible", .id = "n", .rgb = "#121212", .xterm = 233, .ink = "#ffffff", .xtermInk = 231,
     .glyphInColour = false, .mark = "M2 3l1-1 7 7-1 1zM9 2l1 1-7 7-1-1z"},
};

const StateStyle& styleOf(CellState state);

// The state of each cell of one library's map. An element the library clears
// ACCESS of is inaccessible only where the library reports the bit at all:
// some (tgtd's emulated changer) clear it on every element, and a map of
// nothing but inaccessible elements would hide what they hold.
class CellStates {
 public:
  explicit CellStates(const LibraryStatus& status);
  CellState of(const CHANGER_ELEMENT_STATUS_EX& record) const;

 private:
  bool accessReported_ = false;
};

// Per element type: media present (full) or not (empty), and the exceptions
// among them, of which the unreadable labels.
struct TypeTally {
  ELEMENT_TYPE type = AllElements;
  std::uint32_t elements = 0;
  std::uint32_t full = 0;
  std::uint32_t empty = 0;
  std::uint32_t exceptions = 0;
  std::uint32_t unreadableLabels = 0;
};

// The types in the order the terminal map shows them: slots, import/export
// elements, drives, transports; only the types the status holds.
std::vector<const TypeStatus*> mapOrder(const LibraryStatus& status);
TypeTally tallyOf(const TypeStatus& type);

// "slots: 20 full, 4 empty; ...; exceptions: 1 (1 unreadable label)"
std::string mapSummary(const LibraryStatus& status);

// Cells are grouped by ten, a space between groups, each row as many groups as
// the width holds (at least one).
inline constexpr std::size_t kMapGroup = 10;

// The terminal lists this many exceptions at most, then says how many more
// there are and that status lists them all; the SVG, which cannot be asked
// again, lists every one.
inline constexpr std::size_t kMapExceptions = 20;

struct TerminalStyle {
  unsigned width = 80;  // columns
  bool ascii = false;   // glyphs # . ! % ? x instead of block characters
  bool colour = false;  // SGR colour sequences
};

// Title and legend, one block per type with rulers above and the first element
// number of each row on its left, the drives and import/export elements with
// their volume tags and sources, the exceptions with their reasons, and the
// summary wrapped at the width.
std::string terminalMap(const LibraryStatus& status, const TerminalStyle& style);

// Cell geometry of the SVG, in pixels: cells are on whole pixels with gaps
// between them, so that a renderer draws each in flat colours. Small cells are
// squares with their state's mark; where a library has few enough cells, each
// is wide enough for its volume tag too (kSvgTextCells).
inline constexpr std::size_t kSvgCell = 12;
// Up to this many cells in a grid, the grids are a library view: each cell
// shows the volume tag of its medium beside its mark, readable on paper and
// found by a search of the page. A larger library gets small cells.
inline constexpr std::size_t kSvgTextCells = 5000;
// Up to this many cells in a block, each cell has a tooltip of its own; in a
// larger one each group of ten shares one, which keeps the picture of the
// largest library under 3 MB.
inline constexpr std::size_t kSvgCellTooltips = 30000;

// The text of the drive and import/export boxes: the volume tag, and the source
// and serial number, each in a colour nothing else in the picture has.
inline constexpr const char* kSvgTagText = "#0a3069";
inline constexpr const char* kSvgDetailText = "#424a53";

// A standalone SVG document: title, summary, legend; the drives and
// import/export elements as boxes; every exception; the slots and transports
// as grids whose cells carry their element and volume tag as a tooltip.
std::string svgMap(const LibraryStatus& status);

// The status document with "command": "map", then "svg" (the file written or
// null) and "types": {"slot": {"elements", "full", "empty", "exceptions",
// "unreadableLabels"}, ...}.
void writeMapJson(JsonWriter& out, const LibraryStatus& status, const std::optional<std::string>& svgFile);

// ---- shared by the terminal map and the SVG (map.cpp, map_svg.cpp) ----------

// "3 exceptions", "1 unreadable label".
std::string counted(std::size_t count, const char* singular);
std::size_t decimalDigits(std::size_t number);
// The summary, one clause per type and one for the exceptions.
std::vector<std::string> summaryClauses(const LibraryStatus& status);
// The pieces joined by spaces into lines of at most width characters, broken
// between pieces, or between the words of a piece too long for a line of its own.
std::vector<std::string> wrapped(const std::vector<std::string>& pieces, std::size_t width);
std::vector<std::string> linesOf(const std::string& text);
// "full" or "empty".
const char* stateWord(const CHANGER_ELEMENT_STATUS_EX& record);
// The tooltip: element, volume tag (or full/empty), source and notes.
std::string cellTitle(const CHANGER_ELEMENT_STATUS_EX& record);

struct ExceptionList {
  std::size_t count = 0;  // all of them
  std::string text;       // a table of the first `limit`, then how many more; empty without any
};
// Element, state, volume tag, the exception's code and the reason in words, as status gives them.
ExceptionList exceptionList(const LibraryStatus& status, std::size_t limit);

}  // namespace tq::cli
