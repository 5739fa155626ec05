// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/changer_client.h"
#include "host/transports/real_device.h"
#include "tests/support/opcodes.h"
#include "tests/support/open_failure.h"
#include "tests/support/scripted_device.h"

namespace tq {
namespace {

using test::Answer;
using test::Bytes;
using test::ScriptedDevice;
namespace opcode = test::opcode;

// Checks how a real device is opened: which commands the start sends, how the answers become an
// OpenFailure, where the CHAP secret comes from, how a LUN list is read and which names count as
// devices. The start tests run a Changer over a RealDevice whose transport is a scripted device,
// then ask for the verdict on the recorded INQUIRY. The secret tests work on files in a directory
// of their own and on one environment variable, both reset around each test.
Bytes inquiryWithType(std::uint8_t byte0) {
  Bytes data = test::inquiryData("TGTSIM  ", "CHANGER         ", "0001");
  // Byte 0 holds the peripheral qualifier in its top three bits and the device type in the low
  // five, so 0x28 is qualifier 1 with type 8.
  data[0] = byte0;
  return data;
}

// A real device over a scripted library, started as the tool starts one: the
// driver's unit start, then the opener's verdict on what it learnt.
class StartedDevice : public ::testing::Test {
 protected:
  StartedDevice() { test::scriptLibrary(device); }

  // The standard INQUIRY answers so; the serial number page as before.
  void answerInquiry(Answer answer) {
    // Bit 0 of CDB byte 1 marks a request for a vital product data page. The answer is captured by
    // value because the handler runs after this call has returned.
    device.on(opcode::kInquiry, [answer](const test::RecordedCommand& command) {
      return (command.cdb[1] & 0x01) != 0 ? test::withData(test::serialNumberPage("S1")) : answer;
    });
  }

  // Constructing the Changer sends the start commands through real; requireMediumChanger judges
  // what they brought back, so it has to come second.
  void start() {
    Changer changer(real);
    real.requireMediumChanger();
  }

  // Turns the exception into a value to compare. If nothing is thrown, the test is marked as
  // failed and BadName is returned, which no refusal in the table below expects.
  OpenFailure failureOfStart(std::string* message = nullptr) {
    try {
      start();
    } catch (const DeviceOpenError& error) {
      if (message != nullptr) *message = error.what();
      return error.failure();
    }
    ADD_FAILURE() << "accepted";
    return OpenFailure::BadName;
  }

  // Declaration order matters: device is bound before the pointer is moved into real, and stays
  // valid because the move hands over the object without relocating it. From then on owned is
  // empty.
  std::unique_ptr<ScriptedDevice> owned = std::make_unique<ScriptedDevice>();
  ScriptedDevice& device = *owned;
  RealDevice real{"the device", std::move(owned)};
};

TEST_F(StartedDevice, AChangerIsKnownFromTheStartsOwnCommandsAlone) {
  EXPECT_NO_THROW(start());
  std::vector<Bytes> sent;
  for (const auto& command : device.commands()) sent.push_back(command.cdb);
  // The whole list is compared, so an extra, missing or reordered command fails. The fifth byte of
  // each CDB is the allocation length: 24, 96 and 36 bytes.
  EXPECT_EQ(sent, (std::vector<Bytes>{Bytes{opcode::kModeSense6, 0x08, 0x1D, 0, 24, 0},
                                      Bytes{opcode::kInquiry, 0, 0, 0, 96, 0},
                                      Bytes{opcode::kInquiry, 1, 0x80, 0, 36, 0}}))
      << "MODE SENSE, INQUIRY and the serial number page, as the unit start sends them, and nothing else";
}

TEST_F(StartedDevice, TheLastAnswerToARepeatedInquiryCounts) {
  device.then(opcode::kInquiry, test::checkCondition(0x06, 0x29, 0x00));  // the class driver sends it again
  EXPECT_NO_THROW(start());
  // The refused INQUIRY, its repeat and the serial number page make three.
  EXPECT_EQ(device.commands(opcode::kInquiry).size(), 3u);
}

struct RefusedUnit {
  const char* name;
  Answer answer;
  OpenFailure failure;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const RefusedUnit& unit, std::ostream* out) { *out << unit.name; }

class StartedDeviceRefuses : public StartedDevice, public ::testing::WithParamInterface<RefusedUnit> {};

TEST_P(StartedDeviceRefuses, WithTheRightReason) {
  answerInquiry(GetParam().answer);
  EXPECT_EQ(failureOfStart(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StartedDeviceRefuses,
    ::testing::Values(RefusedUnit{"tape", test::withData(inquiryWithType(0x01)), OpenFailure::NotAChanger},
                      RefusedUnit{"disk", test::withData(inquiryWithType(0x00)), OpenFailure::NotAChanger},
                      RefusedUnit{"controller", test::withData(inquiryWithType(0x0C)), OpenFailure::NotAChanger},
                      RefusedUnit{"absent", test::withData(inquiryWithType(0x7F)), OpenFailure::NoSuchUnit},
                      RefusedUnit{"notConnected", test::withData(inquiryWithType(0x28)), OpenFailure::NoSuchUnit},
                      RefusedUnit{"unsupportedLun", test::checkCondition(0x05, 0x25, 0x00), OpenFailure::NoSuchUnit},
                      RefusedUnit{"otherSense", test::checkCondition(0x04, 0x44, 0x00), OpenFailure::NotAChanger},
                      RefusedUnit{"noData", test::withData({}), OpenFailure::NotAChanger},
                      RefusedUnit{"timeout", test::noAnswer(TransportError::Timeout), OpenFailure::Unreachable},
                      RefusedUnit{"gone", test::noAnswer(TransportError::Disconnected), OpenFailure::Unreachable}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(StartedDevice, NamesTheTypeItFound) {
  answerInquiry(test::withData(inquiryWithType(0x01)));
  std::string message;
  failureOfStart(&message);
  EXPECT_EQ(message, "the device: device type 01h (tape) is not a medium changer");
}

// ---- the CHAP secret ------------------------------------------------------------

class IscsiSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    directory = std::filesystem::temp_directory_path() / ("tq-secret-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    ::unsetenv(kIscsiSecretVariable);
  }
  void TearDown() override {
    ::unsetenv(kIscsiSecretVariable);
    std::filesystem::remove_all(directory);
  }

  // The temporary stream is closed at the end of its statement, so the content is on file before
  // the mode changes. chmod is used because the umask does not apply to it, which makes 0602 come
  // out exactly.
  std::string writeFile(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = (directory / name).string();
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Returns BadName when the secret was accepted, so a comparison with BadSecret then fails.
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
  ::setenv(kIscsiSecretVariable, "from-the-environment", 1);
  // The file wins over the variable, and both the carriage return and the line feed are dropped.
  EXPECT_EQ(readIscsiSecret(options), "s3cret-value");
}

TEST_F(IscsiSecret, ComesFromTheEnvironmentWhenNoFileIsNamed) {
  // Neither source being set is no error in itself; it yields no value.
  EXPECT_EQ(readIscsiSecret({}), std::nullopt);
  ::setenv(kIscsiSecretVariable, "from-the-environment", 1);
  EXPECT_EQ(readIscsiSecret({}), "from-the-environment");
}

TEST_F(IscsiSecret, RefusesFilesOthersCanReachOrThatAreNotPlainFiles) {
  struct Case {
    std::string path;
    const char* reason;
  };
  // Mode 0602 lets others write but not read, so either permission alone is enough for refusal.
  // The 256 characters are one more than the longest accepted secret.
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
    // The message may name the path but must not quote the content of the file.
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
}

TEST_F(IscsiSecret, AFileWithoutAUserInTheNameIsAMistake) {
  RealDeviceOptions options;
  options.iscsiSecretFile = writeFile("secret", "s3cret-value", 0600);
  try {
    // The URL has no user before the host, so the secret has nobody to belong to. BadSecret shows
    // that this is reported rather than a failed connection.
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
    // SetUp cleared the variable, so no secret exists; the message has to name the variable that
    // could supply one.
    EXPECT_NE(std::string(error.what()).find(kIscsiSecretVariable), std::string::npos);
  }
}

// ---- the LUNs of a target --------------------------------------------------------

TEST(LunList, TakesEachLunAsFarAsTheBytesArrived) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::uint16_t> luns;
  };
  // The first four bytes are the big-endian list length, 32 bytes or four entries of eight; the
  // next four are reserved.
  const Bytes header = {0, 0, 0, 32, 0, 0, 0, 0};  // four entries
  Bytes four = header;
  // The top two bits of an entry choose the addressing method. 0x41 0x02 is flat addressing, whose
  // other 14 bits give LUN 0x102; 0x80 0x01 uses another method and is skipped.
  for (const Bytes& entry : {Bytes{0x00, 0x00}, Bytes{0x00, 0x05}, Bytes{0x41, 0x02}, Bytes{0x80, 0x01}}) {
    four.insert(four.end(), entry.begin(), entry.end());
    four.insert(four.end(), 6, 0);
  }
  Bytes shortLength = four;
  shortLength[3] = 8;
  Bytes otherBus = header;
  otherBus[3] = 8;
  otherBus.insert(otherBus.end(), {0x01, 0x03, 0, 0, 0, 0, 0, 0});
  // Both the stated length and the bytes present limit the result. Cutting 10 of the 40 bytes
  // leaves 22 after the header: two whole entries and six bytes of a third, hence 0 and 5.
  const Case cases[] = {
      {"peripheral and flat; another method left out", four, {0, 5, 0x102}},
      {"an entry cut short", Bytes(four.begin(), four.end() - 10), {0, 5}},
      {"a length beyond what arrived", Bytes(four.begin(), four.begin() + 16), {0}},
      {"a length shorter than what arrived", shortLength, {0}},
      {"a peripheral LUN on another bus", otherBus, {}},
      {"no header", Bytes{0, 0, 0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lunsOf(c.data), c.luns) << c.name;
}

// ---- names ----------------------------------------------------------------------

TEST(RealDeviceName, URLsAndPathsAreRealDevices) {
  // A leading slash is enough even if nothing exists there, as /nonexistent shows.
  for (const char* name : {"iscsi://127.0.0.1/iqn.2024-01.t:c/1", "/dev/sg3", "/dev/tape/by-id/scsi-changer",
                           "./changer", "/nonexistent"}) {
    EXPECT_TRUE(isRealDeviceName(name)) << name;
  }
  // A word names a path only when something of that name is here.
  for (const char* name : {"tape:0", "changer", ""}) EXPECT_FALSE(isRealDeviceName(name)) << name;
  try {
    openRealDevice("tape:0", {});
    ADD_FAILURE() << "opened tape:0";
  } catch (const DeviceOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::BadName);
  }
}

}  // namespace
}  // namespace tq
