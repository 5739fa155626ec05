// SPDX-License-Identifier: Apache-2.0
// tqchanger watch on tgtd: a move another process makes, and a tgtd that is
// stopped and started again, told as a connection lost and found.
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/cli/tool.h"
#include "tests/conformance/tgtd_fixture.h"

namespace tq::conformance {
namespace {

using cli::test::lines;
using cli::test::occurrences;
using cli::test::RunningProgram;
using cli::test::ToolResult;
using namespace std::chrono_literals;

constexpr auto kPatience = 20s;  // for a line that is due; a test passes in far less

class WatchAgainstTgtd : public TgtdTest {
 protected:
  void SetUp() override {
    TgtdTest::SetUp();
    if (IsSkipped()) return;
    scratch = tgtd->directory() / "watch";
    std::filesystem::create_directories(scratch);
  }

  // watch --initial, its first reading printed: the session is open from then on.
  RunningProgram startWatch(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"--device", tgtd->url(), "watch", "--initial"};
    args.insert(args.end(), options.begin(), options.end());
    RunningProgram watch = cli::test::startTool(args, scratch, {{"TQCHANGER_WATCH_INTERVAL", "0.1"}});
    EXPECT_EQ(linesBy(watch, elements()).size(), elements()) << watch.errorSoFar();
    return watch;
  }

  std::size_t elements() const { return LibraryLayout{}.total(); }

  static std::vector<std::string> linesBy(const RunningProgram& program, std::size_t count) {
    return program.linesBy(count, kPatience);
  }

  // What watch printed after its first reading, each line without its time stamp.
  std::vector<std::string> changes(const ToolResult& result) const {
    std::vector<std::string> printed = lines(result.out);
    std::vector<std::string> sentences;
    for (std::size_t i = elements(); i < printed.size(); ++i) {
      sentences.push_back(printed[i].substr(printed[i].find(' ') + 1));
    }
    return sentences;
  }

  static ToolResult interrupt(RunningProgram& watch) {
    std::this_thread::sleep_for(300ms);  // a few readings more, which find nothing new
    watch.signal(SIGINT);
    return watch.wait();
  }

  std::filesystem::path scratch;
};

TEST_F(WatchAgainstTgtd, SeesAMoveThatTqmtxMakesFromAnotherProcess) {
  RunningProgram watch = startWatch({"--trace"});
  const ToolResult load = cli::test::runMtx({"-f", tgtd->url(), "load", "1", "0"}, scratch);
  ASSERT_EQ(load.exitCode, 0) << load.err;
  linesBy(watch, elements() + 1);
  const ToolResult ended = interrupt(watch);
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  EXPECT_EQ(changes(ended), std::vector<std::string>{"drive:0 moved in from slot:0: TQ0001L6"}) << ended.out;
  // One session all along: the unit started once (its standard INQUIRY), read
  // again and again (READ ELEMENT STATUS of the drives, probe and read).
  EXPECT_EQ(occurrences(ended.err, "scsi> cdb 12 00 00 00 60"), 1u) << ended.err;
  EXPECT_GE(occurrences(ended.err, "scsi> cdb B8 14"), 6u) << ended.err;
}

// A restarted tgtd comes back with its configuration: the cartridges where
// they were, and the reset that every new session of it reports.
TEST_F(WatchAgainstTgtd, AStoppedTgtdIsLostThenReconnected) {
  RunningProgram watch = startWatch();
  tgtd->kill();
  const std::vector<std::string> lost = linesBy(watch, elements() + 1);
  ASSERT_EQ(lost.size(), elements() + 1) << "no line for the lost connection";
  tgtd->restart();
  linesBy(watch, elements() + 2);
  const ToolResult ended = interrupt(watch);
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  const std::vector<std::string> printed = changes(ended);
  ASSERT_GE(printed.size(), 2u) << ended.out;
  EXPECT_TRUE(printed[0].starts_with("connection lost: reconnecting (")) << printed[0];
  EXPECT_NE(printed[0].find("127.0.0.1:" + std::to_string(tgtd->port())), std::string::npos) << printed[0];
  const std::vector<std::string> rest(printed.begin() + 1, printed.end());
  const std::vector<std::string> expected = {"reconnected",
                                             "unit attention 29h/00h: power on, reset, or bus device reset occurred"};
  EXPECT_EQ(rest, expected) << ended.out;
}

}  // namespace
}  // namespace tq::conformance
