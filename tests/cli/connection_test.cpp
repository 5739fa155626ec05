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

// The platform's class driver retries as it sees fit: the tool asks again
// only when a wait is asked for, and only after a request that did not run.
TEST(ServedWaits, ARequestTheLibraryWasNotReadyForIsMadeAgainOnlyWithAWait) {
  struct NotReadyAtFirst : tq::test::ServedRequests {
    ControlResult control(ULONG code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override {
      answer.status = requests.empty() ? first : STATUS_SUCCESS;
      return ServedRequests::control(code, input, output);
    }
    NTSTATUS first = STATUS_DEVICE_NOT_READY;
  };
  const struct {
    const char* name;
    NTSTATUS first;
    std::optional<double> wait;
    NTSTATUS status;
    std::size_t requests;
  } cases[] = {
      {"not ready, no wait asked for", STATUS_DEVICE_NOT_READY, std::nullopt, STATUS_DEVICE_NOT_READY, 1},
      {"not ready, a wait", STATUS_DEVICE_NOT_READY, 0.1, STATUS_SUCCESS, 2},
      {"busy, a wait", STATUS_DEVICE_BUSY, 0.1, STATUS_SUCCESS, 2},
      {"a door that is open does not close by waiting", STATUS_DEVICE_DOOR_OPEN, 0.1, STATUS_DEVICE_DOOR_OPEN, 1},
  };
  for (const auto& c : cases) {
    auto owned = std::make_unique<NotReadyAtFirst>();
    owned->first = c.first;
    const NotReadyAtFirst& served = *owned;
    GlobalOptions options;
    options.wait = c.wait;
    Connection connection(std::move(owned), kDevice, options);
    EXPECT_EQ(connection.changer().getStatus(), c.status) << c.name;
    EXPECT_EQ(served.requests.size(), c.requests) << c.name;
  }
}

}  // namespace
}  // namespace tq::cli
