// SPDX-License-Identifier: Apache-2.0
// The Windows build's changer names and the meaning of the Win32 errors met
// opening one; portable, so tested here.
#include "host/windows/windows_changer.h"

#include <gtest/gtest.h>

#include "tests/support/served_requests.h"

namespace tq {
namespace {

// Both spellings must come out in one form, with a capital C and small letters after it, so that
// equal devices have equal paths. The number has to be present, made of digits alone and end the
// name: "Changer-1" and a trailing "\x" are turned down.
TEST(WindowsChangerPath, TakesBothSpellingsAndNothingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {R"(\\.\Changer0)", R"(\\.\Changer0)"},
      {R"(\\.\CHANGER12)", R"(\\.\Changer12)"},  // device names are not case-sensitive
      {"changer:3", R"(\\.\Changer3)"},
      {R"(\\.\Changer)", std::nullopt},
      {R"(\\.\Changer-1)", std::nullopt},
      {R"(\\.\Changer0\x)", std::nullopt},
      {R"(\\.\Tape0)", std::nullopt},
      {R"(\\?\Changer0)", std::nullopt},
      {"changer:", std::nullopt},
      {"changer:x", std::nullopt},
      {"changer:12345", std::nullopt},  // more digits than any machine has changers
      {"Changer0", std::nullopt},
      {"sim:changer:0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(windowsChangerPath(c.name), c.path) << c.name;
}

// Matching ignores case and duplicates are dropped after the spelling is unified. The order is by
// number, so 2 comes before 10, and "Changer12345" is left out for its length as in the path test.
TEST(WindowsChangerNames, AreTheChangersAmongTheDeviceNamesInTheirNumbersOrder) {
  const std::vector<std::string> names = {"C:",       "Changer10", "PhysicalDrive0", "CHANGER2", "Changer0",
                                          "Changerx", "Changer",   "Tape0",          "Changer2", "Changer12345"};
  const std::vector<std::string> paths = {R"(\\.\Changer0)", R"(\\.\Changer2)", R"(\\.\Changer10)"};
  EXPECT_EQ(changerPathsAmong(names), paths) << "a name given twice (as CHANGER2 and Changer2) is one changer";
  EXPECT_TRUE(changerPathsAmong({"C:", "NUL"}).empty());
}

TEST(WindowsChangerOpenErrors, NamedForTheUser) {
  struct Case {
    std::uint32_t error;
    OpenFailure failure;
    // A std::string, so that the comparison below is by content and not between two pointers.
    std::string words;
  };
  const Case cases[] = {
      {win32_error::kFileNotFound, OpenFailure::CannotOpen, "no such device"},
      {win32_error::kPathNotFound, OpenFailure::CannotOpen, "no such device"},
      {win32_error::kAccessDenied, OpenFailure::CannotOpen,
       "access denied (another program has it open, or this user may not use it)"},
      {win32_error::kInvalidFunction, OpenFailure::NotAChanger, "not a changer"},
  };
  for (const Case& c : cases) {
    const OpenErrorMeaning meaning = meaningOfOpenError(c.error);
    EXPECT_EQ(meaning.failure, c.failure) << "Windows error " << c.error;
    // Must stop the test here, since the next line would compare a string with a null pointer.
    // Null is a valid answer: it marks an error that has no words of its own.
    ASSERT_NE(meaning.words, nullptr) << "Windows error " << c.error;
    EXPECT_EQ(meaning.words, c.words) << "Windows error " << c.error;
  }
  // Told by the system's own sentence alone.
  EXPECT_EQ(meaningOfOpenError(999999u).words, nullptr);
}

// A storage device descriptor: its fixed part, 36 bytes, then the serial
// number where SerialNumberOffset (bytes 24-27, little-endian) says.
std::vector<std::uint8_t> descriptorWithSerial(const std::string& serial, std::uint32_t offset = 40) {
  std::vector<std::uint8_t> descriptor(offset + serial.size() + 1, 0);
  for (std::size_t i = 0; i < 4; ++i) descriptor[24 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  std::copy(serial.begin(), serial.end(), descriptor.begin() + offset);
  return descriptor;
}

// The driver's record holds the first 32 bytes of a right-aligned number; the
// system's record of the unit's page, the whole of it.
TEST(WindowsChangerSerialNumber, TheSystemsNumberWhereItContinuesACutRecord) {
  const std::string cut = std::string(28, ' ') + "TKSN";
  struct Case {
    const char* name;
    std::string kept;
    test::ServedAnswer answer;
    std::optional<std::string> whole;
  };
  // The answer of a descriptor of which the first `count` bytes are returned (all of it when 0).
  const auto answer = [](std::vector<std::uint8_t> descriptor, std::size_t count = 0) {
    test::ServedAnswer served;
    served.information = count == 0 ? descriptor.size() : count;
    served.output = std::move(descriptor);
    return served;
  };
  test::ServedAnswer refused;
  refused.status = STATUS_INVALID_DEVICE_REQUEST;
  const Case cases[] = {
      {"the number continued", cut, answer(descriptorWithSerial("TKSN3280")), "TKSN3280"},
      {"the number continued, its blanks kept", cut, answer(descriptorWithSerial("        TKSN3280  ")),
       "TKSN3280"},
      {"another number", cut, answer(descriptorWithSerial("ABCD3280")), std::nullopt},
      {"the same number", cut, answer(descriptorWithSerial("TKSN")), std::nullopt},
      {"no number", cut, answer(descriptorWithSerial("")), std::nullopt},
      {"the request refused", cut, refused, std::nullopt},
      {"no offset", cut, answer(std::vector<std::uint8_t>(40, 0)), std::nullopt},
      {"an offset past the bytes returned", cut, answer(descriptorWithSerial("TKSN3280"), 36), std::nullopt},
      {"a number without its end", cut, answer(descriptorWithSerial("TKSN3280"), 46), "TKSN32"},
  };
  for (const Case& c : cases) {
    test::ServedRequests changer;
    changer.answer = c.answer;
    EXPECT_EQ(systemSerialNumber(changer, c.kept), c.whole) << c.name;
    ASSERT_EQ(changer.requests.size(), 1u) << c.name;
    EXPECT_EQ(changer.requests[0].code, 0x002D1400u) << c.name << ": IOCTL_STORAGE_QUERY_PROPERTY";
    EXPECT_EQ(changer.requests[0].input, std::vector<std::uint8_t>(12, 0)) << c.name << ": the device's own, standard";
  }
}

// A record with room left after its number was not cut: nothing is asked.
TEST(WindowsChangerSerialNumber, AWholeRecordIsNotAskedAbout) {
  test::ServedRequests changer;
  EXPECT_EQ(systemSerialNumber(changer, std::string("TQ0001234567") + std::string(20, '\0')), std::nullopt);
  EXPECT_TRUE(changer.requests.empty());
}

// A changer that is not there may be one whose driver is missing: the message says what to try.
TEST(WindowsChangerOpenErrors, MessagesSayWhatToTry) {
  struct Case {
    std::uint32_t error;
    std::string message;
  };
  const std::string noChanger =
      "; is the changer's driver installed? tqchanger list shows the changers this machine has";
  const Case cases[] = {
      {win32_error::kFileNotFound, R"(\\.\Changer0: no such device: TEXT)" + noChanger},
      {win32_error::kPathNotFound, R"(\\.\Changer0: no such device: TEXT)" + noChanger},
      {win32_error::kAccessDenied,
       R"(\\.\Changer0: access denied (another program has it open, or this user may not use it): TEXT)"},
      {999999u, R"(\\.\Changer0: TEXT)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openErrorMessage(R"(\\.\Changer0)", c.error, "TEXT"), c.message) << "Windows error " << c.error;
  }
}

}  // namespace
}  // namespace tq
