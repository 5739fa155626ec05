// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "cli/verbs/verbs.h"

namespace tq::cli {
namespace {

// Holds numberValue to whole texts in decimal or 0x hexadecimal that fit 64 bits:
// 18446744073709551615 is the largest accepted, one more gives no value instead of wrapping, and a
// sign, a space or an exponent gives none either.
TEST(NumberText, DecimalOrHexadecimalAndNothingThatCouldBeMisread) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"24", 24},
      {"0x1000", 0x1000},
      {"0XfF", 0xFF},
      {"18446744073709551615", UINT64_MAX},
      {"010", std::nullopt},  // would be 8 as octal
      {"18446744073709551616", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(numberValue(text), value) << '"' << text << '"';
}

}  // namespace
}  // namespace tq::cli
