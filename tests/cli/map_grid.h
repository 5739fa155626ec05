// SPDX-License-Identifier: Apache-2.0
// Reads a terminal map back as a person would: the blocks by their headings,
// and each cell's element number off its row's number and the rulers above.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tq::cli::test {

struct MapBlock {
  std::string type;                  // "slot", "ie", "drive", "transport" (from the heading)
  std::size_t count = 0;             // the number in the heading
  std::map<std::size_t, char> cells;  // element number -> glyph of an ASCII map
  std::vector<std::string> faults;   // what could not be read, by line
};

// The blocks of a map printed with --ascii.
std::vector<MapBlock> readMapGrid(const std::string& text);

}  // namespace tq::cli::test
