// SPDX-License-Identifier: Apache-2.0
// A connection to a device that serves the changer's requests itself: the typed
// calls reach it, its failures are explained by their status alone, and what
// only a hosted driver can do is refused by name.
#include <gtest/gtest.h>

#include "cli/connection.h"
#include "platform/changer_ioctl.h"
#include "tests/support/served_requests.h"

namespace tq::cli {
namespace {

constexpr const char* kDevice = R"(\\.\Changer0)";

class ServedConnection : public ::testing::Test {
 protected:
  ServedConnection() {
    auto owned = std::make_unique<tq::test::ServedRequests>();
    served = owned.get();
    connection = std::make_unique<Connection>(std::move(owned), kDevice);
  }

  tq::test::ServedRequests* served;
  std::unique_ptr<Connection> connection;
};

TEST_F(ServedConnection, TypedCallsBecomeRequestsToTheDevice) {
  connection->begin();
  EXPECT_EQ(connection->changer().getStatus(), STATUS_SUCCESS);
  ASSERT_EQ(served->requests.size(), 1u);
  EXPECT_EQ(served->requests[0].code, IOCTL_CHANGER_GET_STATUS);
}

TEST_F(ServedConnection, AFailureIsExplainedByItsStatusAlone) {
  try {
    connection->check(STATUS_DEVICE_NOT_READY, "asking whether the library is ready");
    FAIL() << "a failed status passed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), ExitCode::NotReady) << failure.what();
    EXPECT_NE(std::string(failure.what()).find("asking whether the library is ready"), std::string::npos)
        << failure.what();
  }
}

TEST_F(ServedConnection, RefusesTheSelfTestNamingTheDevice) {
  try {
    connection->hosted("self-test");
    FAIL() << "a served device offered a hosted driver";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), ExitCode::Usage) << failure.what();
    const std::string message = failure.what();
    EXPECT_NE(message.find("self-test"), std::string::npos) << message;
    EXPECT_NE(message.find(kDevice), std::string::npos) << message;
  }
  EXPECT_TRUE(served->requests.empty()) << "the refusal asked the device first";
}

}  // namespace
}  // namespace tq::cli
