// Names parametrised test cases after the `name` member of their case.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tq::test {

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& testCase) {
  return testCase.param.name;
}

}  // namespace tq::test
