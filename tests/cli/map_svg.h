// SPDX-License-Identifier: Apache-2.0
// Reads an SVG map back from its coordinates, as a person reads the picture:
// each cell's element number from the ruler label above its group of ten, its
// place in the group and the row number on its left; each box by the text in it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tq::cli::test {

struct SvgCell {
  std::string state;  // the CSS class of the cell it is a copy of
  std::string title;  // its own tooltip, or its group's
  std::size_t x = 0, y = 0;
};

struct SvgGrid {
  std::string type;  // "slot" or "transport", from the heading
  std::size_t count = 0;
  std::map<std::size_t, SvgCell> cells;  // element number -> cell
};

struct SvgBox {
  std::string type;                // "drive" or "ie", from the heading above it
  std::string title;               // its tooltip
  std::string stripe;              // the CSS class of its stripe
  std::vector<std::string> lines;  // its visible text, line by line
  std::size_t x = 0, y = 0, width = 0, height = 0;
};

struct SvgMap {
  std::size_t width = 0, height = 0;
  std::size_t cellWidth = 0, cellHeight = 0;  // of the cells every cell is a copy of
  std::vector<std::string> texts;             // every visible text outside boxes and grids, in order
  std::vector<SvgBox> boxes;
  std::vector<SvgGrid> grids;
  std::vector<std::string> exceptions;  // the lines of the list of exceptions, its heading row first
  std::vector<std::string> faults;      // what could not be read
};

SvgMap readSvgMap(const std::string& svg);

}  // namespace tq::cli::test
