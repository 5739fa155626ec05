// SPDX-License-Identifier: Apache-2.0
// The library map as a standalone SVG document, laid out for a person who
// wants to know which drive holds which tape and what needs a hand: the
// drives and import/export elements as boxes, every exception, then the slots
// and transports as grids of cells. All text is monospace, so that every width
// is known before a renderer lays it out.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "cli/map.h"

namespace tq::cli {
namespace {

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
constexpr Font kCellFont{11};  // a volume tag in its cell, in the state's ink

constexpr std::size_t kEdge = 16;
constexpr std::size_t kLine = 16;  // a line of 12-pixel text
constexpr std::size_t kHeadingRoom = 24;  // a heading and the room below it
constexpr std::size_t kRulerRoom = 14;
constexpr std::size_t kBlockGap = 16;  // below every part
constexpr std::size_t kCellGap = 2;
constexpr std::size_t kGroupGap = 6;  // extra room between groups of ten
constexpr std::size_t kListGap = 24;   // between the columns of the list of exceptions
constexpr std::size_t kListRows = 20;  // the fewest a column of the list gets when there are more

// A cell that holds text: its mark in a square on its left, then the volume tag.
constexpr std::size_t kTextCellHeight = 18;
constexpr std::size_t kMarkInset = (kTextCellHeight - kSvgCell) / 2;
constexpr std::size_t kCellTextX = kMarkInset + kSvgCell + 4;
constexpr std::size_t kCellTextBaseline = 13;

// A box: the state's stripe on its left, then up to four lines of text, each at
// its own height, so that the lines of a kind stand in one row across boxes.
constexpr std::size_t kStripe = 4;
constexpr std::size_t kBoxText = kStripe + 12;  // where its text starts
constexpr std::size_t kBoxStateLine = 20, kBoxTagLine = 44, kBoxSourceLine = 63, kBoxSerialLine = 79;
constexpr std::size_t kBoxBelowText = 7;
constexpr std::size_t kBoxGap = 10;
constexpr const char* kBoxColour = "#f6f8fa";

constexpr const char* kXlink = "http://www.w3.org/1999/xlink";

std::string xmlText(const std::string& text) {
  std::string out;
  // The document is UTF-8, whatever the terminal takes.
  for (const char c : shownName(text, true)) {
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

// A copy of a cell of the definitions; href for today's renderers, xlink:href
// for the older ones, which know no other.
std::string reference(const std::string& id) {
  return "href=\"#" + id + "\" xlink:href=\"#" + id + '"';
}

// The cells of the grids: small squares, or wide enough for the longest volume tag.
struct CellShape {
  std::size_t width = kSvgCell, height = kSvgCell;
  bool text = false;
  std::size_t baseline = 10;  // of the row's number beside it
  std::size_t pitchX() const { return width + kCellGap; }
  std::size_t pitchY() const { return height + kCellGap; }
};

// The id of a state's cell in the grids: the legend's small one, or the one that holds text.
std::string cellId(const StateStyle& style, const CellShape& shape) {
  return std::string(style.id) + (shape.text ? "t" : "");
}

// The text of a drive's or import/export element's box, line by line.
struct BoxText {
  std::string element, state, tag, source, serial;
};

BoxText boxText(const CHANGER_ELEMENT_STATUS_EX& record, const CellStates& states) {
  BoxText box{elementName(record.Element), stateWord(record), volumeTag(record), sourceName(record),
              serialNumber(record)};
  if (const ExceptionName* exception = exceptionOf(record)) box.state += std::string(", ") + exception->sentence;
  if (states.of(record) == CellState::Inaccessible) box.state += ", inaccessible";
  if (!box.source.empty()) box.source = "from " + box.source;
  if (!box.serial.empty()) box.serial = "serial " + box.serial;
  return box;
}

std::size_t boxWidth(const BoxText& box) {
  return 2 * kBoxText +
         std::max({kTextFont.width(box.element.size() + 1 + box.state.size()), kTagFont.width(box.tag.size()),
                   kDetailFont.width(box.source.size()), kDetailFont.width(box.serial.size())});
}

// As tall as the box's last line needs.
std::size_t boxHeight(const BoxText& box) {
  const std::size_t last = !box.serial.empty() ? kBoxSerialLine
                           : !box.source.empty() ? kBoxSourceLine
                           : !box.tag.empty()    ? kBoxTagLine
                                                 : kBoxStateLine;
  return last + kBoxBelowText;
}

// A type's boxes, and the height they all share: the tallest one's.
struct TypeBoxes {
  const TypeStatus* type;
  std::size_t height = 0;
};

// What the picture is made of, gathered once: the layout is tried at several widths.
struct SvgParts {
  explicit SvgParts(const LibraryStatus& status) : states(status) {}
  CellStates states;
  std::string title;
  std::vector<std::string> summary;  // clauses
  std::vector<TypeBoxes> boxes;        // drives and import/export elements
  std::vector<const TypeStatus*> grids;  // slots and transports
  std::size_t boxWidth = 0;              // of every box
  std::size_t left = 0;                  // of the grids' cells, after the row numbers
  std::size_t largestGrid = 0;           // cells
  CellShape cell;
  std::vector<std::string> exceptions;  // the lines of the list: its heading, then one per exception
  std::size_t exceptionWidth = 0;       // of a column of the list
  std::string hover;
  std::size_t narrowest = 0;  // the width the title, legend, a box and a column of exceptions need
};

// ---- layout ------------------------------------------------------------------

// The x of a column's cell in a grid: groups of ten with a gap between them.
std::size_t cellX(const SvgParts& parts, std::size_t column) {
  return parts.left + column * parts.cell.pitchX() + (column / kMapGroup) * kGroupGap;
}

std::size_t rowsOf(std::size_t items, std::size_t perRow) { return (items + perRow - 1) / perRow; }

std::size_t gridHeight(const SvgParts& parts, std::size_t cells, std::size_t columns) {
  return kHeadingRoom + (cells == 0 ? 0 : kRulerRoom + rowsOf(cells, columns) * parts.cell.pitchY()) + kBlockGap;
}

std::size_t pictureWidth(const SvgParts& parts, std::size_t columns) {
  return std::max(parts.narrowest, cellX(parts, std::min(columns, parts.largestGrid)) + kEdge);
}

// As few rows as the width allows, the boxes shared out evenly among them:
// the rows differ by one box at most, the fuller ones first.
std::size_t boxRows(const SvgParts& parts, std::size_t width, std::size_t boxes) {
  const std::size_t most = std::max<std::size_t>(1, (width - 2 * kEdge + kBoxGap) / (parts.boxWidth + kBoxGap));
  return rowsOf(boxes, most);
}

// The row and column of box i of n in that many rows.
std::pair<std::size_t, std::size_t> boxPlace(std::size_t i, std::size_t n, std::size_t rows) {
  const std::size_t base = n / rows, fuller = n % rows;
  const std::size_t inFuller = fuller * (base + 1);
  return i < inFuller ? std::pair{i / (base + 1), i % (base + 1)}
                      : std::pair{fuller + (i - inFuller) / base, (i - inFuller) % base};
}

// As many columns as the width holds, but a short list in one.
std::size_t listColumns(const SvgParts& parts, std::size_t width) {
  const std::size_t fit = (width - 2 * kEdge + kListGap) / (parts.exceptionWidth + kListGap);
  return std::clamp<std::size_t>(fit, 1, rowsOf(parts.exceptions.size() - 1, kListRows));
}

std::size_t exceptionsHeight(const SvgParts& parts, std::size_t width) {
  if (parts.exceptions.empty()) return 0;
  const std::size_t rows = rowsOf(parts.exceptions.size() - 1, listColumns(parts, width));
  return kHeadingRoom + (1 + rows) * kLine + kBlockGap;
}

// ---- drawing -------------------------------------------------------------------

// The cells every cell of the picture is a copy of: for each state a small one
// with its mark, and, for a library view, one that holds a volume tag; for
// grids that share tooltips, runs of 2 to 10 small cells of one state, which
// their groups of ten are made of.
std::string svgDefinitions(const SvgParts& parts, bool runs) {
  std::ostringstream out;
  const auto cell = [&out](const StateStyle& style, const std::string& id, std::size_t width, std::size_t height,
                           std::size_t inset) {
    out << "<g id=\"" << id << "\" class=\"" << style.name << "\"><rect width=\"" << width << "\" height=\""
        << height << "\"/>";
    if (*style.mark != '\0') {
      out << "<path fill=\"" << style.ink << '"';
      if (inset != 0) out << " transform=\"translate(" << inset << ' ' << inset << ")\"";
      out << " d=\"" << style.mark << "\"/>";
    }
    out << "</g>\n";
  };
  for (const StateStyle& style : kStateStyles) {
    cell(style, style.id, kSvgCell, kSvgCell, 0);
    if (parts.cell.text) cell(style, cellId(style, parts.cell), parts.cell.width, parts.cell.height, kMarkInset);
    if (!runs) continue;
    for (std::size_t length = 2; length <= kMapGroup; ++length) {
      out << "<g id=\"" << style.id << length << "\">\n";
      for (std::size_t i = 0; i < length; ++i) {
        out << "<use " << reference(style.id) << " x=\"" << i * (kSvgCell + kCellGap) << "\"/>\n";
      }
      out << "</g>\n";
    }
  }
  return out.str();
}

// Draws the legend at y and answers its right end.
std::size_t svgLegend(std::ostringstream& out, std::size_t y) {
  std::size_t x = kEdge;
  for (const StateStyle& style : kStateStyles) {
    out << "<use " << reference(style.id) << " x=\"" << x << "\" y=\"" << y << "\"/>\n";
    svgText(out, x + kSvgCell + 6, y + 10, kTextFont, style.meaning);
    x += kSvgCell + 6 + kTextFont.width(std::string_view(style.meaning).size()) + 18;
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
  svgLegend(out, y - 4);
  y += kSvgCell + kLine;
  svgText(out, kEdge, y, kHoverFont, parts.hover);
  return y + kBlockGap;
}

// A box at the origin: background, the stripe of its state, the element and
// its state, then volume tag, source and serial number where it has them.
void svgBox(std::ostringstream& out, const SvgParts& parts, const CHANGER_ELEMENT_STATUS_EX& record,
            std::size_t height) {
  const std::size_t width = parts.boxWidth;
  const BoxText text = boxText(record, parts.states);
  out << "<title>" << xmlText(cellTitle(record)) << "</title>\n"
      << "<rect width=\"" << width << "\" height=\"" << height << "\" fill=\"" << kBoxColour << "\"/>\n"
      << "<rect class=\"" << styleOf(parts.states.of(record)).name << "\" width=\"" << kStripe << "\" height=\"" << height
      << "\"/>\n"
      << "<text x=\"" << kBoxText << "\" y=\"" << kBoxStateLine << "\" " << kTextFont.attributes()
      << "><tspan font-weight=\"bold\">" << xmlText(text.element) << "</tspan> " << xmlText(text.state)
      << "</text>\n";
  if (!text.tag.empty()) svgText(out, kBoxText, kBoxTagLine, kTagFont, text.tag);
  if (!text.source.empty()) svgText(out, kBoxText, kBoxSourceLine, kDetailFont, text.source);
  if (!text.serial.empty()) svgText(out, kBoxText, kBoxSerialLine, kDetailFont, text.serial);
}

// The drives, then the import/export elements, in even rows of boxes as wide as
// the picture; answers the y below them.
std::size_t svgBoxes(std::ostringstream& out, const SvgParts& parts, std::size_t width, std::size_t y) {
  for (const TypeBoxes& boxes : parts.boxes) {
    const ElementRecords& records = boxes.type->records;
    svgText(out, kEdge, y + kHeadingFont.size, kHeadingFont,
            countOf(static_cast<std::uint32_t>(records.size()), *kindOf(boxes.type->type)));
    y += kHeadingRoom;
    const std::size_t rows = boxRows(parts, width, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto [row, column] = boxPlace(i, records.size(), rows);
      out << "<g class=\"box\" transform=\"translate(" << kEdge + column * (parts.boxWidth + kBoxGap) << ' '
          << y + row * (boxes.height + kBoxGap) << ")\">\n";
      svgBox(out, parts, records[i], boxes.height);
      out << "</g>\n";
    }
    y += rows * (boxes.height + kBoxGap) - kBoxGap + kBlockGap;
  }
  return y;
}

// Every exception, as the terminal lists them, in its columns; in as many
// columns of the list as the picture's width holds, each headed by the
// table's heading. Answers the y below them.
std::size_t svgExceptions(std::ostringstream& out, const SvgParts& parts, std::size_t width, std::size_t y) {
  if (parts.exceptions.empty()) return y;
  const std::size_t end = y + exceptionsHeight(parts, width);
  const std::size_t count = parts.exceptions.size() - 1;
  svgText(out, kEdge, y + kHeadingFont.size, kHeadingFont, counted(count, "exception"));
  y += kHeadingRoom;
  const std::size_t rows = rowsOf(count, listColumns(parts, width));
  // The columns are made of spaces, which a renderer would otherwise collapse;
  // the font is the group's, given once for what may be thousands of lines.
  out << "<g class=\"exceptions\" " << kTextFont.attributes() << " xml:space=\"preserve\">\n";
  const auto line = [&](std::size_t column, std::size_t row, const std::string& text, bool heading) {
    out << "<text x=\"" << kEdge + column * (parts.exceptionWidth + kListGap) << "\" y=\""
        << y + row * kLine + kTextFont.size << '"' << (heading ? " font-weight=\"bold\"" : "") << '>'
        << xmlText(text) << "</text>\n";
  };
  for (std::size_t column = 0; column * rows < count; ++column) {
    line(column, 0, parts.exceptions.front(), true);
    for (std::size_t row = 0; row < rows && column * rows + row < count; ++row) {
      line(column, row + 1, parts.exceptions[1 + column * rows + row], false);
    }
  }
  out << "</g>\n";
  return end;
}

// The tooltip a group of ten shares: "slot:40 to slot:49: TQ0041, empty, ...".
std::string groupTitle(const TypeStatus& type, std::size_t first, std::size_t count) {
  std::string text =
      elementName(type.records[first].Element) + " to " + elementName(type.records[first + count - 1].Element) + ":";
  for (std::size_t i = first; i < first + count; ++i) {
    const std::string cell = cellTitle(type.records[i]);
    text += (i == first ? " " : ", ") + cell.substr(cell.find(' ') + 1);  // less the element's name
  }
  return text;
}

// The groups of ten of grids that share tooltips, each drawn once among the
// definitions and copied wherever a group of the same states stands: most
// groups of a library are like many others (all full, all empty), and the
// largest library's picture stays small.
class GroupShapes {
 public:
  // The id of the group of these cells; a group not seen before is defined,
  // each run of cells of one state in it one copy of a run.
  std::string idOf(const CellStates& states, const TypeStatus& type, std::size_t first, std::size_t count) {
    std::string cells;
    for (std::size_t i = 0; i < count;) {
      const CellState state = states.of(type.records[first + i]);
      std::size_t length = 1;
      while (i + length < count && states.of(type.records[first + i + length]) == state) ++length;
      const std::string id = styleOf(state).id + (length > 1 ? std::to_string(length) : std::string());
      cells += "<use " + reference(id) + " x=\"" + std::to_string(i * (kSvgCell + kCellGap)) + "\"/>\n";
      i += length;
    }
    // Appended, not "g" + a temporary: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
    const auto [shape, added] = ids_.try_emplace(cells, std::string("g").append(std::to_string(ids_.size())));
    if (added) definitions_ += "<g id=\"" + shape->second + "\">\n" + cells + "</g>\n";
    return shape->second;
  }
  const std::string& definitions() const { return definitions_; }

 private:
  std::map<std::string, std::string> ids_;  // the copies a group is made of -> its id
  std::string definitions_;
};

// A group of ten cells sharing one tooltip, at the origin.
void svgSharedGroup(std::ostringstream& out, const SvgParts& parts, GroupShapes& shapes, const TypeStatus& type,
                    std::size_t first, std::size_t count) {
  out << "<title>" << xmlText(groupTitle(type, first, count)) << "</title>\n"
      << "<use " << reference(shapes.idOf(parts.states, type, first, count)) << "/>\n";
}

// A group of ten cells at the origin, each a copy of its state's cell with a
// tooltip of its own, and in a library view the volume tag in the state's ink.
void svgGroup(std::ostringstream& out, const SvgParts& parts, const TypeStatus& type, std::size_t first,
              std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const CHANGER_ELEMENT_STATUS_EX& record = type.records[first + i];
    const StateStyle& style = styleOf(parts.states.of(record));
    const std::size_t x = i * parts.cell.pitchX();
    out << "<use " << reference(cellId(style, parts.cell)) << " x=\"" << x << "\"><title>"
        << xmlText(cellTitle(record)) << "</title></use>\n";
    const std::string tag = parts.cell.text ? volumeTag(record) : std::string();
    if (!tag.empty()) {
      svgText(out, x + kCellTextX, kCellTextBaseline, Font{kCellFont.size, false, style.ink}, tag);
    }
  }
}

// One type's block from y: its heading, the ruler with the first column of
// each group, the first element number of each row, and the cells in groups
// of ten; answers the y below it.
std::size_t svgGrid(std::ostringstream& out, const SvgParts& parts, GroupShapes& shapes, const TypeStatus& type,
                    std::size_t columns, std::size_t y) {
  const std::size_t cells = type.records.size();
  const std::size_t end = y + gridHeight(parts, cells, columns);
  svgText(out, kEdge, y + kHeadingFont.size, kHeadingFont,
          countOf(static_cast<std::uint32_t>(cells), *kindOf(type.type)));
  y += kHeadingRoom;
  for (std::size_t column = 0; column < std::min(cells, columns); column += kMapGroup) {
    svgText(out, cellX(parts, column), y + 9, kRulerFont, std::to_string(column));
  }
  y += kRulerRoom;
  const bool shared = cells > kSvgCellTooltips;
  for (std::size_t first = 0; first < cells; first += columns) {
    const std::size_t top = y + (first / columns) * parts.cell.pitchY();
    svgText(out, parts.left - 6, top + parts.cell.baseline, kRulerFont, std::to_string(first),
            " text-anchor=\"end\"");
    for (std::size_t group = first; group < std::min(cells, first + columns); group += kMapGroup) {
      out << "<g transform=\"translate(" << cellX(parts, group - first) << ' ' << top << ")\">\n";
      const std::size_t count = std::min(kMapGroup, cells - group);
      shared ? svgSharedGroup(out, parts, shapes, type, group, count) : svgGroup(out, parts, type, group, count);
      out << "</g>\n";
    }
  }
  return end;
}

std::string hoverLine(const std::vector<const TypeStatus*>& grids) {
  const bool shared = std::any_of(grids.begin(), grids.end(),
                                  [](const TypeStatus* type) { return type->records.size() > kSvgCellTooltips; });
  return shared ? "Hover over a box for its element and volume tag, over a cell for those of its group of ten."
                : "Hover over a cell or a box for its element and volume tag.";
}

// Small cells, or, for a library of few enough cells with a volume tag to
// show, cells as wide as the longest of them.
CellShape cellShape(const std::vector<const TypeStatus*>& grids, std::size_t largest) {
  std::size_t longest = 0;
  for (const TypeStatus* type : grids) {
    for (const CHANGER_ELEMENT_STATUS_EX& record : type->records) longest = std::max(longest, volumeTag(record).size());
  }
  if (largest > kSvgTextCells || longest == 0) return {};
  return {kCellTextX + kCellFont.width(longest) + 4, kTextCellHeight, true, kCellTextBaseline};
}

SvgParts svgParts(const LibraryStatus& status) {
  SvgParts parts(status);
  parts.title = "tqchanger map: " + status.device;
  parts.summary = summaryClauses(status);
  for (const ELEMENT_TYPE type : {ChangerDrive, ChangerIEPort}) {
    const TypeStatus* read = typeIn(status, type);
    if (read == nullptr || read->records.empty()) continue;
    TypeBoxes boxes{read, 0};
    for (const CHANGER_ELEMENT_STATUS_EX& record : read->records) {
      const BoxText text = boxText(record, parts.states);
      parts.boxWidth = std::max(parts.boxWidth, boxWidth(text));
      boxes.height = std::max(boxes.height, boxHeight(text));
    }
    parts.boxes.push_back(boxes);
  }
  for (const ELEMENT_TYPE type : {ChangerSlot, ChangerTransport}) {
    if (const TypeStatus* read = typeIn(status, type)) {
      parts.grids.push_back(read);
      parts.largestGrid = std::max(parts.largestGrid, read->records.size());
    }
  }
  parts.cell = cellShape(parts.grids, parts.largestGrid);
  parts.left = kEdge + kRulerFont.width(decimalDigits(parts.largestGrid)) + 6;
  const ExceptionList exceptions = exceptionList(status, std::numeric_limits<std::size_t>::max());
  parts.exceptions = linesOf(exceptions.text);
  for (const std::string& line : parts.exceptions) {
    parts.exceptionWidth = std::max(parts.exceptionWidth, kTextFont.width(line.size()));
  }
  parts.hover = hoverLine(parts.grids);

  const std::size_t widest = std::max(
      {kTitleFont.width(parts.title.size()), kHoverFont.width(parts.hover.size()), parts.boxWidth, parts.exceptionWidth});
  std::ostringstream scratch;
  parts.narrowest = std::max(svgLegend(scratch, 0), kEdge + widest) + kEdge;
  return parts;
}

// The parts above the grids but the exceptions are drawn into a stream that is
// thrown away: a few dozen elements, whatever the size of the library.
std::size_t pictureHeight(const SvgParts& parts, std::size_t columns, std::size_t width) {
  std::ostringstream scratch;
  std::size_t y = svgBoxes(scratch, parts, width, svgHeader(scratch, parts, width)) + exceptionsHeight(parts, width);
  for (const TypeStatus* type : parts.grids) y += gridHeight(parts, type->records.size(), columns);
  return y + kEdge;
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

std::string svgMap(const LibraryStatus& status) {
  const SvgParts parts = svgParts(status);
  const std::size_t columns = svgColumns(parts);
  const std::size_t width = pictureWidth(parts, columns);

  std::ostringstream body;
  GroupShapes shapes;
  std::size_t y = svgBoxes(body, parts, width, svgHeader(body, parts, width));
  y = svgExceptions(body, parts, width, y);
  for (const TypeStatus* type : parts.grids) y = svgGrid(body, parts, shapes, *type, columns, y);
  y += kEdge;

  const bool runs = std::any_of(parts.grids.begin(), parts.grids.end(),
                                [](const TypeStatus* type) { return type->records.size() > kSvgCellTooltips; });
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"" << kXlink << "\" width=\"" << width
      << "\" height=\"" << y << "\" viewBox=\"0 0 " << width << ' ' << y
      << "\" font-family=\"monospace\" font-size=\"12\">\n"
      << "<title>" << xmlText(parts.title) << "</title>\n<style>\n";
  for (const StateStyle& style : kStateStyles) out << "." << style.name << " { fill: " << style.rgb << "; }\n";
  out << "</style>\n<defs>\n"
      << svgDefinitions(parts, runs) << shapes.definitions() << "</defs>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
      << body.str() << "</svg>\n";
  return out.str();
}

}  // namespace tq::cli
