// SPDX-License-Identifier: Apache-2.0
#include "sim/faults.h"

#include <algorithm>
#include <type_traits>

#include "scsi/rows.h"

namespace tq::sim {
namespace {

// Both tables are indexed by their enumeration.
template <typename Table, typename Field>
constexpr bool inEnumOrder(const Table& table, Field field) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (static_cast<std::size_t>(table[i].*field) != i) return false;
  }
  return true;
}
// info() indexes these tables by enumerator without a search, so a row out of place has to stop
// the build here.
static_assert(inEnumOrder(kConditions, &ConditionInfo::condition));
static_assert(inEnumOrder(kUnitAttentions, &UnitAttentionInfo::attention));

// Finds the first row with exactly this name, case included, and returns a copy of the chosen
// field. An unknown name gives nullopt, so the caller decides how to complain.
template <typename Table, typename Field>
auto byName(const Table& table, std::string_view name, Field field) -> std::optional<std::remove_cvref_t<decltype(table[0].*field)>> {
  const auto* entry = firstMatchingRow(table, [&](const auto& row) { return name == row.name; });
  if (entry == nullptr) return std::nullopt;
  return entry->*field;
}

}  // namespace

const ConditionInfo& info(Condition condition) { return kConditions[static_cast<std::size_t>(condition)]; }

const UnitAttentionInfo& info(UnitAttention attention) {
  return kUnitAttentions[static_cast<std::size_t>(attention)];
}

std::optional<Condition> conditionFromString(std::string_view name) {
  return byName(kConditions, name, &ConditionInfo::condition);
}

std::optional<UnitAttention> unitAttentionFromString(std::string_view name) {
  return byName(kUnitAttentions, name, &UnitAttentionInfo::attention);
}

// Rows are picked by sense key, so SelfTestFailure and AbortedMove never count as not ready. Table
// order is the precedence: with Offline and DoorOpen both set, the Offline row is returned. The
// pointer leads into the constant table and outlives this object.
const ConditionInfo* Faults::notReady() const {
  return firstMatchingRow(kConditions, [&](const ConditionInfo& entry) {
    return entry.senseKey == sense_key::kNotReady && holds(entry.condition);
  });
}

void Faults::raise(UnitAttention attention) {
  if (std::find(unitAttentions.begin(), unitAttentions.end(), attention) == unitAttentions.end()) {
    unitAttentions.push_back(attention);
  }
}

}  // namespace tq::sim
