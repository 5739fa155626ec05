// SPDX-License-Identifier: Apache-2.0
// The Windows build's changer names and the meaning of the Win32 errors met
// opening one; portable, so tested here.
#include "host/windows/windows_changer.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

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
    ASSERT_NE(meaning.words, nullptr) << "Windows error " << c.error;
    EXPECT_EQ(meaning.words, c.words) << "Windows error " << c.error;
  }
  // Told by the system's own sentence alone.
  EXPECT_EQ(meaningOfOpenError(999999u).words, nullptr);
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
