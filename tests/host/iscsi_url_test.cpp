// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "host/transports/iscsi_transport.h"
#include "host/transports/real_device.h"

namespace tq {
namespace {

struct GoodUrl {
  const char* deviceName;
  const char* user;
  const char* host;
  std::uint16_t port;
  const char* target;
  std::uint16_t lun;
  const char* portal;
};

void PrintTo(const GoodUrl& url, std::ostream* out) { *out << url.deviceName; }

class IscsiUrlAccepted : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(IscsiUrlAccepted, SplitsIntoItsParts) {
  const GoodUrl& want = GetParam();
  const IscsiUrl url = parseIscsiUrl(want.deviceName);
  EXPECT_EQ(url.user, want.user);
  EXPECT_EQ(url.host, want.host);
  EXPECT_EQ(url.port, want.port);
  EXPECT_EQ(url.target, want.target);
  EXPECT_EQ(url.lun, want.lun);
  EXPECT_EQ(url.portal(), want.portal);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IscsiUrlAccepted,
    ::testing::Values(
        GoodUrl{"iscsi://127.0.0.1/iqn.2024-01.test:changer/1", "", "127.0.0.1", 3260, "iqn.2024-01.test:changer", 1,
                "127.0.0.1:3260"},
        GoodUrl{"iscsi://backup@localhost:13260/iqn.2024-01.test:lib.a-1/0", "backup", "localhost", 13260,
                "iqn.2024-01.test:lib.a-1", 0, "localhost:13260"},
        GoodUrl{"iscsi://[::1]:3261/eui.02004567A425678D/16383", "", "::1", 3261, "eui.02004567A425678D", 16383,
                "[::1]:3261"},
        GoodUrl{"iscsi://[::1]/naa.52004567BA64678D/2", "", "::1", 3260, "naa.52004567BA64678D", 2, "[::1]:3260"}));

struct BadUrl {
  const char* deviceName;
  const char* reason;  // a part of the message that says what is wrong
};

void PrintTo(const BadUrl& url, std::ostream* out) { *out << url.deviceName; }

class IscsiUrlRefused : public ::testing::TestWithParam<BadUrl> {};

TEST_P(IscsiUrlRefused, SaysWhyAndNeverEchoesTheUserPart) {
  try {
    parseIscsiUrl(GetParam().deviceName);
    FAIL() << "accepted " << GetParam().deviceName;
  } catch (const DeviceOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::BadName);
    const std::string message = error.what();
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    EXPECT_NE(message.find("iscsi://[user@]host[:port]/target-iqn/lun"), std::string::npos) << message;
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IscsiUrlRefused,
    ::testing::Values(BadUrl{"iscsi:/127.0.0.1/iqn.2024-01.t:c/1", "begin with iscsi://"},
                      BadUrl{"ISCSI://127.0.0.1/iqn.2024-01.t:c/1", "begin with iscsi://"},
                      BadUrl{"iscsi://127.0.0.1", "no target name"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t:c", "no LUN"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t:c/", "LUN"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t:c/1/", "iSCSI name"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t:c/16384", "LUN"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t:c/-1", "LUN"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t:c/1x", "LUN"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t:c/ 1", "LUN"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t%3Ac/1", "iSCSI name"},
                      BadUrl{"iscsi://127.0.0.1/changer/1", "iSCSI name"},
                      BadUrl{"iscsi://127.0.0.1//1", "iSCSI name"},
                      BadUrl{"iscsi://127.0.0.1/iqn.2024-01.t:c?x=1/1", "iSCSI name"},
                      BadUrl{"iscsi:///iqn.2024-01.t:c/1", "host"},
                      BadUrl{"iscsi://host_1/iqn.2024-01.t:c/1", "host"},
                      BadUrl{"iscsi://127.0.0.1:/iqn.2024-01.t:c/1", "empty port"},
                      BadUrl{"iscsi://127.0.0.1:0/iqn.2024-01.t:c/1", "port"},
                      BadUrl{"iscsi://127.0.0.1:65536/iqn.2024-01.t:c/1", "port"},
                      BadUrl{"iscsi://127.0.0.1:+80/iqn.2024-01.t:c/1", "port"},
                      BadUrl{"iscsi://[::1/iqn.2024-01.t:c/1", "unclosed"},
                      BadUrl{"iscsi://[::1]x/iqn.2024-01.t:c/1", "after the IPv6"},
                      BadUrl{"iscsi://[zz]/iqn.2024-01.t:c/1", "IPv6"},
                      BadUrl{"iscsi://@127.0.0.1/iqn.2024-01.t:c/1", "user name"},
                      BadUrl{"iscsi://us er@127.0.0.1/iqn.2024-01.t:c/1", "user name"},
                      BadUrl{"iscsi://backup%hunter2@127.0.0.1/iqn.2024-01.t:c/1", "password"},
                      BadUrl{"iscsi://backup:hunter2@127.0.0.1/iqn.2024-01.t:c/1", "password"}));

// A portal is the part of a device name before the target; list finds the rest.
TEST(IscsiPortal, IsTheAuthorityOfADeviceNameAlone) {
  struct Case {
    const char* portalName;
    const char* user;
    const char* portal;
  };
  for (const Case& c : {Case{"iscsi://127.0.0.1", "", "127.0.0.1:3260"},
                        Case{"iscsi://127.0.0.1/", "", "127.0.0.1:3260"},
                        Case{"iscsi://backup@[::1]:3261", "backup", "[::1]:3261"}}) {
    const IscsiUrl url = parseIscsiPortal(c.portalName);
    EXPECT_EQ(url.user, c.user) << c.portalName;
    EXPECT_EQ(url.portal(), c.portal) << c.portalName;
    EXPECT_EQ(url.target, "") << c.portalName;
  }
  IscsiUrl unit = parseIscsiPortal("iscsi://backup@127.0.0.1");
  unit.target = "iqn.2024-01.t:c";
  unit.lun = 2;
  EXPECT_EQ(unit.deviceName(), "iscsi://backup@127.0.0.1:3260/iqn.2024-01.t:c/2");
  EXPECT_EQ(parseIscsiUrl(unit.deviceName()).lun, 2) << "a device name that parseIscsiUrl reads back";
}

TEST(IscsiPortal, RefusesATargetOrAPasswordWithThePortalsForm) {
  for (const char* portalName : {"iscsi://127.0.0.1/iqn.2024-01.t:c/1", "iscsi://127.0.0.1//", "127.0.0.1",
                                 "iscsi://backup:hunter2@127.0.0.1", "iscsi://host_1"}) {
    try {
      parseIscsiPortal(portalName);
      ADD_FAILURE() << "accepted " << portalName;
    } catch (const DeviceOpenError& error) {
      const std::string message = error.what();
      EXPECT_EQ(error.failure(), OpenFailure::BadName) << portalName;
      EXPECT_TRUE(message.starts_with("invalid iSCSI portal: ")) << message;
      EXPECT_TRUE(message.ends_with("; expected iscsi://[user@]host[:port]")) << message;
      EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace tq
