// SPDX-License-Identifier: Apache-2.0
#include "tests/cli/map_svg.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <tuple>
#include <utility>

#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

// Turns an SVG picture into an SvgMap by matching one line of text at a time, so an element is
// recognised only when its tag opens the line. A Reader keeps what is open (definitions, a group,
// a box, the list of exceptions) and lets that state decide what the next line means. Definitions
// must come before the copies that use them, and a grid's heading before its cells. Cells are
// numbered only after the last line, from the rulers and row numbers gathered by then. Most
// oddities become entries in faults, while malformed numbers throw.
const std::regex kHeading(R"(^(\d+) (slot|import/export element|drive|transport|exception)s?$)");
const std::regex kStyle(R"(^\.([a-z-]+) \{ fill: (#[0-9a-f]{6}); \}$)");

// The value of an attribute of the element on the line; nullopt without it.
std::optional<std::string> attribute(const std::string& line, const std::string& name) {
  // The leading space keeps "href" from matching inside "xlink:href", and "x" from matching the
  // end of a longer name. The first match on the line wins, even if it belongs to a later element
  // there.
  const std::string key = " " + name + "=\"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

// A missing attribute counts as 0, the same as one that says 0; text that does not start with a
// number makes std::stoul throw.
std::size_t number(const std::optional<std::string>& text) { return text ? std::stoul(*text) : 0; }

bool starts(const std::string& line, const char* start) { return line.starts_with(start); }

// The text of the line, its markup left out and its entities read.
std::string content(const std::string& line) {
  std::string text;
  bool markup = false;
  for (const char c : line) {
    if (c == '<' || c == '>') {
      markup = c == '<';
    } else if (!markup) {
      text += c;
    }
  }
  // "&amp;" has to come last: "&amp;lt;" stands for the text "&lt;", and reading the ampersand
  // first would turn it into "<". Each replacement is one character, so searching on from at + 1
  // never reads a result again.
  for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), character);
    }
  }
  return text;
}

std::pair<std::size_t, std::size_t> translation(const std::string& line) {
  const std::string transform = attribute(line, "transform").value_or("");
  std::smatch match;
  static const std::regex kTranslate(R"(^translate\((\d+) (\d+)\)$)");
  // Only whole, unsigned offsets separated by one space are understood; anything else counts as no
  // offset.
  if (!std::regex_match(transform, match, kTranslate)) return {0, 0};
  return {std::stoul(match[1]), std::stoul(match[2])};
}

// A cell of the definitions that is a run of copies of others, at their offsets.
struct Run {
  std::vector<std::pair<std::string, std::size_t>> cells;  // id, x
};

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
void numberCells(DrawnGrid& drawn, std::vector<std::string>& faults) {
  // Keyed by row number and ruler label. The pointers refer into drawn.cells, which must not
  // change while the groups are in use.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<const SvgCell*>> groups;
  for (const SvgCell& cell : drawn.cells) {
    // Both lookups step back from upper_bound to the last entry at or before the position. For a
    // cell at y 100 with height 20, that is the last baseline up to 120, and it must also lie
    // below 100, or it belongs to a row higher up.
    const auto row = drawn.rows.upper_bound(cell.y + cell.height);
    const auto ruler = drawn.rulers.upper_bound(cell.x);
    if (row == drawn.rows.begin() || std::prev(row)->first <= cell.y || ruler == drawn.rulers.begin()) {
      faults.push_back(drawn.grid.type + ": no row number or ruler label for the cell at " + std::to_string(cell.x) +
                       "," + std::to_string(cell.y));
      continue;
    }
    groups[{std::prev(row)->second, std::prev(ruler)->second}].push_back(&cell);
  }
  for (auto& [start, cells] : groups) {
    // The place in the group comes from x alone, so the order in which the cells were drawn does
    // not matter.
    std::sort(cells.begin(), cells.end(), [](const SvgCell* a, const SvgCell* b) { return a->x < b->x; });
    if (cells.size() > 10) faults.push_back(drawn.grid.type + ": more than ten cells under one ruler label");
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The third cell (i = 2) under the label 10, in the row that starts with 60, is element 60 +
      // 10 + 2 = 72.
      const std::size_t element = start.first + start.second + i;
      // emplace keeps the cell that was there first, so a duplicate is reported and does not
      // replace it.
      if (!drawn.grid.cells.emplace(element, *cells[i]).second) {
        faults.push_back(drawn.grid.type + ":" + std::to_string(element) + " drawn twice");
      }
    }
  }
}

std::string typeOfHeading(const std::string& word) { return word == "import/export element" ? "ie" : word; }

// A line of the list of exceptions, where it is drawn.
struct ListLine {
  std::size_t x, y;
  std::string text;
  bool heading;
};

class Reader {
 public:
  // Works once per Reader, since the result is moved out of map_ at the end.
  SvgMap read(const std::string& svg) {
    for (const std::string& line : lines(svg)) readLine(line);
    for (DrawnGrid& drawn : grids_) {
      numberCells(drawn, map_.faults);
      map_.grids.push_back(std::move(drawn.grid));
    }
    listExceptions();
    return std::move(map_);
  }

 private:
  void readLine(const std::string& line) {
    std::smatch style;
    if (starts(line, "<svg ")) {
      map_.width = number(attribute(line, "width"));
      map_.height = number(attribute(line, "height"));
    } else if (std::regex_match(line, style, kStyle)) {
      map_.colours[style[1]] = style[2];
    } else if (starts(line, "<defs>")) {
      inDefinitions_ = true;
    } else if (starts(line, "</defs>")) {
      // Tested before inDefinitions_, which would otherwise pass the closing tag to readDefinition
      // and never end.
      inDefinitions_ = false;
    } else if (inDefinitions_) {
      readDefinition(line);
    } else if (starts(line, "<g class=\"exceptions\"")) {
      inList_ = attribute(line, "xml:space") == "preserve";
      if (!inList_) map_.faults.push_back("the list of exceptions collapses its columns' spaces");
    } else if (inList_ && starts(line, "<text")) {
      list_.push_back({number(attribute(line, "x")), number(attribute(line, "y")), content(line),
                       attribute(line, "font-weight") == "bold"});
    } else if (starts(line, "<g class=\"box\"")) {
      // Width and height stay 0 until the box's own rectangle is read.
      box_ = SvgBox{section_, "", "", {}, translation(line).first, translation(line).second, 0, 0};
    } else if (starts(line, "<g transform=")) {
      inGroup_ = true;
      group_ = translation(line);
      groupTitle_.clear();
    } else if (starts(line, "</g>")) {
      // Any closing tag outside the definitions ends the box, group and list together, so groups
      // nested inside them are not supported.
      if (box_) map_.boxes.push_back(*box_);
      box_.reset();
      inGroup_ = inList_ = false;
    } else if (box_) {
      readBoxLine(line);
    } else if (inGroup_) {
      readGroupLine(line);
    } else if (starts(line, "<text")) {
      readText(line);
    }
  }

  void readDefinition(const std::string& line) {
    // A class marks a single cell; a group with an id alone opens a run, which the copies on the
    // following lines fill.
    if (starts(line, "<g id=") && attribute(line, "class")) {
      // Cutting the line at the rectangle keeps the width or height of an earlier element from
      // being taken. Without a rectangle, substr throws.
      const std::size_t rect = line.find("<rect ");
      map_.definitions[*attribute(line, "id")] = {*attribute(line, "class"), number(attribute(line.substr(rect), "width")),
                                                  number(attribute(line.substr(rect), "height")),
                                                  attribute(line, "d").value_or("")};
    } else if (starts(line, "<g id=")) {
      run_ = *attribute(line, "id");
    } else if (starts(line, "<use ") && run_) {
      runs_[*run_].cells.emplace_back(referenced(line), number(attribute(line, "x")));
    } else if (starts(line, "</g>")) {
      run_.reset();
    }
  }

  // The id a copy refers to, the same for old and new renderers.
  std::string referenced(const std::string& line) {
    const std::string href = attribute(line, "href").value_or("#");
    // A missing xlink:href is nullopt, which equals no string, so this also reports a copy that
    // has only one of the two, or neither.
    if (attribute(line, "xlink:href") != href) map_.faults.push_back("href and xlink:href differ: " + line);
    return href.substr(1);
  }

  void readBoxLine(const std::string& line) {
    if (starts(line, "<title>")) box_->title = content(line);
    if (starts(line, "<rect class=")) box_->stripe = *attribute(line, "class");
    // The box's outline and its stripe are told apart by which attribute the rectangle names
    // first.
    if (starts(line, "<rect width=")) {
      box_->width = number(attribute(line, "width"));
      box_->height = number(attribute(line, "height"));
    }
    if (starts(line, "<text")) box_->lines.push_back(content(line));
  }

  void readGroupLine(const std::string& line) {
    if (starts(line, "<title>")) groupTitle_ = content(line);
    // Cells drawn before the first slot or transport heading belong to no grid and are skipped.
    if (grids_.empty()) return;
    std::vector<SvgCell>& cells = grids_.back().cells;
    if (starts(line, "<use ")) {
      const std::string title = content(line);
      addCells(referenced(line), group_.first + number(attribute(line, "x")), group_.second + number(attribute(line, "y")),
               title.empty() ? groupTitle_ : title);
    } else if (starts(line, "<text") && !cells.empty()) {
      // Text belongs to the cell added last, so it must directly follow its copy; after a run,
      // that is the run's last cell.
      SvgCell& cell = cells.back();
      cell.text = content(line);
      cell.textX = group_.first + number(attribute(line, "x"));
      cell.textY = group_.second + number(attribute(line, "y"));
      cell.textSize = number(attribute(line, "font-size"));
    }
  }

  void addCells(const std::string& id, std::size_t x, std::size_t y, const std::string& title) {
    if (const auto run = runs_.find(id); run != runs_.end()) {
      // A run may contain other runs, so offsets add up: a run placed at x 40 puts its cell of
      // offset 22 at 62. All its cells share one y and one tooltip.
      for (const auto& [cell, offset] : run->second.cells) addCells(cell, x + offset, y, title);
      return;
    }
    const auto definition = map_.definitions.find(id);
    if (definition == map_.definitions.end()) {
      map_.faults.push_back("a copy of #" + id + ", which is not defined");
      return;
    }
    const SvgDefinition& cell = definition->second;
    grids_.back().cells.push_back({cell.state, title, x, y, cell.width, cell.height, "", 0, 0, 0});
  }

  void readText(const std::string& line) {
    const std::string text = content(line);
    std::smatch heading;
    // Font size separates the roles: 14 for headings, 10 for rulers and row numbers. Other text,
    // and size 10 before the first grid, goes to texts.
    if (attribute(line, "font-size") == "14" && std::regex_match(text, heading, kHeading)) {
      section_ = typeOfHeading(heading[2]);
      const std::size_t y = number(attribute(line, "y"));
      if (section_ == "exception") map_.exceptionsY = y;
      // Drive and import/export headings only set section_ for the boxes that follow; the last
      // grid stays the current one.
      if (section_ == "slot" || section_ == "transport") grids_.push_back({{section_, std::stoul(heading[1]), y, {}}, {}, {}, {}});
    } else if (attribute(line, "font-size") == "10" && !grids_.empty()) {
      // Row numbers are right-aligned and kept by baseline; ruler labels are kept by x. Both are
      // read outside groups, so their coordinates need no offset.
      const bool rowNumber = attribute(line, "text-anchor") == "end";
      (rowNumber ? grids_.back().rows[number(attribute(line, "y"))]
                 : grids_.back().rulers[number(attribute(line, "x"))]) = std::stoul(text);
    } else {
      map_.texts.push_back(text);
    }
  }

  // The heading once, then every line column by column, top to bottom; every
  // column must be headed as the first is.
  void listExceptions() {
    std::sort(list_.begin(), list_.end(),
              [](const ListLine& a, const ListLine& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
    for (const ListLine& line : list_) {
      if (!line.heading) {
        map_.exceptions.push_back(line.text);
      } else if (map_.exceptions.empty()) {
        map_.exceptions.push_back(line.text);
      } else if (line.text != map_.exceptions.front()) {
        // If the first column has no heading, its first line takes the front place, and a later
        // heading that differs from it is reported here.
        map_.faults.push_back("a column of exceptions headed \"" + line.text + "\"");
      }
    }
  }

  SvgMap map_;
  bool inDefinitions_ = false;
  // Set only between a run's opening and closing tags; copies in the definitions outside a run are
  // ignored.
  std::optional<std::string> run_;
  std::map<std::string, Run> runs_;
  // The last one receives the cells, rulers and row numbers being read.
  std::vector<DrawnGrid> grids_;
  std::vector<ListLine> list_;
  std::string section_;  // the type of the last heading
  std::optional<SvgBox> box_;
  bool inGroup_ = false;
  bool inList_ = false;
  std::pair<std::size_t, std::size_t> group_;  // where the open group of cells is
  // Stands in for the tooltip of cells without their own, so it must be read before them; each new
  // group clears it.
  std::string groupTitle_;
};

}  // namespace

SvgMap readSvgMap(const std::string& svg) { return Reader().read(svg); }

}  // namespace tq::cli::test
