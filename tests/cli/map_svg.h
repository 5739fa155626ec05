// SPDX-License-Identifier: Apache-2.0
// Reads an SVG map back from its coordinates, as a person reads the picture:
// each cell's element number from the ruler label above its group of ten, its
// place in the group and the row number on its left, and the text drawn in
// it; each box by the text in it; the exceptions column by column.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tq::cli::test {

struct SvgCell {
  std::string state;  // the CSS class of the cell it is a copy of
  std::string title;  // its own tooltip, or its group's
  std::size_t x = 0, y = 0, width = 0, height = 0;
  std::string text;  // the text drawn inside it, if any
  std::size_t textX = 0, textY = 0, textSize = 0;  // where (start and baseline) and how large
};

struct SvgGrid {
  std::string type;  // "slot" or "transport", from the heading
  std::size_t count = 0;
  std::size_t y = 0;  // of its heading
  std::map<std::size_t, SvgCell> cells;  // element number -> cell
};

struct SvgBox {
  std::string type;                // "drive" or "ie", from the heading above it
  std::string title;               // its tooltip
  std::string stripe;              // the CSS class of its stripe
  std::vector<std::string> lines;  // its visible text, line by line
  std::size_t x = 0, y = 0, width = 0, height = 0;
};

// A cell of the definitions, which the picture's cells are copies of.
struct SvgDefinition {
  std::string state;  // its CSS class
  std::size_t width = 0, height = 0;
  std::string mark;  // the path drawn on it
};

struct SvgMap {
  std::size_t width = 0, height = 0;
  std::map<std::string, SvgDefinition> definitions;  // by id
  std::map<std::string, std::string> colours;        // CSS class -> fill
  std::vector<std::string> texts;                    // every visible text outside boxes and grids, in order
  std::vector<SvgBox> boxes;
  std::vector<SvgGrid> grids;
  // The lines of the list of exceptions, its heading row first, then column by column.
  std::vector<std::string> exceptions;
  std::size_t exceptionsY = 0;       // of the list's heading
  std::vector<std::string> faults;  // what could not be read
};

SvgMap readSvgMap(const std::string& svg);

}  // namespace tq::cli::test
