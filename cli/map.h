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

// What a cell shows. An exception outranks an empty element; on a full one the
// cell shows both. A label the scanner could not read is told apart from other
// exceptions, because it is the one an operator fixes by hand. An element the
// robot cannot reach (inaccessible()) shows that, unless it has an exception.
enum class CellState { Full, Empty, Exception, FullException, UnreadableLabel, Inaccessible };

CellState cellState(const CHANGER_ELEMENT_STATUS_EX& record, bool accessReported);

// Per element type: media present (full) or not (empty), and the exceptions
// among them, of which the unreadable labels.
struct TypeTally {
  ELEMENT_TYPE type = AllElements;
  std::uint32_t elements = 0;
  std::uint32_t full = 0;
  std::uint32_t empty = 0;
  std::uint32_t exceptions = 0;
  std::uint32_t unreadableLabels = 0;
  std::uint32_t inaccessible = 0;
};

// The types in the order the terminal map shows them: slots, import/export
// elements, drives, transports; only the types the status holds.
std::vector<const TypeStatus*> mapOrder(const LibraryStatus& status);
TypeTally tallyOf(const TypeStatus& type, bool accessReported);

// "slots: 20 full, 4 empty; ...; exceptions: 1 (1 unreadable label)"
std::string mapSummary(const LibraryStatus& status);

// Cells are grouped by ten, a space between groups, each row as many groups as
// the width holds (at least one).
inline constexpr std::size_t kMapGroup = 10;

// Both forms list this many exceptions at most, then say how many more there are.
inline constexpr std::size_t kMapExceptions = 20;

struct TerminalStyle {
  unsigned width = 80;  // columns
  bool ascii = false;   // glyphs # . ! % ? instead of block characters
  bool colour = false;  // SGR colour sequences
};

// Title and legend, one block per type with rulers above and the first element
// number of each row on its left, the drives and import/export elements with
// their volume tags and sources, the exceptions with their reasons, and the
// summary wrapped at the width.
std::string terminalMap(const LibraryStatus& status, const TerminalStyle& style);

// Cell geometry of the SVG, in pixels: cells are squares on whole pixels with
// gaps between them, so that a renderer draws each in one flat colour.
inline constexpr std::size_t kSvgCell = 12;
// Up to this many cells in a block, each cell has a tooltip of its own; in a
// larger one each group of ten shares one, which keeps the picture of the
// largest library under 3 MB.
inline constexpr std::size_t kSvgCellTooltips = 30000;

struct SvgColour {
  CellState state;
  const char* name;  // the CSS class of its cells
  const char* id;    // the cell the picture's cells are copies of
  const char* rgb;   // "#rrggbb"
};
// The fill of each state, also used by the legend and the boxes' stripes; a
// full element with an exception is drawn as an exception. Blue and red rather
// than green and red, so that full and exception differ for most colour-blind eyes.
inline constexpr SvgColour kSvgColours[] = {
    {CellState::Full, "full", "f", "#1f6feb"},
    {CellState::Empty, "empty", "e", "#d0d7de"},
    {CellState::Exception, "exception", "x", "#cf222e"},
    {CellState::UnreadableLabel, "label", "l", "#bf8700"},
    {CellState::Inaccessible, "inaccessible", "i", "#8250df"},
};
// The text of the drive and import/export boxes: the volume tag, and the source
// and serial number, each in a colour nothing else in the picture has.
inline constexpr const char* kSvgTagText = "#0a3069";
inline constexpr const char* kSvgDetailText = "#424a53";

// A standalone SVG document: title, summary, legend; the drives and
// import/export elements as boxes; the slots and transports as grids whose
// cells carry their element and volume tag as a tooltip; the exceptions.
std::string svgMap(const LibraryStatus& status);

// The status document with "command": "map", then "svg" (the file written or
// null) and "types": {"slot": {"elements", "full", "empty", "exceptions",
// "unreadableLabels", "inaccessible"}, ...}.
void writeMapJson(JsonWriter& out, const LibraryStatus& status, const std::optional<std::string>& svgFile);

}  // namespace tq::cli
