// SPDX-License-Identifier: Apache-2.0
// What the terminal map and the SVG share, and the terminal map itself; the
// SVG is drawn in map_svg.cpp.
#include "cli/map.h"

#include <algorithm>
#include <sstream>

#include "cli/table.h"
#include "host/status_names.h"
#include "scsi/rows.h"

namespace tq::cli {
namespace {

// Slots first: they are most of a library and what a person looks for.
constexpr ELEMENT_TYPE kMapTypes[] = {ChangerSlot, ChangerIEPort, ChangerDrive, ChangerTransport};

std::size_t largestType(const LibraryStatus& status) {
  std::size_t largest = 0;
  for (const TypeStatus& type : status.types) largest = std::max(largest, type.records.size());
  return largest;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The exception's code as status names it, in hex for one the platform does
// not define; a code of 0 is none at all, which a 0x00000000 would hide.
std::string exceptionCode(const ExceptionName& exception, const CHANGER_ELEMENT_STATUS_EX& record) {
  if (*exception.name != '\0') return exception.name;
  return record.ExceptionCode == 0 ? "-" : statusHex(static_cast<NTSTATUS>(record.ExceptionCode));
}

// ---- terminal ---------------------------------------------------------------
// Records are one per element in element order from 0 (status drops only the
// ones at the end a library left out), so a cell's position is its number.

// Every row: two spaces, its first element number right-aligned, two spaces, the cells.
struct TerminalGrid {
  std::size_t labelWidth;
  std::size_t groups;  // per row
  CellStates states;
  std::size_t margin() const { return labelWidth + 4; }
  std::size_t cellsPerRow() const { return groups * kMapGroup; }
};

TerminalGrid terminalGrid(const LibraryStatus& status, unsigned width) {
  const std::size_t largest = largestType(status);
  const std::size_t labelWidth = decimalDigits(largest == 0 ? 0 : largest - 1);
  const std::size_t margin = labelWidth + 4;
  // A group takes its cells and a space, except the last one on the row.
  const std::size_t room = width > margin ? width - margin + 1 : 0;
  return {labelWidth, std::max<std::size_t>(1, room / (kMapGroup + 1)), CellStates(status)};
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

// The state's colours from the terminal's 256, as the SVG has them: the ink on
// the cell's colour, or the colour on the ink for a block glyph, which fills
// the cell with it. Reset first: the colours of the cell before do not end by
// themselves.
std::string colourOf(const StateStyle& style) {
  const unsigned foreground = style.glyphInColour ? style.xterm : style.xtermInk;
  const unsigned background = style.glyphInColour ? style.xtermInk : style.xterm;
  return "\033[0;38;5;" + std::to_string(foreground) + ";48;5;" + std::to_string(background) + 'm';
}

std::string glyphOf(const StateStyle& state, const TerminalStyle& style) {
  return style.ascii ? state.ascii : state.unicode;
}

void terminalRow(std::string& out, const TerminalGrid& grid, const TypeStatus& type, std::size_t first,
                 const TerminalStyle& style) {
  const std::string label = std::to_string(first);
  out += "  " + std::string(grid.labelWidth - label.size(), ' ') + label + "  ";
  const std::size_t end = std::min(type.records.size(), first + grid.cellsPerRow());
  const StateStyle* current = nullptr;
  for (std::size_t i = first; i < end; ++i) {
    if (i > first && (i - first) % kMapGroup == 0) {
      // The space between groups in the terminal's own colours.
      if (style.colour && current != nullptr) out += "\033[0m";
      current = nullptr;
      out += ' ';
    }
    const StateStyle& state = styleOf(grid.states.of(type.records[i]));
    if (style.colour && &state != current) {
      out += colourOf(state);
      current = &state;
    }
    out += glyphOf(state, style);
  }
  if (style.colour) out += "\033[0m";
  out += '\n';
}

// "legend:" and each state's glyph and meaning, wrapped at the width under the first.
std::string terminalLegend(const TerminalStyle& style) {
  constexpr std::string_view kLead = "legend:";
  std::string text(kLead);
  std::size_t column = kLead.size();
  for (const StateStyle& state : kStateStyles) {
    const std::size_t columns = 2 + 2 + std::string_view(state.meaning).size();  // "  G meaning"
    if (column > kLead.size() && column + columns > style.width) {
      text += '\n' + std::string(kLead.size(), ' ');
      column = kLead.size();
    }
    const std::string glyph = glyphOf(state, style);
    text += "  " + (style.colour ? colourOf(state) + glyph + "\033[0m" : glyph) + ' ' + state.meaning;
    column += columns;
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
      table.row({elementName(record.Element), stateWord(record), volumeTag(record), sourceName(record), notes(record)});
    }
  }
  return table.render();
}

}  // namespace

// ---- both forms --------------------------------------------------------------

const StateStyle& styleOf(CellState state) {
  return *firstMatchingRow(kStateStyles, [state](const StateStyle& style) { return style.state == state; });
}

namespace {

bool unreadableLabel(const CHANGER_ELEMENT_STATUS_EX& record) {
  return hasFlag(record.Flags, ELEMENT_STATUS_EXCEPT) && record.ExceptionCode == ERROR_LABEL_UNREADABLE;
}

}  // namespace

// The ACCESS bit means nothing for a transport, which is the robot itself.
CellStates::CellStates(const LibraryStatus& status) : accessReported_(reportsAccess(status.types)) {}

CellState CellStates::of(const CHANGER_ELEMENT_STATUS_EX& record) const {
  const bool full = hasFlag(record.Flags, ELEMENT_STATUS_FULL);
  if (unreadableLabel(record)) return CellState::UnreadableLabel;
  if (hasFlag(record.Flags, ELEMENT_STATUS_EXCEPT)) return full ? CellState::FullException : CellState::Exception;
  if (inaccessible(record, accessReported_)) return CellState::Inaccessible;
  return full ? CellState::Full : CellState::Empty;
}

std::string counted(std::size_t count, const char* singular) {
  return std::to_string(count) + " " + singular + (count == 1 ? "" : "s");
}

std::size_t decimalDigits(std::size_t number) {
  std::size_t count = 1;
  for (; number >= 10; number /= 10) ++count;
  return count;
}

const char* stateWord(const CHANGER_ELEMENT_STATUS_EX& record) {
  return hasFlag(record.Flags, ELEMENT_STATUS_FULL) ? "full" : "empty";
}

// One clause per type, then the exceptions.
std::vector<std::string> summaryClauses(const LibraryStatus& status) {
  std::vector<std::string> clauses;
  std::uint32_t exceptions = 0;
  std::uint32_t labels = 0;
  for (const TypeStatus* type : mapOrder(status)) {
    const TypeTally tally = tallyOf(*type);
    clauses.push_back(std::string(kindOf(tally.type)->plural) + ": " + std::to_string(tally.full) + " full, " +
                      std::to_string(tally.empty) + " empty;");
    exceptions += tally.exceptions;
    labels += tally.unreadableLabels;
  }
  std::string last = "exceptions: ";
  if (exceptions == 0) {
    last += "none";
  } else {
    last += std::to_string(exceptions);
    if (labels != 0) last += " (" + counted(labels, "unreadable label") + ")";
  }
  clauses.push_back(std::move(last));
  return clauses;
}

// Only a word longer than the width is longer than its line.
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

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ExceptionList exceptionList(const LibraryStatus& status, std::size_t limit) {
  ExceptionList list;
  Table table;
  table.row({"ELEMENT", "STATE", "VOLUME TAG", "EXCEPTION", "REASON"});
  for (const TypeStatus* type : mapOrder(status)) {
    for (const CHANGER_ELEMENT_STATUS_EX& record : type->records) {
      const ExceptionName* exception = exceptionOf(record);
      if (exception == nullptr || ++list.count > limit) continue;
      table.row({elementName(record.Element), stateWord(record), volumeTag(record), exceptionCode(*exception, record),
                 exception->sentence});
    }
  }
  if (list.count == 0) return list;
  list.text = table.render();
  if (list.count > limit) {
    list.text += "and " + std::to_string(list.count - limit) + " more: tqchanger status lists them all\n";
  }
  return list;
}

std::string cellTitle(const CHANGER_ELEMENT_STATUS_EX& record) {
  std::string text = elementName(record.Element);
  const std::string tag = volumeTag(record);
  text += " " + (tag.empty() ? std::string(stateWord(record)) : tag);
  const std::string source = sourceName(record);
  if (!source.empty()) text += " from " + source;
  const std::string more = notes(record);
  if (!more.empty()) text += " (" + more + ")";
  return text;
}

std::vector<const TypeStatus*> mapOrder(const LibraryStatus& status) {
  std::vector<const TypeStatus*> order;
  for (ELEMENT_TYPE type : kMapTypes) {
    if (const TypeStatus* read = typeIn(status, type)) order.push_back(read);
  }
  return order;
}

TypeTally tallyOf(const TypeStatus& type) {
  TypeTally tally{type.type, static_cast<std::uint32_t>(type.records.size())};
  for (const CHANGER_ELEMENT_STATUS_EX& record : type.records) {
    ++(hasFlag(record.Flags, ELEMENT_STATUS_FULL) ? tally.full : tally.empty);
    if (hasFlag(record.Flags, ELEMENT_STATUS_EXCEPT)) ++tally.exceptions;
    if (unreadableLabel(record)) ++tally.unreadableLabels;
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
  std::string out = shownName(status.device, !style.ascii) + ": library map\n" + terminalLegend(style);
  for (const TypeStatus* type : mapOrder(status)) {
    out += '\n' + countOf(static_cast<std::uint32_t>(type->records.size()), *kindOf(type->type)) + '\n';
    if (type->records.empty()) continue;
    out += terminalRulers(grid, type->records.size());
    for (std::size_t first = 0; first < type->records.size(); first += grid.cellsPerRow()) {
      terminalRow(out, grid, *type, first, style);
    }
  }
  out += '\n' + terminalElementList(status);
  if (const ExceptionList exceptions = exceptionList(status, kMapExceptions); exceptions.count != 0) {
    out += '\n' + exceptions.text;
  }
  out += '\n';
  for (const std::string& line : wrapped(summaryClauses(status), style.width)) out += line + '\n';
  return out;
}

void writeMapJson(JsonWriter& out, const LibraryStatus& status, const std::optional<std::string>& svgFile) {
  out.beginObject();
  out.members(successDocument("map"));
  writeStatusMembers(out, status);
  out.key("svg");
  svgFile ? out.string(*svgFile) : out.null();
  Json types = Json::object();
  for (const TypeStatus* type : mapOrder(status)) {
    const TypeTally tally = tallyOf(*type);
    types[kindOf(tally.type)->name] = {{"elements", tally.elements},
                                       {"full", tally.full},
                                       {"empty", tally.empty},
                                       {"exceptions", tally.exceptions},
                                       {"unreadableLabels", tally.unreadableLabels}};
  }
  out.key("types");
  out.json(types);
  out.endObject();
  out.finish();
}

}  // namespace tq::cli
