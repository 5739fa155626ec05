// SPDX-License-Identifier: Apache-2.0
// Two and more processes on one state file: every update must survive.
#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

constexpr int kProcesses = 8;
constexpr int kFirstSlot = 0x1000;

// The tag of process i's medium. Appended rather than "C" + ...: GCC 12 at -O3
// with _FORTIFY_SOURCE (the release build) warns of an overlap that cannot be.
std::string tagOf(int i) { return std::string("C").append(std::to_string(i)); }

class Concurrency : public ToolTest {
 protected:
  std::vector<ToolResult> runAll(const std::vector<std::vector<std::string>>& commands) const {
    std::vector<RunningProgram> running;
    for (const auto& args : commands) running.push_back(startTool(withDevice(args), directory_));
    std::vector<ToolResult> results;
    for (auto& tool : running) results.push_back(tool.wait());
    return results;
  }
};

TEST_F(Concurrency, SimultaneousLoadsAllSurvive) {
  ok({"sim", "create", "--slots", std::to_string(kProcesses)});
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < kProcesses; ++i)
    commands.push_back({"sim", "load", "slot:" + std::to_string(i), tagOf(i)});
  for (const ToolResult& result : runAll(commands)) EXPECT_EQ(result.exitCode, 0) << result.err;
  std::map<int, std::string> expected;
  for (int i = 0; i < kProcesses; ++i) expected[kFirstSlot + i] = tagOf(i);
  EXPECT_EQ(mediaOf(state()), expected);
}

TEST_F(Concurrency, SimultaneousMovesAllSurvive) {
  ok({"sim", "create", "--slots", std::to_string(2 * kProcesses), "--media", std::to_string(kProcesses)});
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < kProcesses; ++i) {
    commands.push_back({"move", "slot:" + std::to_string(i), "slot:" + std::to_string(i + kProcesses)});
  }
  const std::vector<ToolResult> results = runAll(commands);
  for (const ToolResult& result : results) EXPECT_EQ(result.exitCode, 0) << result.err;
  std::map<int, std::string> expected;
  for (int i = 0; i < kProcesses; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "TQ%04d", i + 1);
    expected[kFirstSlot + kProcesses + i] = tag;
  }
  EXPECT_EQ(mediaOf(state()), expected);
}

}  // namespace
}  // namespace tq::cli::test
