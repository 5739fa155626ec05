// SPDX-License-Identifier: Apache-2.0
// The image tests' main: a violation of the calling convention fails the
// running test, which then goes on with the host's registers and stack intact.
#include <gtest/gtest.h>

#include "tests/image/image_call.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tq::image::setViolationHandler([](const std::string& message) { ADD_FAILURE() << message; });
  return RUN_ALL_TESTS();
}
