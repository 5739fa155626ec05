// SPDX-License-Identifier: Apache-2.0
#include "tests/cli/map_svg.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <utility>

#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

// The whole text has to match: "137 slots" gives 137 and "slot", and the optional s lets "1 slot"
// through as well.
const std::regex kHeading(R"(^(\d+) (slot|import/export element|drive|transport|exception)s?$)");

// The value of an attribute of the element on the line; nullopt without it.
std::optional<std::string> attribute(const std::string& line, const std::string& name) {
  // The leading space keeps a name from matching the tail of a longer one: "width" is not found in
  // stroke-width="2".
  const std::string key = " " + name + "=\"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

// A missing attribute counts as 0, but a value that does not start with a number makes stoul
// throw.
std::size_t number(const std::optional<std::string>& text) { return text ? std::stoul(*text) : 0; }

bool starts(const std::string& line, const char* start) { return line.starts_with(start); }

// The text of the line, its markup left out and its entities read.
std::string content(const std::string& line) {
  std::string text;
  // Angle brackets of the text itself are still entities at this point, so a raw one marks the
  // edge of a tag.
  bool markup = false;
  for (const char c : line) {
    if (c == '<' || c == '>') {
      markup = c == '<';
    } else if (!markup) {
      text += c;
    }
  }
  // &amp; comes last: "&amp;lt;" becomes "&lt;" and stays so, where an earlier turn would have it
  // read a second time as "<".
  for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), character);
    }
  }
  return text;
}

// "translate(40 96)" gives {40, 96}. A comma, a fraction or a missing transform gives {0, 0}
// without a fault.
std::pair<std::size_t, std::size_t> translation(const std::string& line) {
  const std::string transform = attribute(line, "transform").value_or("");
  std::smatch match;
  static const std::regex kTranslate(R"(^translate\((\d+) (\d+)\)$)");
  if (!std::regex_match(transform, match, kTranslate)) return {0, 0};
  return {std::stoul(match[1]), std::stoul(match[2])};
}

// A grid as drawn, before its cells are numbered.
struct DrawnGrid {
  SvgGrid grid;
  std::map<std::size_t, std::size_t> rulers;  // x -> the column number of the label there
  std::map<std::size_t, std::size_t> rows;    // baseline y -> the element number the row starts with
  std::vector<SvgCell> cells;
};

// Each cell's number: the row whose number has its baseline within the cell's
// height, plus the label at or before the cell's x, plus its place among the
// cells under that label.
void numberCells(DrawnGrid& drawn, std::size_t cellHeight, std::vector<std::string>& faults) {
  // The key is the row's first element number and the ruler label. The pointers lead into
  // drawn.cells, which must not change while they are in use.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<const SvgCell*>> groups;
  for (const SvgCell& cell : drawn.cells) {
    // upper_bound finds the first entry past the limit, so the one before it is the match: for a
    // cell at y 100 and 12 high, a baseline from 101 to 112.
    const auto row = drawn.rows.upper_bound(cell.y + cellHeight);
    const auto ruler = drawn.rulers.upper_bound(cell.x);
    // The test for begin() has to come first, as std::prev of it is undefined.
    if (row == drawn.rows.begin() || std::prev(row)->first <= cell.y || ruler == drawn.rulers.begin()) {
      faults.push_back(drawn.grid.type + ": no row number or ruler label for the cell at " + std::to_string(cell.x) +
                       "," + std::to_string(cell.y));
      continue;
    }
    groups[{std::prev(row)->second, std::prev(ruler)->second}].push_back(&cell);
  }
  for (auto& [start, cells] : groups) {
    std::sort(cells.begin(), cells.end(), [](const SvgCell* a, const SvgCell* b) { return a->x < b->x; });
    if (cells.size() > 10) faults.push_back(drawn.grid.type + ": more than ten cells under one ruler label");
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The place is the cell's rank by x, not its distance from the label: in row 60 under label
      // 20, the third cell is 60 + 20 + 2 = 82.
      const std::size_t element = start.first + start.second + i;
      // emplace keeps the first cell of a number, so a second one shows up as a fault instead of
      // replacing it.
      if (!drawn.grid.cells.emplace(element, *cells[i]).second) {
        faults.push_back(drawn.grid.type + ":" + std::to_string(element) + " drawn twice");
      }
    }
  }
}

std::string typeOfHeading(const std::string& word) { return word == "import/export element" ? "ie" : word; }

}  // namespace

// Goes through the SVG line by line and tells elements by how their line starts, so it relies on
// one element per line and on the order of the attributes. An open box or group decides how the
// lines inside it are read. Cells are collected with absolute positions and numbered after the
// last line, when the rulers, row numbers and cell height are known.
SvgMap readSvgMap(const std::string& svg) {
  SvgMap map;
  std::map<std::string, std::string> classOf;  // cell id -> class
  std::vector<DrawnGrid> grids;
  std::string section;  // the type of the last heading
  std::optional<SvgBox> box;
  bool inGroup = false;
  std::pair<std::size_t, std::size_t> group;  // where the open group of cells is
  std::string groupTitle;
  for (const std::string& line : lines(svg)) {
    if (starts(line, "<svg ")) {
      map.width = number(attribute(line, "width"));
      map.height = number(attribute(line, "height"));
    } else if (starts(line, "<rect id=")) {
      classOf[*attribute(line, "id")] = attribute(line, "class").value_or("");
      map.cellWidth = number(attribute(line, "width"));
      map.cellHeight = number(attribute(line, "height"));
    } else if (starts(line, "<g class=\"box\"")) {
      box = SvgBox{section, "", "", {}, translation(line).first, translation(line).second, 0, 0};
    } else if (starts(line, "<g transform=")) {
      inGroup = true;
      group = translation(line);
      // Without this, a group that has no title would pass on the one before it.
      groupTitle.clear();
    } else if (starts(line, "</g>")) {
      // Groups do not nest here: the first closing tag ends the open box or the open group of
      // cells.
      if (box) map.boxes.push_back(*box);
      box.reset();
      inGroup = false;
    } else if (box) {
      if (starts(line, "<title>")) box->title = content(line);
      if (starts(line, "<rect class=")) box->stripe = *attribute(line, "class");
      if (starts(line, "<rect width=")) {
        box->width = number(attribute(line, "width"));
        box->height = number(attribute(line, "height"));
      }
      if (starts(line, "<text")) box->lines.push_back(content(line));
    } else if (inGroup) {
      if (starts(line, "<title>")) groupTitle = content(line);
      if (starts(line, "<use ") && !grids.empty()) {
        const std::string title = content(line);
        // The href is "#" and the id of a cell defined earlier; an id not seen before gives an
        // empty state.
        grids.back().cells.push_back({classOf[attribute(line, "href").value_or("#").substr(1)],
                                      title.empty() ? groupTitle : title, group.first + number(attribute(line, "x")),
                                      group.second + number(attribute(line, "y"))});
      }
    } else if (starts(line, "<text")) {
      const std::string text = content(line);
      std::smatch heading;
      if (attribute(line, "font-size") == "14" && std::regex_match(text, heading, kHeading)) {
        section = typeOfHeading(heading[2]);
        // Drives and import/export elements are drawn as boxes, so their headings set the section
        // but open no grid.
        if (section == "slot" || section == "transport")
          grids.push_back({{section, std::stoul(heading[1]), {}}, {}, {}, {}});
      } else if (attribute(line, "font-size") == "10" && !grids.empty()) {
        // Small text right-aligned to its x is a row number, kept by its y; other small text is a
        // ruler label, kept by its x.
        const bool rowNumber = attribute(line, "text-anchor") == "end";
        (rowNumber ? grids.back().rows[number(attribute(line, "y"))]
                   : grids.back().rulers[number(attribute(line, "x"))]) = std::stoul(text);
      } else if (section == "exception" && attribute(line, "xml:space") == "preserve") {
        map.exceptions.push_back(text);
      } else {
        map.texts.push_back(text);
      }
    }
  }
  for (DrawnGrid& drawn : grids) {
    numberCells(drawn, map.cellHeight, map.faults);
    map.grids.push_back(std::move(drawn.grid));
  }
  return map;
}

}  // namespace tq::cli::test
