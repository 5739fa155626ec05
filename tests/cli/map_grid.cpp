// SPDX-License-Identifier: Apache-2.0
#include "tests/cli/map_grid.h"

#include <regex>

#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

// Turns the text of a printed map back into blocks of element numbers and glyphs, so that a cell
// is known by the column it stands in. A heading opens a block, ruler lines collect until rows use
// them, and each glyph's number is its row's first number plus the offset the rulers give its
// column. What does not fit is recorded in the block's faults, and reading goes on.
const std::regex kHeading(R"(^(\d+) (slot|import/export element|drive|transport)s?$)");
const std::regex kRuler(R"(^ +[0-9][0-9 ]*$)");
const std::regex kRow(R"(^ +(\d+)  ([#.!%?x ]+)$)");

std::string typeOfHeading(const std::string& word) {
  return word == "import/export element" ? "ie" : word;
}

// The ruler's numbers by the column they start at.
std::map<std::size_t, std::size_t> rulerNumbers(const std::string& line) {
  // Keyed by starting column, so "0    10" gives {0: 0, 5: 10}.
  std::map<std::size_t, std::size_t> numbers;
  for (std::size_t at = line.find_first_not_of(' '); at != std::string::npos;) {
    // The last number has no space after it: npos becomes the line's size, and the next search
    // then ends the loop.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    numbers[at] = std::stoul(line.substr(at, end - at));
    at = line.find_first_not_of(' ', end);
  }
  return numbers;
}

// A cell's place within its row: the group's first number on the upper ruler
// (none when the block has one group only) plus the digit on the lower one.
bool offsetAt(const std::vector<std::string>& rulers, std::size_t column, std::size_t& offset) {
  const std::string& units = rulers.back();
  if (column >= units.size() || units[column] < '0' || units[column] > '9') return false;
  offset = static_cast<std::size_t>(units[column] - '0');
  if (rulers.size() == 1) return true;
  const auto tens = rulerNumbers(rulers.front());
  // The group is the last number starting at or left of the column: with 0 at column 6 and 10 at
  // column 17, column 20 belongs to 10, and a units digit of 3 makes 13.
  auto group = tens.upper_bound(column);
  if (group == tens.begin()) return false;
  offset += std::prev(group)->second;
  return true;
}

void readRow(MapBlock& block, const std::vector<std::string>& rulers, const std::string& line,
             const std::smatch& row) {
  const std::size_t first = std::stoul(row[1]);
  // Columns count from the start of the whole line, as they do in the rulers.
  const std::size_t start = static_cast<std::size_t>(row.position(2));
  for (std::size_t column = start; column < line.size(); ++column) {
    if (line[column] == ' ') continue;
    std::size_t offset = 0;
    if (rulers.empty() || !offsetAt(rulers, column, offset)) {
      block.faults.push_back("no ruler above column " + std::to_string(column) + " of \"" + line + "\"");
      continue;
    }
    // emplace keeps the first glyph when a number repeats.
    if (!block.cells.emplace(first + offset, line[column]).second) {
      block.faults.push_back("element " + std::to_string(first + offset) + " shown twice");
    }
  }
}

}  // namespace

std::vector<MapBlock> readMapGrid(const std::string& text) {
  std::vector<MapBlock> blocks;
  std::vector<std::string> rulers;
  bool inBlock = false;
  for (const std::string& line : lines(text)) {
    std::smatch match;
    if (std::regex_match(line, match, kHeading)) {
      blocks.push_back({typeOfHeading(match[2]), std::stoul(match[1]), {}, {}});
      rulers.clear();
      inBlock = true;
    } else if (line.empty()) {
      // Text after a blank line is skipped until the next heading.
      inBlock = false;
    } else if (!inBlock) {
      continue;
    } else if (std::regex_match(line, match, kRow)) {
      readRow(blocks.back(), rulers, line, match);
    } else if (std::regex_match(line, kRuler)) {
      rulers.push_back(line);
    } else {
      blocks.back().faults.push_back("unexpected line \"" + line + "\"");
    }
  }
  return blocks;
}

}  // namespace tq::cli::test
