#include "cli/map.h"

#include <algorithm>
#include <sstream>

#include "cli/table.h"

namespace tq::cli {
namespace {

// Slots first: they are most of a library and what a person looks for.
constexpr ELEMENT_TYPE kMapTypes[] = {ChangerSlot, ChangerIEPort, ChangerDrive, ChangerTransport};

struct Glyph {
  CellState state;
  const char* ascii;
  const char* unicode;  // one column wide
  const char* sgr;      // the colour's SGR parameters
  const char* meaning;
};

constexpr Glyph kGlyphs[] = {
    {CellState::Full, "#", "\u2588", "32", "full"},
    {CellState::Empty, ".", "\u00B7", "2", "empty"},
    {CellState::Exception, "!", "!", "1;31", "exception"},
    {CellState::UnreadableLabel, "?", "?", "1;33", "unreadable label"},
};

bool has(ULONG flags, ULONG flag) { return (flags & flag) == flag; }

// The row of a table with one row per state.
template <typename Row, std::size_t N>
const Row& rowOf(const Row (&table)[N], CellState state) {
  return *std::find_if(std::begin(table), std::end(table), [&](const Row& row) { return row.state == state; });
}

std::string plural(std::uint32_t count, const char* singular) {
  return std::to_string(count) + " " + singular + (count == 1 ? "" : "s");
}

std::size_t largestType(const LibraryStatus& status) {
  std::size_t largest = 0;
  for (const TypeStatus& type : status.types) largest = std::max(largest, type.records.size());
  return largest;
}

std::size_t digits(std::size_t number) {
  std::size_t count = 1;
  for (; number >= 10; number /= 10) ++count;
  return count;
}

std::size_t rowsOf(std::size_t cells, std::size_t perRow) { return (cells + perRow - 1) / perRow; }

// ---- terminal ---------------------------------------------------------------
// Records are one per element in element order from 0 (status drops only the
// ones at the end a library left out), so a cell's position is its number.

// Every row: two spaces, its first element number right-aligned, two spaces, the cells.
struct TerminalGrid {
  std::size_t labelWidth;
  std::size_t groups;  // per row
  std::size_t margin() const { return labelWidth + 4; }
  std::size_t cellsPerRow() const { return groups * kMapGroup; }
};

TerminalGrid terminalGrid(const LibraryStatus& status, unsigned width) {
  const std::size_t largest = largestType(status);
  const std::size_t labelWidth = digits(largest == 0 ? 0 : largest - 1);
  const std::size_t margin = labelWidth + 4;
  // A group takes its cells and a space, except the last one on the row.
  const std::size_t room = width > margin ? width - margin + 1 : 0;
  return {labelWidth, std::max<std::size_t>(1, room / (kMapGroup + 1))};
}

std::string trimmed(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// The position within the row of every column: the first number of each group
// above it when the row has several groups, then the last digit of each cell.
std::string terminalRulers(const TerminalGrid& grid, std::size_t cells) {
  const std::size_t shown = std::min(cells, grid.cellsPerRow());
  std::string tens(grid.margin(), ' ');
  std::string units(grid.margin(), ' ');
  for (std::size_t first = 0; first < shown; first += kMapGroup) {
    const std::string number = std::to_string(first);
    tens += number + std::string(kMapGroup + 1 - std::min(number.size(), kMapGroup), ' ');
    units += std::string("0123456789").substr(0, std::min(kMapGroup, shown - first)) + ' ';
  }
  const std::string unitLine = trimmed(units) + '\n';
  return shown > kMapGroup ? trimmed(tens) + '\n' + unitLine : unitLine;
}

void terminalRow(std::string& out, const TerminalGrid& grid, const TypeStatus& type, std::size_t first,
                 const TerminalStyle& style) {
  const std::string label = std::to_string(first);
  out += "  " + std::string(grid.labelWidth - label.size(), ' ') + label + "  ";
  const std::size_t end = std::min(type.records.size(), first + grid.cellsPerRow());
  const Glyph* current = nullptr;
  for (std::size_t i = first; i < end; ++i) {
    if (i > first && (i - first) % kMapGroup == 0) out += ' ';
    const Glyph& glyph = rowOf(kGlyphs, cellState(type.records[i]));
    if (style.colour && &glyph != current) {
      out += std::string("\033[0;") + glyph.sgr + 'm';  // reset first: dim does not end by itself
      current = &glyph;
    }
    out += style.ascii ? glyph.ascii : glyph.unicode;
  }
  if (style.colour) out += "\033[0m";
  out += '\n';
}

std::string terminalLegend(const TerminalStyle& style) {
  std::string text = "legend:";
  for (const Glyph& glyph : kGlyphs) {
    const std::string mark = style.ascii ? glyph.ascii : glyph.unicode;
    text += "  " + (style.colour ? std::string("\033[0;") + glyph.sgr + 'm' + mark + "\033[0m" : mark) + ' ' +
            glyph.meaning;
  }
  return text + '\n';
}

// The elements a person loads and unloads by hand, with what is in them.
std::string terminalElementList(const LibraryStatus& status) {
  Table table;
  table.row({"ELEMENT", "STATE", "VOLUME TAG", "SOURCE", "NOTES"});
  for (const TypeStatus* type : mapOrder(status)) {
    if (type->type != ChangerDrive && type->type != ChangerIEPort) continue;
    for (const CHANGER_ELEMENT_STATUS_EX& record : type->records) {
      table.row({elementName(record.Element), has(record.Flags, ELEMENT_STATUS_FULL) ? "full" : "empty",
                 volumeTag(record), sourceName(record), notes(record)});
    }
  }
  return table.render();
}

// ---- SVG --------------------------------------------------------------------

constexpr std::size_t kPitch = kSvgCell + 2;  // cell and gap
constexpr std::size_t kGroupGap = 6;          // extra room between groups of ten
constexpr std::size_t kEdge = 16;
constexpr std::size_t kCharWidth = 7;  // a generous average advance of the 11-12 pixel text

std::string xmlText(const std::string& text) {
  std::string out;
  for (const char c : printable(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::size_t cellX(std::size_t left, std::size_t column) {
  return left + column * kPitch + (column / kMapGroup) * kGroupGap;
}

// The tooltip: element, volume tag (or full/empty), source and notes.
std::string cellTitle(const CHANGER_ELEMENT_STATUS_EX& record) {
  std::string text = elementName(record.Element);
  const std::string tag = volumeTag(record);
  text += tag.empty() ? (has(record.Flags, ELEMENT_STATUS_FULL) ? " full" : " empty") : " " + tag;
  const std::string source = sourceName(record);
  if (!source.empty()) text += " from " + source;
  const std::string more = notes(record);
  if (!more.empty()) text += " (" + more + ")";
  return text;
}

void svgText(std::ostringstream& out, std::size_t x, std::size_t y, const char* attributes, const std::string& text) {
  out << "<text x=\"" << x << "\" y=\"" << y << "\" " << attributes << '>' << xmlText(text) << "</text>\n";
}

void svgCell(std::ostringstream& out, std::size_t x, std::size_t y, CellState state, const std::string& title) {
  out << "<rect class=\"" << rowOf(kSvgColours, state).name << "\" x=\"" << x << "\" y=\"" << y << "\" width=\""
      << kSvgCell << "\" height=\"" << kSvgCell << '"';
  if (title.empty()) {
    out << "/>\n";
  } else {
    out << "><title>" << xmlText(title) << "</title></rect>\n";
  }
}

// Draws the legend at y and answers its width.
std::size_t svgLegend(std::ostringstream& out, std::size_t y) {
  std::size_t x = kEdge;
  for (const Glyph& glyph : kGlyphs) {
    svgCell(out, x, y, glyph.state, "");
    svgText(out, x + kSvgCell + 6, y + 10, "font-size=\"12\"", glyph.meaning);
    x += kSvgCell + 6 + std::string(glyph.meaning).size() * kCharWidth + 18;
  }
  return x;
}

// Draws one type's block from y and answers the y below it.
std::size_t svgBlock(std::ostringstream& out, const TypeStatus& type, std::size_t left, std::size_t y) {
  svgText(out, kEdge, y + 14, "font-size=\"14\" font-weight=\"bold\"",
          countOf(static_cast<std::uint32_t>(type.records.size()), *kindOf(type.type)));
  y += 24;
  const std::size_t shown = std::min(type.records.size(), kSvgCellsPerRow);
  for (std::size_t column = 0; column < shown; column += kMapGroup) {
    svgText(out, cellX(left, column), y + 9, "font-size=\"10\" fill=\"#57606a\"", std::to_string(column));
  }
  y += 14;
  for (std::size_t i = 0; i < type.records.size(); ++i) {
    const std::size_t column = i % kSvgCellsPerRow;
    const std::size_t top = y + (i / kSvgCellsPerRow) * kPitch;
    if (column == 0) {
      svgText(out, left - 6, top + 10, "font-size=\"10\" fill=\"#57606a\" text-anchor=\"end\"", std::to_string(i));
    }
    const CHANGER_ELEMENT_STATUS_EX& record = type.records[i];
    svgCell(out, cellX(left, column), top, cellState(record), cellTitle(record));
  }
  return y + rowsOf(type.records.size(), kSvgCellsPerRow) * kPitch + 16;
}

}  // namespace

CellState cellState(const CHANGER_ELEMENT_STATUS_EX& record) {
  if (has(record.Flags, ELEMENT_STATUS_EXCEPT)) {
    return record.ExceptionCode == ERROR_LABEL_UNREADABLE ? CellState::UnreadableLabel : CellState::Exception;
  }
  return has(record.Flags, ELEMENT_STATUS_FULL) ? CellState::Full : CellState::Empty;
}

std::vector<const TypeStatus*> mapOrder(const LibraryStatus& status) {
  std::vector<const TypeStatus*> order;
  for (ELEMENT_TYPE type : kMapTypes) {
    for (const TypeStatus& read : status.types) {
      if (read.type == type) order.push_back(&read);
    }
  }
  return order;
}

TypeTally tallyOf(const TypeStatus& type) {
  TypeTally tally{type.type, static_cast<std::uint32_t>(type.records.size())};
  for (const CHANGER_ELEMENT_STATUS_EX& record : type.records) {
    ++(has(record.Flags, ELEMENT_STATUS_FULL) ? tally.full : tally.empty);
    if (has(record.Flags, ELEMENT_STATUS_EXCEPT)) ++tally.exceptions;
    if (cellState(record) == CellState::UnreadableLabel) ++tally.unreadableLabels;
  }
  return tally;
}

std::string mapSummary(const LibraryStatus& status) {
  std::string text;
  std::uint32_t exceptions = 0;
  std::uint32_t labels = 0;
  for (const TypeStatus* type : mapOrder(status)) {
    const TypeTally tally = tallyOf(*type);
    text += std::string(kindOf(tally.type)->plural) + ": " + std::to_string(tally.full) + " full, " +
            std::to_string(tally.empty) + " empty; ";
    exceptions += tally.exceptions;
    labels += tally.unreadableLabels;
  }
  text += "exceptions: ";
  if (exceptions == 0) return text + "none";
  text += std::to_string(exceptions);
  return labels == 0 ? text : text + " (" + plural(labels, "unreadable label") + ")";
}

std::string terminalMap(const LibraryStatus& status, const TerminalStyle& style) {
  const TerminalGrid grid = terminalGrid(status, style.width);
  std::string out = printable(status.device) + ": library map\n" + terminalLegend(style);
  for (const TypeStatus* type : mapOrder(status)) {
    out += '\n' + countOf(static_cast<std::uint32_t>(type->records.size()), *kindOf(type->type)) + '\n';
    if (type->records.empty()) continue;
    out += terminalRulers(grid, type->records.size());
    for (std::size_t first = 0; first < type->records.size(); first += grid.cellsPerRow()) {
      terminalRow(out, grid, *type, first, style);
    }
  }
  return out + '\n' + terminalElementList(status) + '\n' + mapSummary(status) + '\n';
}

std::string svgMap(const LibraryStatus& status) {
  const std::size_t left = kEdge + digits(largestType(status)) * kCharWidth + 8;
  const std::string title = "tqchanger map: " + status.device;
  const std::string summary = mapSummary(status);

  std::ostringstream body;
  svgText(body, kEdge, 30, "font-size=\"18\" font-weight=\"bold\"", title);
  svgText(body, kEdge, 52, "font-size=\"12\"", summary);
  std::size_t width = svgLegend(body, 66);
  std::size_t y = 96;
  for (const TypeStatus* type : mapOrder(status)) y = svgBlock(body, *type, left, y);

  const std::size_t columns = std::min(largestType(status), kSvgCellsPerRow);
  width = std::max({width, cellX(left, columns) + kEdge, 2 * kEdge + summary.size() * kCharWidth});
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << y << "\" viewBox=\"0 0 "
      << width << ' ' << y << "\" font-family=\"sans-serif\">\n"
      << "<title>" << xmlText(title) << "</title>\n<style>\n";
  for (const SvgColour& colour : kSvgColours) out << "." << colour.name << " { fill: " << colour.rgb << "; }\n";
  out << "</style>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
      << body.str() << "</svg>\n";
  return out.str();
}

Json mapJson(const LibraryStatus& status, const std::optional<std::string>& svgFile) {
  Json document = successDocument("map");
  document["device"] = status.device;
  document["svg"] = svgFile ? Json(*svgFile) : Json(nullptr);
  Json types = Json::object();
  for (const TypeStatus* type : mapOrder(status)) {
    const TypeTally tally = tallyOf(*type);
    types[kindOf(tally.type)->name] = {{"elements", tally.elements},     {"full", tally.full},
                                       {"empty", tally.empty},           {"exceptions", tally.exceptions},
                                       {"unreadableLabels", tally.unreadableLabels}};
  }
  document["types"] = std::move(types);
  return document;
}

}  // namespace tq::cli
