// SPDX-License-Identifier: Apache-2.0
// Text tables of the tool's table output.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq::cli {

// One line of a table: every cell but the last padded to its column's width and
// two spaces more, and no blanks at the end of the line.
inline void appendTableLine(std::string& out, std::span<const std::string_view> cells,
                            std::span<const std::size_t> widths) {
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    out += cells[i];
    if (i + 1 < cells.size()) out.append(widths[i] - cells[i].size() + 2, ' ');
  }
  while (out.size() > start && out.back() == ' ') out.pop_back();
  out += '\n';
}

// A table too large to hold as rows of strings, laid out as Table lays one out:
// rows(row) calls row with the cells of every row in turn, and is called twice,
// once to measure the columns and once to write the lines.
template <std::size_t N, typename Rows>
void appendTable(std::string& out, const std::array<std::string_view, N>& heading, const Rows& rows) {
  using Cells = std::array<std::string_view, N>;
  std::array<std::size_t, N> widths{};
  std::size_t count = 1;
  const auto measure = [&widths](const Cells& cells) {
    for (std::size_t i = 0; i < N; ++i) widths[i] = std::max(widths[i], cells[i].size());
  };
  measure(heading);
  rows([&](const Cells& cells) {
    measure(cells);
    ++count;
  });
  std::size_t line = N * 2 + 1;
  for (const std::size_t width : widths) line += width;
  out.reserve(out.size() + count * line);
  appendTableLine(out, heading, widths);
  rows([&](const Cells& cells) { appendTableLine(out, cells, widths); });
}

// Columns padded to their widest cell; the last column is not padded.
class Table {
 public:
  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  std::string render() const {
    std::vector<std::size_t> widths;
    for (const auto& cells : rows_) {
      widths.resize(std::max(widths.size(), cells.size()));
      for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
    }
    std::string out;
    std::vector<std::string_view> views;
    for (const auto& cells : rows_) {
      views.assign(cells.begin(), cells.end());
      appendTableLine(out, views, widths);
    }
    return out;
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace tq::cli
