// SPDX-License-Identifier: Apache-2.0
#include "sim/json_reader.h"

namespace tq::sim {

// Reads settings out of one JSON object and throws ConfigError with the path of the value at
// fault. Each typed reader goes through find, which notes the key as known, and finish then
// compares the object's keys with those notes, so it must be called after all the reads. The
// reader keeps a reference to the JSON, which has to outlive it.
ObjectReader::ObjectReader(const nlohmann::json& json, std::string where) : json_(json), where_(std::move(where)) {
  if (!json_.is_object()) throw ConfigError(where_ + ": expected an object");
}

const nlohmann::json* ObjectReader::find(const char* key) {
  // The key is noted even when it is absent, since a reader asking for it is what makes it known
  // to finish.
  seen_.insert(key);
  auto it = json_.find(key);
  return it == json_.end() ? nullptr : &*it;
}

void ObjectReader::boolean(const char* key, bool& out) {
  if (const nlohmann::json* value = find(key)) {
    if (!value->is_boolean()) throw ConfigError(path(key) + ": expected true or false");
    out = value->get<bool>();
  }
}

void ObjectReader::string(const char* key, std::string& out) {
  if (const nlohmann::json* value = find(key)) {
    if (!value->is_string()) throw ConfigError(path(key) + ": expected a string");
    out = value->get<std::string>();
  }
}

void ObjectReader::number(const char* key, double& out, double min, double max) {
  if (const nlohmann::json* value = find(key)) {
    if (!value->is_number()) throw ConfigError(path(key) + ": expected a number");
    const double number = value->get<double>();
    // A NaN fails both comparisons, so the negated form refuses it too, which testing for below
    // min or above max would not.
    if (!(number >= min && number <= max)) {
      throw ConfigError(path(key) + ": " + value->dump() + " is out of range " + nlohmann::json(min).dump() + ".." +
                        nlohmann::json(max).dump());
    }
    out = number;
  }
}

std::int64_t ObjectReader::checkedInteger(const nlohmann::json& value, const char* key, std::int64_t min,
                                          std::int64_t max) const {
  if (!value.is_number_integer()) throw ConfigError(path(key) + ": expected an integer");
  // Unsigned values are compared before the conversion to a signed type: 18446744073709551615
  // would otherwise come out as -1 and could pass a range that allows negatives.
  const bool tooLarge = value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(max);
  const std::int64_t number = tooLarge ? max : value.get<std::int64_t>();
  if (tooLarge || number < min || number > max) {
    throw ConfigError(path(key) + ": " + value.dump() + " is out of range " + std::to_string(min) + ".." +
                      std::to_string(max));
  }
  return number;
}

void ObjectReader::finish() const {
  for (const auto& [key, value] : json_.items()) {
    if (!seen_.contains(key)) throw ConfigError(where_ + ": unknown key \"" + key + "\"");
  }
}

const nlohmann::json& requireArray(const nlohmann::json& json, const std::string& where) {
  if (!json.is_array()) throw ConfigError(where + ": expected an array");
  return json;
}

}  // namespace tq::sim
