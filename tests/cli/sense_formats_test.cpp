// SPDX-License-Identifier: Apache-2.0
// The same refusals from a library that sends fixed-format sense and from one
// that sends descriptor format: the tool must say the same thing about both.
#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

struct RefusalCase {
  const char* name;
  std::vector<std::vector<std::string>> before;  // set-up commands, after sim create
  std::vector<std::string> command;
  int exitCode;
  const char* says;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class SenseFormats : public ToolTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // Creates the library with sense data in that format, sets it up and runs the command.
  ToolResult refusal(bool descriptorSense) {
    writeFile(directory_ / "config.json", descriptorSense ? R"({"descriptorSense": true})" : "{}");
    ok({"sim", "create", "--force", "--slots", "4", "--drives", "2", "--media", "3", "--config",
        (directory_ / "config.json").string()});
    for (const auto& command : GetParam().before) ok(command);
    return run(GetParam().command);
  }
};

TEST_P(SenseFormats, SameStatusAndMessage) {
  const RefusalCase& c = GetParam();
  const ToolResult fixed = refusal(false);
  const ToolResult descriptor = refusal(true);
  EXPECT_EQ(fixed.exitCode, c.exitCode) << fixed.err;
  EXPECT_NE(fixed.err.find(c.says), std::string::npos) << fixed.err;
  EXPECT_EQ(descriptor.exitCode, fixed.exitCode);
  EXPECT_EQ(descriptor.err, fixed.err) << "descriptor format against fixed format";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SenseFormats,
    ::testing::Values(
        // The field pointer names the element.
        RefusalCase{"SourceEmpty", {}, {"move", "slot:3", "drive:0"}, 5, "source slot:3 is empty"},
        RefusalCase{"DestinationFull", {}, {"move", "slot:0", "slot:1"}, 5, "destination slot:1 is full"},
        RefusalCase{"DoorOpen", {{"sim", "fault", "set", "door-open"}}, {"move", "slot:0", "drive:0"}, 4,
                    "the library is not ready (vendor-specific 04h/83h)"},
        RefusalCase{"SelfTestFailed", {{"sim", "fault", "set", "selftest-failure"}}, {"selftest"}, 5,
                    "the library's self-test failed"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tq::cli::test
