// SPDX-License-Identifier: Apache-2.0
// Looking a row up in a table written as data.
#pragma once

#include <algorithm>
#include <ranges>

namespace tq {

// The first row of rows that matches accepts, or null: a lookup that finds
// nothing says so, and no caller compares against, or reads, an end iterator.
template <std::ranges::forward_range Rows, typename Match>
const std::ranges::range_value_t<Rows>* firstMatchingRow(const Rows& rows, Match matches) {
  const auto row = std::ranges::find_if(rows, matches);
  return row == std::ranges::end(rows) ? nullptr : &*row;
}

}  // namespace tq
