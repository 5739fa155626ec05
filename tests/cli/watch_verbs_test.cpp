// SPDX-License-Identifier: Apache-2.0
// tqchanger watch beside other processes that change the simulated library:
// one line for each change they make, none for a reading without one, and an
// interrupt that ends it quietly.
#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

using namespace std::chrono_literals;

// Readings every 50 ms: a change shows within a few of them.
const Environment kShortInterval = {{"TQCHANGER_WATCH_INTERVAL", "0.05"}};
constexpr auto kPatience = 10s;  // for a line that is due; a test passes in far less

// Seven present lines: 1 transport, 3 slots, 1 import/export element, 2 drives.
constexpr std::size_t kElements = 7;

class Watch : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ok({"sim", "create", "--slots", "3", "--drives", "2", "--media", "2"});
  }

  RunningProgram start(std::vector<std::string> args, Environment environment = kShortInterval) const {
    args.insert(args.begin(), "watch");
    return startTool(withDevice(args), directory_, environment);
  }

  static std::vector<std::string> linesBy(const RunningProgram& program, std::size_t count) {
    return program.linesBy(count, kPatience);
  }

  // Ctrl-C after a few readings more, which change nothing and so print nothing.
  static ToolResult interrupt(RunningProgram& program) {
    std::this_thread::sleep_for(300ms);
    program.signal(SIGINT);
    return program.wait();
  }
};

// The lines without their time stamps, each of which must be there and carry
// the local zone's offset.
std::vector<std::string> withoutTimes(const std::vector<std::string>& printed, const std::string& offset) {
  const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}" + offset + " ");
  std::vector<std::string> sentences;
  for (const std::string& line : printed) {
    std::smatch found;
    if (!std::regex_search(line, found, stamp)) {
      ADD_FAILURE() << "no time stamp with offset " << offset << ": " << line;
      sentences.push_back(line);
    } else {
      sentences.push_back(found.suffix());
    }
  }
  return sentences;
}

TEST_F(Watch, PrintsOneLineForEachChangeAnotherProcessMakes) {
  // A zone half an hour off UTC: the offset is the zone's, not the machine's.
  Environment environment = kShortInterval;
  environment["TZ"] = "NST+3:30";
  RunningProgram watch = start({"--initial"}, environment);
  ASSERT_EQ(linesBy(watch, kElements).size(), kElements) << "the first reading, as present lines";

  struct Step {
    std::vector<std::string> command;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {{"sim", "load", "ie:0", "MAIL01"},
       {"unit attention 28h/01h: import or export element accessed", "ie:0 put in: MAIL01"}},
      {{"move", "ie:0", "slot:2"}, {"slot:2 moved in from ie:0: MAIL01"}},
      {{"sim", "fault", "set", "exception", "slot:1", "0x30", "0x03"},
       {"slot:1 exception raised: slot not present (ERROR_SLOT_NOT_PRESENT)"}},
      {{"sim", "fault", "clear", "exception", "slot:1"},
       {"slot:1 exception cleared: slot not present (ERROR_SLOT_NOT_PRESENT)"}},
  };
  std::vector<std::string> expected = withoutTimes(lines(watch.outputSoFar()), "-03:30");
  for (const Step& step : steps) {
    ok(step.command);
    expected.insert(expected.end(), step.lines.begin(), step.lines.end());
    EXPECT_EQ(withoutTimes(linesBy(watch, expected.size()), "-03:30"), expected) << step.command.front();
  }

  // Another library put in the file's place, as a restore from a backup does.
  const std::filesystem::path other = directory_ / "other.json";
  ASSERT_EQ(runTool({"--device", "sim:" + other.string(), "sim", "create", "--slots", "3", "--drives", "2"},
                    directory_)
                .exitCode,
            0);
  std::filesystem::rename(other, statePath_);
  expected.insert(expected.end(), {"slot:0 taken out: TQ0001", "slot:1 taken out: TQ0002", "slot:2 taken out: MAIL01"});
  EXPECT_EQ(withoutTimes(linesBy(watch, expected.size()), "-03:30"), expected) << "the state file replaced";

  const ToolResult ended = interrupt(watch);
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  EXPECT_EQ(withoutTimes(lines(ended.out), "-03:30"), expected) << "nothing for readings without a change";
  EXPECT_EQ(ended.err, "");
}

TEST_F(Watch, PrintsAJsonDocumentALine) {
  RunningProgram watch = start({"--json", "--initial"});
  // Not before the first reading: a change made before it would be the start.
  ASSERT_EQ(linesBy(watch, kElements).size(), kElements);
  ok({"move", "slot:0", "drive:1"});
  linesBy(watch, kElements + 1);
  ok({"sim", "unload", "slot:1"});
  linesBy(watch, kElements + 3);
  const ToolResult ended = interrupt(watch);
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  const std::vector<std::string> printed = lines(ended.out);
  ASSERT_EQ(printed.size(), kElements + 3) << ended.out;
  std::vector<nlohmann::json> documents;
  for (const std::string& line : printed) documents.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(documents[1]["change"], "present");
  EXPECT_EQ(documents[1]["element"], "slot:0");
  EXPECT_EQ(documents[1]["volumeTag"], "TQ0001");
  const std::vector<std::tuple<const char*, nlohmann::json, const char*>> changes = {
      {"moved", "drive:1", "TQ0001"}, {"unit-attention", nullptr, nullptr}, {"taken-out", "slot:1", "TQ0002"}};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const nlohmann::json& document = documents[kElements + i];
    const auto& [change, element, tag] = changes[i];
    EXPECT_EQ(document["schema"], 1);
    EXPECT_EQ(document["command"], "watch");
    EXPECT_EQ(document["change"], change) << document;
    EXPECT_EQ(document["element"], element) << document;
    EXPECT_EQ(document["volumeTag"], tag == nullptr ? nlohmann::json() : nlohmann::json(tag)) << document;
    EXPECT_TRUE(document["time"].is_string()) << document;
  }
  EXPECT_EQ(documents[kElements]["from"], "slot:0");
  EXPECT_EQ(documents[kElements + 1]["meaning"], "not ready to ready change, medium may have changed");
}

// The first reading is the start; those after it find nothing new. --trace
// shows the readings: each starts the unit afresh, with a standard INQUIRY.
TEST_F(Watch, ReadingsWithoutChangesPrintNothingAndCtrlCEndsItQuietly) {
  constexpr const char* kInquiry = "scsi> cdb 12 00 00 00 60 00";
  RunningProgram watch = start({"--trace"});
  watch.errorBy(kInquiry, 4, kPatience);
  watch.signal(SIGINT);
  const ToolResult ended = watch.wait();
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  EXPECT_EQ(ended.out, "") << "three readings and more, none with a change";
  EXPECT_GE(occurrences(ended.err, kInquiry), 4u) << ended.err;
  for (const std::string& line : lines(ended.err)) {
    EXPECT_TRUE(line.starts_with("scsi")) << "nothing but the trace on standard error: " << line;
  }
}

TEST_F(Watch, CountEndsItAfterThatManyChanges) {
  RunningProgram watch = start({"--initial", "--count", "2"});
  ASSERT_EQ(linesBy(watch, kElements).size(), kElements);
  ok({"sim", "load", "ie:0", "MAIL01"});  // an attention, which is not counted, and a change
  linesBy(watch, kElements + 2);
  ok({"sim", "load", "drive:0", "LOOSE1"});
  const ToolResult ended = watch.wait();
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  const std::vector<std::string> printed = withoutTimes(lines(ended.out), "[-+][0-9]{2}:[0-9]{2}");
  const std::vector<std::string> expected = {
      "unit attention 28h/01h: import or export element accessed", "ie:0 put in: MAIL01",
      "unit attention 28h/00h: not ready to ready change, medium may have changed", "drive:0 put in: LOOSE1"};
  EXPECT_EQ(std::vector<std::string>(printed.begin() + kElements, printed.end()), expected);
}

TEST_F(Watch, ALibraryThatGoesAwayIsLostThenFoundAgain) {
  RunningProgram watch = start({"--initial"});
  ASSERT_EQ(linesBy(watch, kElements).size(), kElements);
  const std::filesystem::path kept = directory_ / "kept.json";
  std::filesystem::rename(statePath_, kept);
  linesBy(watch, kElements + 1);
  std::filesystem::rename(kept, statePath_);
  linesBy(watch, kElements + 2);
  const ToolResult ended = interrupt(watch);
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  const std::vector<std::string> printed = withoutTimes(lines(ended.out), "[-+][0-9]{2}:[0-9]{2}");
  const std::vector<std::string> expected = {
      "connection lost: reconnecting (no simulated library at " + statePath_.string() +
          "; create it with tqchanger --device sim:" + statePath_.string() + " sim create)",
      "reconnected"};
  ASSERT_GE(printed.size(), kElements) << ended.out;
  EXPECT_EQ(std::vector<std::string>(printed.begin() + kElements, printed.end()), expected) << "told once each";
}

TEST_F(Watch, RefusesWhatItCannotDo) {
  const struct {
    std::vector<std::string> args;
    Environment environment;
    int exitCode;
    const char* says;
  } cases[] = {
      {{"--interval", "0.5"}, {}, 2, "--interval: \"0.5\" is not a number of seconds from 1 to 86400"},
      {{"--interval", "abc"}, {}, 2, "is not a number of seconds"},
      {{"--count", "0"}, {}, 2, "--count must be at least 1"},
      {{}, {{"TQCHANGER_WATCH_INTERVAL", "0"}}, 2,
       "TQCHANGER_WATCH_INTERVAL: \"0\" is not a number of seconds from 0.01"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = withDevice({"watch"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = runTool(args, directory_, c.environment);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.says << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  // A library that is not there at the start is a failure, not a connection to
  // wait for; and with JSON a document a line, the error's too.
  const ToolResult missing =
      runTool({"--json", "--device", "sim:" + (directory_ / "none.json").string(), "watch"}, directory_);
  EXPECT_EQ(missing.exitCode, 6);
  EXPECT_NE(missing.err.find("no simulated library at"), std::string::npos) << missing.err;
  ASSERT_EQ(lines(missing.out).size(), 1u) << missing.out;
  EXPECT_EQ(nlohmann::json::parse(missing.out)["error"]["class"], "transport");
}

}  // namespace
}  // namespace tq::cli::test
