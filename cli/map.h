// The library as a picture: one cell per element, a block per element type,
// for a terminal or as an SVG document. Pure functions of a LibraryStatus,
// testable without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/format.h"

namespace tq::cli {

// What a cell shows. An exception outranks the medium it may hold; a label the
// scanner could not read is told apart from other exceptions, because it is the
// one an operator fixes by hand.
enum class CellState { Full, Empty, Exception, UnreadableLabel };

CellState cellState(const CHANGER_ELEMENT_STATUS_EX& record);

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

// The types in the order the map shows them: slots, import/export elements,
// drives, transports; only the types the status holds.
std::vector<const TypeStatus*> mapOrder(const LibraryStatus& status);
TypeTally tallyOf(const TypeStatus& type);

// "slots: 20 full, 4 empty; ...; exceptions: 1 (1 unreadable label)"
std::string mapSummary(const LibraryStatus& status);

// Cells are grouped by ten, a space between groups, each row as many groups as
// the width holds (at least one).
inline constexpr std::size_t kMapGroup = 10;

struct TerminalStyle {
  unsigned width = 80;  // columns
  bool ascii = false;   // glyphs # . ! ? instead of block characters
  bool colour = false;  // SGR colour sequences
};

// Title and legend, one block per type with rulers above and the first element
// number of each row on its left, the drives and import/export elements with
// their volume tags and sources, and the summary line.
std::string terminalMap(const LibraryStatus& status, const TerminalStyle& style);

// Cell geometry of the SVG, in pixels: cells are squares on whole pixels with
// gaps between them, so that a renderer draws each in one flat colour.
inline constexpr std::size_t kSvgCell = 12;
inline constexpr std::size_t kSvgCellsPerRow = 50;

struct SvgColour {
  CellState state;
  const char* name;  // the CSS class of its cells
  const char* rgb;   // "#rrggbb"
};
// The fill of each state, also used by the legend. Blue and red rather than
// green and red, so that full and exception differ for most colour-blind eyes.
inline constexpr SvgColour kSvgColours[] = {
    {CellState::Full, "full", "#1f6feb"},
    {CellState::Empty, "empty", "#d0d7de"},
    {CellState::Exception, "exception", "#cf222e"},
    {CellState::UnreadableLabel, "label", "#bf8700"},
};

// A standalone SVG document: title, summary, legend, and the blocks; each cell
// carries its element name, volume tag and state as a tooltip.
std::string svgMap(const LibraryStatus& status);

// {"schema": 1, "command": "map", "ok": true, "device", "svg", "types": {...}}
Json mapJson(const LibraryStatus& status, const std::optional<std::string>& svgFile);

}  // namespace tq::cli
