// SPDX-License-Identifier: Apache-2.0
#include "cli/map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "cli/table.h"
#include "host/rows.h"
#include "host/status_names.h"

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

// Without colour every state still has a glyph of its own: a full element with
// an exception is the shaded block, not the full one.
constexpr Glyph kGlyphs[] = {
    {CellState::Full, "#", "\u2588", "32", "full"},
    {CellState::Empty, ".", "\u00B7", "2", "empty"},
    {CellState::Exception, "!", "!", "1;31", "exception"},
    {CellState::FullException, "%", "\u2593", "1;31", "full, exception"},
    {CellState::UnreadableLabel, "?", "?", "1;33", "unreadable label"},
    {CellState::Inaccessible, "x", "\u00D7", "35", "inaccessible"},
};

// The row of a table with one row per state (the picture's, per state it draws).
template <typename Row, std::size_t N>
const Row& rowOf(const Row (&table)[N], CellState state) {
  return *firstMatchingRow(table, [&](const Row& row) { return row.state == state; });
}

std::string plural(std::size_t count, const char* singular) {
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

// ---- both forms --------------------------------------------------------------

const char* stateOf(const CHANGER_ELEMENT_STATUS_EX& record) {
  return hasFlag(record.Flags, ELEMENT_STATUS_FULL) ? "full" : "empty";
}

// One clause per type, then the exceptions.
std::vector<std::string> summaryClauses(const LibraryStatus& status) {
  std::vector<std::string> clauses;
  std::uint32_t exceptions = 0;
  std::uint32_t labels = 0;
  std::uint32_t unreachable = 0;
  for (const TypeStatus* type : mapOrder(status)) {
    const TypeTally tally = tallyOf(*type, status.accessReported);
    clauses.push_back(std::string(kindOf(tally.type)->plural) + ": " + std::to_string(tally.full) + " full, " +
                      std::to_string(tally.empty) + " empty;");
    exceptions += tally.exceptions;
    labels += tally.unreadableLabels;
    unreachable += tally.inaccessible;
  }
  std::string last = "exceptions: ";
  if (exceptions == 0) {
    last += "none";
  } else {
    last += std::to_string(exceptions);
    if (labels != 0) last += " (" + plural(labels, "unreadable label") + ")";
  }
  if (unreachable != 0) {
    clauses.push_back(last + ";");
    last = "inaccessible: " + std::to_string(unreachable);
  }
  clauses.push_back(std::move(last));
  return clauses;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The pieces joined by spaces into lines of at most width characters, broken
// between pieces, or between the words of a piece too long for a line of its
// own. Only a word longer than the width is longer than its line.
std::vector<std::string> wrapped(const std::vector<std::string>& pieces, std::size_t width) {
  std::vector<std::string> lines(1);
  const auto add = [&lines, width](const std::string& text) {
    if (!lines.back().empty() && lines.back().size() + 1 + text.size() > width) lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += text;
  };
  for (const std::string& piece : pieces) {
    if (piece.size() <= width) {
      add(piece);
    } else {
      for (const std::string& word : wordsOf(piece)) add(word);
    }
  }
  return lines;
}

// The exception's code as status names it, in hex for one the platform does not define.
std::string exceptionCode(const ExceptionName& exception, const CHANGER_ELEMENT_STATUS_EX& record) {
  return *exception.name != '\0' ? exception.name : statusHex(static_cast<NTSTATUS>(record.ExceptionCode));
}

struct ExceptionList {
  std::size_t count = 0;  // all of them
  std::string text;       // a table of the first kMapExceptions, then how many more; empty without any
};

// Element, state, volume tag, the exception's code and the reason in words, as status gives them.
ExceptionList exceptionList(const LibraryStatus& status) {
  ExceptionList list;
  Table table;
  table.row({"ELEMENT", "STATE", "VOLUME TAG", "EXCEPTION", "REASON"});
  for (const TypeStatus* type : mapOrder(status)) {
    for (const CHANGER_ELEMENT_STATUS_EX& record : type->records) {
      const ExceptionName* exception = exceptionOf(record);
      if (exception == nullptr || ++list.count > kMapExceptions) continue;
      table.row({elementName(record.Element), stateOf(record), volumeTag(record), exceptionCode(*exception, record),
                 exception->sentence});
    }
  }
  if (list.count == 0) return list;
  list.text = table.render();
  if (list.count > kMapExceptions) {
    list.text += "and " + std::to_string(list.count - kMapExceptions) + " more: tqchanger status lists them all\n";
  }
  return list;
}

// The tooltip: element, volume tag (or full/empty), source and notes.
std::string cellTitle(const CHANGER_ELEMENT_STATUS_EX& record, bool accessReported) {
  std::string text = elementName(record.Element);
  const std::string tag = volumeTag(record);
  text += " " + (tag.empty() ? std::string(stateOf(record)) : tag);
  const std::string source = sourceName(record);
  if (!source.empty()) text += " from " + source;
  const std::string more = notes(record, accessReported);
  if (!more.empty()) text += " (" + more + ")";
  return text;
}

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
                 const TerminalStyle& style, bool accessReported) {
  const std::string label = std::to_string(first);
  out += "  " + std::string(grid.labelWidth - label.size(), ' ') + label + "  ";
  const std::size_t end = std::min(type.records.size(), first + grid.cellsPerRow());
  const Glyph* current = nullptr;
  for (std::size_t i = first; i < end; ++i) {
    if (i > first && (i - first) % kMapGroup == 0) out += ' ';
    const Glyph& glyph = rowOf(kGlyphs, cellState(type.records[i], accessReported));
    if (style.colour && &glyph != current) {
      out += std::string("\033[0;") + glyph.sgr + 'm';  // reset first: dim does not end by itself
      current = &glyph;
    }
    out += style.ascii ? glyph.ascii : glyph.unicode;
  }
  if (style.colour) out += "\033[0m";
  out += '\n';
}

// Whether some cell of the map shows the state: the legend names the
// inaccessible one only for a map that has it.
bool shows(const LibraryStatus& status, CellState state) {
  for (const TypeStatus* type : mapOrder(status)) {
    for (const CHANGER_ELEMENT_STATUS_EX& record : type->records) {
      if (cellState(record, status.accessReported) == state) return true;
    }
  }
  return false;
}

bool inLegend(CellState state, bool inaccessibleShown) {
  return state != CellState::Inaccessible || inaccessibleShown;
}

std::string terminalLegend(const TerminalStyle& style, bool inaccessibleShown) {
  std::string text = "legend:";
  for (const Glyph& glyph : kGlyphs) {
    if (!inLegend(glyph.state, inaccessibleShown)) continue;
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
      table.row({elementName(record.Element), stateOf(record), volumeTag(record), sourceName(record),
                 notes(record, status.accessReported)});
    }
  }
  return table.render();
}

// ---- SVG --------------------------------------------------------------------

constexpr std::size_t kPitch = kSvgCell + 2;  // cell and gap
constexpr std::size_t kGroupGap = 6;          // extra room between groups of ten
constexpr std::size_t kEdge = 16;
constexpr std::size_t kLine = 16;  // a line of 12-pixel text

// The fonts: every text is monospace, so that its width is known before a
// renderer lays it out.
struct Font {
  std::size_t size;
  bool bold = false;
  const char* fill = nullptr;  // black when null
  std::string attributes() const {
    std::string text = "font-size=\"" + std::to_string(size) + '"';
    if (bold) text += " font-weight=\"bold\"";
    if (fill != nullptr) text += std::string(" fill=\"") + fill + '"';
    return text;
  }
  // 0.6 em a character in the common monospace fonts, and a little more to be safe.
  std::size_t width(std::size_t characters) const { return (characters * size * 62 + 99) / 100; }
  std::size_t characters(std::size_t width) const { return width * 100 / (size * 62); }
};

constexpr const char* kGrey = "#57606a";
constexpr Font kTitleFont{18, true};
constexpr Font kHeadingFont{14, true};
constexpr Font kTextFont{12};
constexpr Font kHoverFont{12, false, kGrey};
constexpr Font kRulerFont{10, false, kGrey};
constexpr Font kTagFont{15, true, kSvgTagText};
constexpr Font kDetailFont{12, false, kSvgDetailText};

constexpr std::size_t kHeadingRoom = 24;  // a heading and the room below it
constexpr std::size_t kRulerRoom = 14;
constexpr std::size_t kBlockGap = 16;  // below every part

// A box: the state's stripe on its left, then four lines of text.
constexpr std::size_t kStripe = 4;
constexpr std::size_t kBoxText = kStripe + 12;  // where its text starts
constexpr std::size_t kBoxHeight = 86;
constexpr std::size_t kBoxGap = 10;
constexpr const char* kBoxColour = "#f6f8fa";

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

void svgText(std::ostringstream& out, std::size_t x, std::size_t y, const Font& font, const std::string& text,
             const char* more = "") {
  out << "<text x=\"" << x << "\" y=\"" << y << "\" " << font.attributes() << more << '>' << xmlText(text)
      << "</text>\n";
}

// The picture draws a full element with an exception as an exception: its
// tooltip and the list of exceptions say that it is full.
const SvgColour& svgColourOf(CellState state) {
  return rowOf(kSvgColours, state == CellState::FullException ? CellState::Exception : state);
}

// The text of a drive's or import/export element's box, line by line.
struct BoxText {
  std::string element, state, tag, source, serial;
};

BoxText boxText(const CHANGER_ELEMENT_STATUS_EX& record, bool accessReported) {
  BoxText box{elementName(record.Element), stateOf(record), volumeTag(record), sourceName(record),
              serialNumber(record)};
  if (const ExceptionName* exception = exceptionOf(record)) box.state += std::string(", ") + exception->sentence;
  if (inaccessible(record, accessReported)) box.state += ", inaccessible";
  if (!box.source.empty()) box.source = "from " + box.source;
  if (!box.serial.empty()) box.serial = "serial " + box.serial;
  return box;
}

std::size_t boxWidth(const BoxText& box) {
  return 2 * kBoxText +
         std::max({kTextFont.width(box.element.size() + 1 + box.state.size()), kTagFont.width(box.tag.size()),
                   kDetailFont.width(box.source.size()), kDetailFont.width(box.serial.size())});
}

// What the picture is made of, gathered once: the layout is tried at several widths.
struct SvgParts {
  std::string title;
  std::vector<std::string> summary;             // clauses
  std::vector<const TypeStatus*> boxes, grids;  // drives and import/export elements; slots and transports
  std::size_t boxWidth = 0;                     // of every box
  std::size_t left = 0;                         // of the grids' cells, after the row numbers
  std::size_t largestGrid = 0;                  // cells
  ExceptionList exceptions;
  std::string hover;
  std::size_t narrowest = 0;  // the width the title, legend, a box and the exceptions need
  bool accessReported = false;
  bool inaccessibleShown = false;  // some cell or box is inaccessible: the legend names it
};

// The x of a column's cell in a grid: groups of ten with a gap between them.
std::size_t cellX(std::size_t left, std::size_t column) {
  return left + column * kPitch + (column / kMapGroup) * kGroupGap;
}

std::size_t gridHeight(std::size_t cells, std::size_t columns) {
  return kHeadingRoom + (cells == 0 ? 0 : kRulerRoom + rowsOf(cells, columns) * kPitch) + kBlockGap;
}

std::size_t pictureWidth(const SvgParts& parts, std::size_t columns) {
  return std::max(parts.narrowest, cellX(parts.left, std::min(columns, parts.largestGrid)) + kEdge);
}

// Draws the legend at y and answers its right end.
std::size_t svgLegend(std::ostringstream& out, std::size_t y, bool inaccessibleShown) {
  std::size_t x = kEdge;
  for (const SvgColour& colour : kSvgColours) {
    if (!inLegend(colour.state, inaccessibleShown)) continue;
    out << "<use href=\"#" << colour.id << "\" x=\"" << x << "\" y=\"" << y << "\"/>\n";
    const std::string meaning = rowOf(kGlyphs, colour.state).meaning;
    svgText(out, x + kSvgCell + 6, y + 10, kTextFont, meaning);
    x += kSvgCell + 6 + kTextFont.width(meaning.size()) + 18;
  }
  return x;
}

// Title, summary, legend and the line about tooltips; answers the y below them.
std::size_t svgHeader(std::ostringstream& out, const SvgParts& parts, std::size_t width) {
  std::size_t y = kEdge + kTitleFont.size;
  svgText(out, kEdge, y, kTitleFont, parts.title);
  y += kLine + 6;
  for (const std::string& line : wrapped(parts.summary, kTextFont.characters(width - 2 * kEdge))) {
    svgText(out, kEdge, y, kTextFont, line);
    y += kLine;
  }
  svgLegend(out, y - 4, parts.inaccessibleShown);
  y += kSvgCell + kLine;
  svgText(out, kEdge, y, kHoverFont, parts.hover);
  return y + kBlockGap;
}

// A box at the origin: background, the stripe of its state, the element and
// its state, then volume tag, source and serial number where it has them.
void svgBox(std::ostringstream& out, const CHANGER_ELEMENT_STATUS_EX& record, std::size_t width, bool accessReported) {
  const BoxText text = boxText(record, accessReported);
  out << "<title>" << xmlText(cellTitle(record, accessReported)) << "</title>\n"
      << "<rect width=\"" << width << "\" height=\"" << kBoxHeight << "\" fill=\"" << kBoxColour << "\"/>\n"
      << "<rect class=\"" << svgColourOf(cellState(record, accessReported)).name << "\" width=\"" << kStripe
      << "\" height=\""
      << kBoxHeight << "\"/>\n"
      << "<text x=\"" << kBoxText << "\" y=\"20\" " << kTextFont.attributes() << "><tspan font-weight=\"bold\">"
      << xmlText(text.element) << "</tspan> " << xmlText(text.state) << "</text>\n";
  if (!text.tag.empty()) svgText(out, kBoxText, 44, kTagFont, text.tag);
  if (!text.source.empty()) svgText(out, kBoxText, 63, kDetailFont, text.source);
  if (!text.serial.empty()) svgText(out, kBoxText, 79, kDetailFont, text.serial);
}

// The drives, then the import/export elements, in rows of boxes as wide as the
// picture; answers the y below them.
std::size_t svgBoxes(std::ostringstream& out, const SvgParts& parts, std::size_t width, std::size_t y) {
  const std::size_t perRow = std::max<std::size_t>(1, (width - 2 * kEdge + kBoxGap) / (parts.boxWidth + kBoxGap));
  for (const TypeStatus* type : parts.boxes) {
    svgText(out, kEdge, y + kHeadingFont.size, kHeadingFont,
            countOf(static_cast<std::uint32_t>(type->records.size()), *kindOf(type->type)));
    y += kHeadingRoom;
    for (std::size_t i = 0; i < type->records.size(); ++i) {
      out << "<g class=\"box\" transform=\"translate(" << kEdge + (i % perRow) * (parts.boxWidth + kBoxGap) << ' '
          << y + (i / perRow) * (kBoxHeight + kBoxGap) << ")\">\n";
      svgBox(out, type->records[i], parts.boxWidth, parts.accessReported);
      out << "</g>\n";
    }
    y += rowsOf(type->records.size(), perRow) * (kBoxHeight + kBoxGap) - kBoxGap + kBlockGap;
  }
  return y;
}

// The tooltip a group of ten shares: "slot:40 to slot:49: TQ0041, empty, ...".
std::string groupTitle(const TypeStatus& type, std::size_t first, std::size_t count, bool accessReported) {
  std::string text =
      elementName(type.records[first].Element) + " to " + elementName(type.records[first + count - 1].Element) + ":";
  for (std::size_t i = first; i < first + count; ++i) {
    const std::string cell = cellTitle(type.records[i], accessReported);
    text += (i == first ? " " : ", ") + cell.substr(cell.find(' ') + 1);  // less the element's name
  }
  return text;
}

// A group of ten cells at the origin; each cell is a copy of its state's
// cell, with a tooltip of its own or one for the whole group.
void svgGroup(std::ostringstream& out, const TypeStatus& type, std::size_t first, std::size_t count, bool shared,
              bool accessReported) {
  if (shared) out << "<title>" << xmlText(groupTitle(type, first, count, accessReported)) << "</title>\n";
  for (std::size_t i = 0; i < count; ++i) {
    const CHANGER_ELEMENT_STATUS_EX& record = type.records[first + i];
    out << "<use href=\"#" << svgColourOf(cellState(record, accessReported)).id << "\" x=\"" << i * kPitch << '"';
    if (shared) {
      out << "/>\n";
    } else {
      out << "><title>" << xmlText(cellTitle(record, accessReported)) << "</title></use>\n";
    }
  }
}

// One type's block from y: its heading, the ruler with the first column of
// each group, the first element number of each row, and the cells in groups
// of ten; answers the y below it.
std::size_t svgGrid(std::ostringstream& out, const SvgParts& parts, const TypeStatus& type, std::size_t columns,
                    std::size_t y) {
  const std::size_t cells = type.records.size();
  const std::size_t end = y + gridHeight(cells, columns);
  svgText(out, kEdge, y + kHeadingFont.size, kHeadingFont,
          countOf(static_cast<std::uint32_t>(cells), *kindOf(type.type)));
  y += kHeadingRoom;
  for (std::size_t column = 0; column < std::min(cells, columns); column += kMapGroup) {
    svgText(out, cellX(parts.left, column), y + 9, kRulerFont, std::to_string(column));
  }
  y += kRulerRoom;
  const bool shared = cells > kSvgCellTooltips;
  for (std::size_t first = 0; first < cells; first += columns) {
    const std::size_t top = y + (first / columns) * kPitch;
    svgText(out, parts.left - 6, top + 10, kRulerFont, std::to_string(first), " text-anchor=\"end\"");
    for (std::size_t group = first; group < std::min(cells, first + columns); group += kMapGroup) {
      out << "<g transform=\"translate(" << cellX(parts.left, group - first) << ' ' << top << ")\">\n";
      svgGroup(out, type, group, std::min(kMapGroup, cells - group), shared, parts.accessReported);
      out << "</g>\n";
    }
  }
  return end;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The exceptions as the terminal lists them, in its columns; answers the y below them.
std::size_t svgExceptions(std::ostringstream& out, const SvgParts& parts, std::size_t y) {
  if (parts.exceptions.count == 0) return y;
  svgText(out, kEdge, y + kHeadingFont.size, kHeadingFont, plural(parts.exceptions.count, "exception"));
  y += kHeadingRoom;
  const std::vector<std::string> lines = linesOf(parts.exceptions.text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The columns are made of spaces, which a renderer would otherwise collapse.
    svgText(out, kEdge, y + kTextFont.size, kTextFont, lines[i],
            i == 0 ? " font-weight=\"bold\" xml:space=\"preserve\"" : " xml:space=\"preserve\"");
    y += kLine;
  }
  return y + kBlockGap;
}

std::string hoverLine(const std::vector<const TypeStatus*>& grids) {
  const bool shared = std::any_of(grids.begin(), grids.end(),
                                  [](const TypeStatus* type) { return type->records.size() > kSvgCellTooltips; });
  return shared ? "Hover over a box for its element and volume tag, over a cell for those of its group of ten."
                : "Hover over a cell or a box for its element and volume tag.";
}

SvgParts svgParts(const LibraryStatus& status) {
  SvgParts parts;
  parts.accessReported = status.accessReported;
  parts.inaccessibleShown = shows(status, CellState::Inaccessible);
  parts.title = "tqchanger map: " + status.device;
  parts.summary = summaryClauses(status);
  for (const ELEMENT_TYPE type : {ChangerDrive, ChangerIEPort}) {
    const TypeStatus* read = typeIn(status, type);
    if (read == nullptr || read->records.empty()) continue;
    parts.boxes.push_back(read);
    for (const CHANGER_ELEMENT_STATUS_EX& record : read->records) {
      parts.boxWidth = std::max(parts.boxWidth, boxWidth(boxText(record, status.accessReported)));
    }
  }
  for (const ELEMENT_TYPE type : {ChangerSlot, ChangerTransport}) {
    if (const TypeStatus* read = typeIn(status, type)) {
      parts.grids.push_back(read);
      parts.largestGrid = std::max(parts.largestGrid, read->records.size());
    }
  }
  parts.left = kEdge + kRulerFont.width(digits(parts.largestGrid)) + 6;
  parts.exceptions = exceptionList(status);
  parts.hover = hoverLine(parts.grids);

  std::size_t widest =
      std::max({kTitleFont.width(parts.title.size()), kHoverFont.width(parts.hover.size()), parts.boxWidth});
  for (const std::string& line : linesOf(parts.exceptions.text)) {
    widest = std::max(widest, kTextFont.width(line.size()));
  }
  std::ostringstream scratch;
  parts.narrowest = std::max(svgLegend(scratch, 0, parts.inaccessibleShown), kEdge + widest) + kEdge;
  return parts;
}

// The parts above and below the grids are drawn into a stream that is thrown
// away: a few dozen elements, whatever the size of the library.
std::size_t pictureHeight(const SvgParts& parts, std::size_t columns, std::size_t width) {
  std::ostringstream scratch;
  std::size_t y = svgBoxes(scratch, parts, width, svgHeader(scratch, parts, width));
  for (const TypeStatus* type : parts.grids) y += gridHeight(type->records.size(), columns);
  return svgExceptions(scratch, parts, y) + kEdge;
}

// Cells per row: the number of groups of ten that makes the picture closest to
// as wide as tall. More columns make it wider and no taller, so the search
// ends at the first that is at least as wide as tall.
std::size_t svgColumns(const SvgParts& parts) {
  std::size_t best = kMapGroup;
  double bestRatio = std::numeric_limits<double>::max();
  for (std::size_t columns = kMapGroup; columns < parts.largestGrid + kMapGroup; columns += kMapGroup) {
    const std::size_t width = pictureWidth(parts, columns);
    const std::size_t height = pictureHeight(parts, columns, width);
    const double ratio = std::abs(std::log(static_cast<double>(width) / static_cast<double>(height)));
    if (ratio < bestRatio) {
      best = columns;
      bestRatio = ratio;
    }
    if (width >= height) break;
  }
  return best;
}

}  // namespace

CellState cellState(const CHANGER_ELEMENT_STATUS_EX& record, bool accessReported) {
  const bool full = hasFlag(record.Flags, ELEMENT_STATUS_FULL);
  if (hasFlag(record.Flags, ELEMENT_STATUS_EXCEPT)) {
    if (record.ExceptionCode == ERROR_LABEL_UNREADABLE) return CellState::UnreadableLabel;
    return full ? CellState::FullException : CellState::Exception;
  }
  if (inaccessible(record, accessReported)) return CellState::Inaccessible;
  return full ? CellState::Full : CellState::Empty;
}

std::vector<const TypeStatus*> mapOrder(const LibraryStatus& status) {
  std::vector<const TypeStatus*> order;
  for (ELEMENT_TYPE type : kMapTypes) {
    if (const TypeStatus* read = typeIn(status, type)) order.push_back(read);
  }
  return order;
}

TypeTally tallyOf(const TypeStatus& type, bool accessReported) {
  TypeTally tally{type.type, static_cast<std::uint32_t>(type.records.size())};
  for (const CHANGER_ELEMENT_STATUS_EX& record : type.records) {
    ++(hasFlag(record.Flags, ELEMENT_STATUS_FULL) ? tally.full : tally.empty);
    if (hasFlag(record.Flags, ELEMENT_STATUS_EXCEPT)) ++tally.exceptions;
    if (cellState(record, accessReported) == CellState::UnreadableLabel) ++tally.unreadableLabels;
    if (inaccessible(record, accessReported)) ++tally.inaccessible;
  }
  return tally;
}

std::string mapSummary(const LibraryStatus& status) {
  std::string text;
  for (const std::string& clause : summaryClauses(status)) text += (text.empty() ? "" : " ") + clause;
  return text;
}

std::string terminalMap(const LibraryStatus& status, const TerminalStyle& style) {
  const TerminalGrid grid = terminalGrid(status, style.width);
  std::string out = printable(status.device) + ": library map\n" +
                    terminalLegend(style, shows(status, CellState::Inaccessible));
  for (const TypeStatus* type : mapOrder(status)) {
    out += '\n' + countOf(static_cast<std::uint32_t>(type->records.size()), *kindOf(type->type)) + '\n';
    if (type->records.empty()) continue;
    out += terminalRulers(grid, type->records.size());
    for (std::size_t first = 0; first < type->records.size(); first += grid.cellsPerRow()) {
      terminalRow(out, grid, *type, first, style, status.accessReported);
    }
  }
  out += '\n' + terminalElementList(status);
  if (const ExceptionList exceptions = exceptionList(status); exceptions.count != 0) out += '\n' + exceptions.text;
  out += '\n';
  for (const std::string& line : wrapped(summaryClauses(status), style.width)) out += line + '\n';
  return out;
}

std::string svgMap(const LibraryStatus& status) {
  const SvgParts parts = svgParts(status);
  const std::size_t columns = svgColumns(parts);
  const std::size_t width = pictureWidth(parts, columns);

  std::ostringstream body;
  std::size_t y = svgBoxes(body, parts, width, svgHeader(body, parts, width));
  for (const TypeStatus* type : parts.grids) y = svgGrid(body, parts, *type, columns, y);
  y = svgExceptions(body, parts, y) + kEdge;

  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << y << "\" viewBox=\"0 0 "
      << width << ' ' << y << "\" font-family=\"monospace\" font-size=\"12\">\n"
      << "<title>" << xmlText(parts.title) << "</title>\n<style>\n";
  for (const SvgColour& colour : kSvgColours) out << "." << colour.name << " { fill: " << colour.rgb << "; }\n";
  out << "</style>\n<defs>\n";
  for (const SvgColour& colour : kSvgColours) {
    out << "<rect id=\"" << colour.id << "\" class=\"" << colour.name << "\" width=\"" << kSvgCell << "\" height=\""
        << kSvgCell << "\"/>\n";
  }
  out << "</defs>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
      << body.str() << "</svg>\n";
  return out.str();
}

void writeMapJson(JsonWriter& out, const LibraryStatus& status, const std::optional<std::string>& svgFile) {
  out.beginObject();
  out.members(successDocument("map"));
  writeStatusMembers(out, status);
  out.key("svg");
  svgFile ? out.string(*svgFile) : out.null();
  Json types = Json::object();
  for (const TypeStatus* type : mapOrder(status)) {
    const TypeTally tally = tallyOf(*type, status.accessReported);
    types[kindOf(tally.type)->name] = {{"elements", tally.elements},     {"full", tally.full},
                                       {"empty", tally.empty},           {"exceptions", tally.exceptions},
                                       {"unreadableLabels", tally.unreadableLabels},
                                       {"inaccessible", tally.inaccessible}};
  }
  out.key("types");
  out.json(types);
  out.endObject();
  out.finish();
}

}  // namespace tq::cli
