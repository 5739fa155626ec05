#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/real_device.h"
#include "tests/support/scripted_device.h"

namespace tq {
namespace {

using test::Answer;
using test::Bytes;
using test::ScriptedDevice;

constexpr std::uint8_t inquiry = 0x12;

Bytes inquiryWithType(std::uint8_t byte0) {
  Bytes data = test::inquiryData("TGTSIM  ", "CHANGER         ", "0001");
  data[0] = byte0;
  return data;
}

OpenFailure failureOf(ScriptedDevice& device) {
  try {
    requireMediumChanger(device, "the device");
  } catch (const DeviceOpenError& error) {
    return error.failure();
  }
  ADD_FAILURE() << "accepted";
  return OpenFailure::BadName;
}

TEST(RequireMediumChanger, AcceptsAConnectedChangerWithOneInquiry) {
  ScriptedDevice device;
  device.on(inquiry, test::withData(inquiryWithType(0x08)));
  EXPECT_NO_THROW(requireMediumChanger(device, "the device"));
  ASSERT_EQ(device.commands().size(), 1u);
  EXPECT_EQ(device.commands()[0].cdb, (Bytes{inquiry, 0, 0, 0, 96, 0}));
  EXPECT_EQ(device.commands()[0].direction, Direction::In);
}

struct RefusedUnit {
  const char* name;
  Answer answer;
  OpenFailure failure;
};

void PrintTo(const RefusedUnit& unit, std::ostream* out) { *out << unit.name; }

class RequireMediumChangerRefuses : public ::testing::TestWithParam<RefusedUnit> {};

TEST_P(RequireMediumChangerRefuses, WithTheRightReason) {
  ScriptedDevice device;
  device.on(inquiry, GetParam().answer);
  EXPECT_EQ(failureOf(device), GetParam().failure);
}

Answer noAnswer(TransportError error) {
  Answer answer;
  answer.error = error;
  return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RequireMediumChangerRefuses,
    ::testing::Values(RefusedUnit{"tape", test::withData(inquiryWithType(0x01)), OpenFailure::NotAChanger},
                      RefusedUnit{"disk", test::withData(inquiryWithType(0x00)), OpenFailure::NotAChanger},
                      RefusedUnit{"controller", test::withData(inquiryWithType(0x0C)), OpenFailure::NotAChanger},
                      RefusedUnit{"absent", test::withData(inquiryWithType(0x7F)), OpenFailure::NoSuchUnit},
                      RefusedUnit{"notConnected", test::withData(inquiryWithType(0x28)), OpenFailure::NoSuchUnit},
                      RefusedUnit{"unsupportedLun", test::checkCondition(0x05, 0x25, 0x00), OpenFailure::NoSuchUnit},
                      RefusedUnit{"otherSense", test::checkCondition(0x04, 0x44, 0x00), OpenFailure::NotAChanger},
                      RefusedUnit{"noData", test::withData({}), OpenFailure::NotAChanger},
                      RefusedUnit{"timeout", noAnswer(TransportError::Timeout), OpenFailure::Unreachable},
                      RefusedUnit{"gone", noAnswer(TransportError::Disconnected), OpenFailure::Unreachable}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RequireMediumChanger, NamesTheTypeItFound) {
  ScriptedDevice device;
  device.on(inquiry, test::withData(inquiryWithType(0x01)));
  try {
    requireMediumChanger(device, "iscsi://127.0.0.1/iqn.2024-01.t:c/1");
    FAIL();
  } catch (const DeviceOpenError& error) {
    EXPECT_STREQ(error.what(),
                 "iscsi://127.0.0.1/iqn.2024-01.t:c/1 is a tape drive (peripheral device type 01h), not a medium "
                 "changer");
  }
}

// ---- the CHAP secret ------------------------------------------------------------

class IscsiSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = std::filesystem::temp_directory_path() / ("tq-secret-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    ::unsetenv(iscsiSecretVariable);
  }
  void TearDown() override {
    ::unsetenv(iscsiSecretVariable);
    std::filesystem::remove_all(directory);
  }

  std::string writeFile(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = (directory / name).string();
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }

  OpenFailure failureReading(const RealDeviceOptions& options, std::string& message) {
    try {
      readIscsiSecret(options);
    } catch (const DeviceOpenError& error) {
      message = error.what();
      return error.failure();
    }
    return OpenFailure::BadName;
  }

  std::filesystem::path directory;
};

TEST_F(IscsiSecret, ComesFromAPrivateFileWithoutItsLineEnd) {
  RealDeviceOptions options;
  options.iscsiSecretFile = writeFile("secret", "s3cret-value\r\n", 0600);
  ::setenv(iscsiSecretVariable, "from-the-environment", 1);
  EXPECT_EQ(readIscsiSecret(options), "s3cret-value");
}

TEST_F(IscsiSecret, ComesFromTheEnvironmentWhenNoFileIsNamed) {
  EXPECT_EQ(readIscsiSecret({}), std::nullopt);
  ::setenv(iscsiSecretVariable, "from-the-environment", 1);
  EXPECT_EQ(readIscsiSecret({}), "from-the-environment");
}

TEST_F(IscsiSecret, RefusesFilesOthersCanReachOrThatAreNotPlainFiles) {
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {writeFile("world-readable", "s3cret-value", 0644), "read or written by others"},
      {writeFile("world-writable", "s3cret-value", 0602), "read or written by others"},
      {writeFile("empty", "", 0600), "empty"},
      {writeFile("long", std::string(256, 'x'), 0600), "longer than 255"},
      {directory.string(), "not a regular file"},
      {(directory / "missing").string(), "cannot open"},
  };
  for (const Case& c : cases) {
    RealDeviceOptions options;
    options.iscsiSecretFile = c.path;
    std::string message;
    EXPECT_EQ(failureReading(options, message), OpenFailure::BadSecret) << c.path;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
}

TEST_F(IscsiSecret, AFileWithoutAUserInTheNameIsAMistake) {
  RealDeviceOptions options;
  options.iscsiSecretFile = writeFile("secret", "s3cret-value", 0600);
  try {
    openRealDevice("iscsi://127.0.0.1:1/iqn.2024-01.t:c/1", options);
    FAIL();
  } catch (const DeviceOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::BadSecret);
  }
}

TEST_F(IscsiSecret, AUserWithoutASecretIsRefusedBeforeAnyConnection) {
  try {
    openRealDevice("iscsi://backup@127.0.0.1:1/iqn.2024-01.t:c/1", {});
    FAIL();
  } catch (const DeviceOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::BadSecret);
    EXPECT_NE(std::string(error.what()).find(iscsiSecretVariable), std::string::npos);
  }
}

// ---- names ----------------------------------------------------------------------

TEST(RealDeviceName, OnlyTheTwoFormsAreOpened) {
  EXPECT_TRUE(isRealDeviceName("iscsi://127.0.0.1/iqn.2024-01.t:c/1"));
  EXPECT_TRUE(isRealDeviceName("/dev/sg3"));
  EXPECT_FALSE(isRealDeviceName("/var/lib/tqchanger/library.json"));
  for (const char* deviceName : {"/dev/sg", "/dev/sg1a", "/dev/sg/1", "/dev/sda", "library.json"}) {
    try {
      openRealDevice(deviceName, {});
      ADD_FAILURE() << "opened " << deviceName;
    } catch (const DeviceOpenError& error) {
      EXPECT_EQ(error.failure(), OpenFailure::BadName) << deviceName;
    }
  }
}

TEST(RealDeviceName, AMissingNodeCannotBeOpened) {
  try {
    openRealDevice("/dev/sg999999", {});
    FAIL();
  } catch (const DeviceOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::CannotOpen);
    EXPECT_NE(std::string(error.what()).find("/dev/sg999999"), std::string::npos);
  }
}

}  // namespace
}  // namespace tq
