// The simulator's lookups in its tables (commands, mode pages, names).
#pragma once

#include <algorithm>
#include <ranges>

namespace tq::sim {

// The first row that matches accepts, or null when none does. The simulator
// keeps its own (it sees no more of the host than host/transport.h).
template <std::ranges::forward_range Rows, typename Match>
const std::ranges::range_value_t<Rows>* firstMatchingRow(const Rows& rows, Match matches) {
  const auto row = std::ranges::find_if(rows, matches);
  return row == std::ranges::end(rows) ? nullptr : &*row;
}

}  // namespace tq::sim
