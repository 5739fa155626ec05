// SPDX-License-Identifier: Apache-2.0
// Strict reading of JSON objects: every key is known, every number in range,
// and each complaint names where in the document it is.
#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/error.h"

namespace tq::sim {

class ObjectReader {
 public:
  ObjectReader(const nlohmann::json& json, std::string where);

  // Each reader leaves `out` as it was when the key is absent.
  void boolean(const char* key, bool& out);
  void string(const char* key, std::string& out);
  template <typename T>
  void integer(const char* key, T& out, std::int64_t min = std::numeric_limits<T>::min(),
               std::int64_t max = static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    if (const nlohmann::json* value = find(key)) out = static_cast<T>(checkedInteger(*value, key, min, max));
  }
  // A number (an integer or not) from min to max.
  void number(const char* key, double& out, double min, double max);
  // The value under `key`, or nullptr when it is absent.
  const nlohmann::json* find(const char* key);
  // Refuses keys that no reader asked for.
  void finish() const;

  std::string path(const char* key) const { return where_ + "." + key; }

 private:
  std::int64_t checkedInteger(const nlohmann::json& value, const char* key, std::int64_t min,
                              std::int64_t max) const;

  const nlohmann::json& json_;
  std::string where_;
  std::set<std::string> seen_;
};

// Throws ConfigError unless `json` is an array; `where` names it.
const nlohmann::json& requireArray(const nlohmann::json& json, const std::string& where);

}  // namespace tq::sim
