// SPDX-License-Identifier: Apache-2.0
// Names parametrised test cases after the `name` member of their case. Each
// case type also prints that name, so that a failure says which case failed
// rather than its bytes:
//   friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tq::test {

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& testCase) {
  return testCase.param.name;
}

}  // namespace tq::test
