// SPDX-License-Identifier: Apache-2.0
// The tool on a simulated library that takes its time as real ones do: moves
// longer than the time-out, a library becoming ready or busy, one reserved by
// another host, a drive that still holds its tape, and a stop while waiting.
// Each test counts the commands that move the robot on the wire.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

using Clock = std::chrono::steady_clock;

// The trace's commands and what each was answered: "A5 ..." and its answer line.
struct Traced {
  std::string cdb;
  std::string answer;
};

std::vector<Traced> tracedCommands(const std::string& trace) {
  std::vector<Traced> commands;
  for (const std::string& line : lines(trace)) {
    if (line.starts_with("scsi> cdb ")) commands.push_back({line.substr(10, line.find(" |") - 10), ""});
    if (line.starts_with("scsi< ") && !commands.empty()) commands.back().answer = line;
  }
  return commands;
}

// Answers that say the command did not run: BUSY, NOT READY 04h/01h, a unit attention.
bool didNotRun(const std::string& answer) {
  return answer.find("status 08h") != std::string::npos || answer.find(" | sense 70 00 02 ") != std::string::npos ||
         answer.find(" | sense 70 00 06 ") != std::string::npos;
}

// The MOVE MEDIUMs of a trace that may have run: every one but those answered that they did not.
std::size_t movesThatMayHaveRun(const std::string& trace) {
  std::size_t count = 0;
  for (const Traced& command : tracedCommands(trace)) {
    if (command.cdb.starts_with("A5") && !didNotRun(command.answer)) ++count;
  }
  return count;
}

std::size_t moveCommands(const std::string& trace) {
  std::size_t count = 0;
  for (const Traced& command : tracedCommands(trace)) {
    if (command.cdb.starts_with("A5")) ++count;
  }
  return count;
}

class RealLibraries : public ToolTest {
 protected:
  // A default library whose time runs `speed` times as fast as the wall clock.
  void createAt(const std::filesystem::path& state, double speed = 1) {
    writeFile(directory_ / "timing.json", nlohmann::json{{"timing", {{"speed", speed}}}}.dump());
    const ToolResult created = runTool({"--device", "sim:" + state.string(), "sim", "create", "--media", "20",
                                        "--config", (directory_ / "timing.json").string()},
                                       directory_);
    ASSERT_EQ(created.exitCode, 0) << created.err;
  }
  void create(double speed = 1) { createAt(statePath_, speed); }

  // What the move said, with its trace.
  ToolResult traced(std::vector<std::string> args, const Environment& environment = {}) const {
    args.insert(args.begin(), "--trace");
    return run(std::move(args), environment);
  }

  static void expectSays(const ToolResult& result, const std::string& part) {
    EXPECT_NE(result.err.find(part), std::string::npos) << "no \"" << part << "\" in:\n" << result.err;
  }
};

// ---- time-outs ---------------------------------------------------------------

TEST_F(RealLibraries, AMoveLongerThanTheTimeOutSaysTheRobotMayStillBeMovingAndALongerOneWaitsForIt) {
  create(100);
  ok({"sim", "fault", "set", "slow", "move", "15"});
  const ToolResult late = traced({"--timeout", "10", "move", "slot:0", "drive:0"});
  EXPECT_EQ(late.exitCode, 6) << late.err;
  expectSays(late, "move slot:0 to drive:0: the library did not answer within 10 s; its robot may still be moving: "
                   "look with `status` before trying again");
  expectSays(late, "(STATUS_IO_TIMEOUT 0xC00000B5); the library may have moved media: slot:0 is empty, drive:0 "
                   "holds TQ0001");
  EXPECT_EQ(moveCommands(late.err), 1u) << late.err;

  const ToolResult inTime = traced({"--timeout", "20", "move", "drive:0", "slot:0"});
  EXPECT_EQ(inTime.exitCode, 0) << inTime.err;
  EXPECT_NE(inTime.err.find("timeout 20s"), std::string::npos) << "the unit time-out is the move's:\n" << inTime.err;
  EXPECT_EQ(moveCommands(inTime.err), 1u);
}

TEST_F(RealLibraries, TheTimeOutAndTheWaitAreSettingsOfTheirOwn) {
  create(100);
  ok({"sim", "fault", "set", "slow", "move", "15"});
  const ToolResult fromEnvironment = run({"move", "slot:0", "drive:0"}, {{"TQCHANGER_TIMEOUT", "10"}});
  EXPECT_EQ(fromEnvironment.exitCode, 6) << "TQCHANGER_TIMEOUT is the time-out\n" << fromEnvironment.err;
  const ToolResult optionFirst = run({"--timeout", "20", "move", "drive:0", "slot:0"}, {{"TQCHANGER_TIMEOUT", "10"}});
  EXPECT_EQ(optionFirst.exitCode, 0) << "the option outweighs the variable\n" << optionFirst.err;

  struct Refused {
    std::vector<std::string> args;
    Environment environment;
    const char* says;
  };
  const Refused refused[] = {
      {{"--timeout", "0", "status"}, {}, "--timeout: \"0\" is not a whole number of seconds from 1 to 1000000"},
      {{"--timeout", "2.5", "status"}, {}, "is not a whole number of seconds"},
      {{"--wait", "soon", "status"}, {}, "--wait: \"soon\" is not a number of seconds from 0 to 1000000"},
      {{"status"}, {{"TQCHANGER_WAIT", "-1"}}, "TQCHANGER_WAIT: \"-1\" is not a number of seconds"},
  };
  for (const Refused& c : refused) {
    const ToolResult result = run(c.args, c.environment);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    expectSays(result, c.says);
  }
}

// ---- a library that is becoming ready ------------------------------------------

// Three commands on three libraries, each becoming ready for 3 s, at once: each
// waits with growing pauses and then succeeds.
TEST_F(RealLibraries, StatusMoveAndLoadWaitForALibraryBecomingReady) {
  struct Command {
    const char* name;
    std::vector<std::string> argv;  // the device comes first
  };
  const std::filesystem::path states[] = {directory_ / "a.json", directory_ / "b.json", directory_ / "c.json"};
  for (const auto& state : states) createAt(state);
  const std::vector<Command> commands = {
      {"status", {TQCHANGER_BINARY, "--device", "sim:" + states[0].string(), "--trace", "status"}},
      {"move", {TQCHANGER_BINARY, "--device", "sim:" + states[1].string(), "--trace", "move", "slot:0", "drive:0"}},
      {"tqmtx load", {TQMTX_BINARY, "-f", "sim:" + states[2].string(), "--trace", "load", "1", "0"}},
  };
  for (const auto& state : states) {
    ASSERT_EQ(runTool({"--device", "sim:" + state.string(), "sim", "fault", "set", "becoming-ready", "3"}, directory_)
                  .exitCode,
              0);
  }
  const auto started = Clock::now();
  std::vector<RunningProgram> running;
  for (const Command& command : commands) running.emplace_back(command.argv, directory_);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const ToolResult result = running[i].wait();
    EXPECT_EQ(result.exitCode, 0) << commands[i].name << "\n" << result.err;
    // The pauses grow: 1 s, then 2 s, and the library is ready at 3 s.
    const std::size_t first = result.err.find("wait~ pause 1 s, waiting for the library to become ready");
    const std::size_t second = result.err.find("wait~ pause 2 s, waiting for the library to become ready");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second)
        << commands[i].name << "\n" << result.err;
    EXPECT_NE(result.err.find("wait~ waited 3 s for the library to become ready: it answered"), std::string::npos)
        << commands[i].name << "\n" << result.err;
    EXPECT_LE(movesThatMayHaveRun(result.err), 1u) << commands[i].name << "\n" << result.err;
  }
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(6));
  EXPECT_EQ(mediaOf(nlohmann::json::parse(readFile(states[1])))[0x100], "TQ0001") << "the move was done";
  EXPECT_EQ(mediaOf(nlohmann::json::parse(readFile(states[2])))[0x100], "TQ0001") << "the load was done";
}

TEST_F(RealLibraries, WithoutAWaitABecomingReadyLibraryFailsAtOnce) {
  create();
  ok({"sim", "fault", "set", "becoming-ready", "600"});
  for (const Environment& environment : {Environment{}, Environment{{"TQCHANGER_WAIT", "0"}}}) {
    const auto started = Clock::now();
    const ToolResult result = traced(environment.empty() ? std::vector<std::string>{"--wait", "0", "move", "slot:0",
                                                                                      "drive:0"}
                                                         : std::vector<std::string>{"move", "slot:0", "drive:0"},
                                     environment);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(result.exitCode, 4) << result.err;
    expectSays(result, "move slot:0 to drive:0: the library is becoming ready (STATUS_DEVICE_NOT_READY 0xC00000A3)");
    EXPECT_EQ(result.err.find("wait~"), std::string::npos) << "no pause:\n" << result.err;
    EXPECT_EQ(moveCommands(result.err), 1u);
  }
  // ready answers at once unless asked to wait.
  const ToolResult ready = run({"ready"});
  EXPECT_EQ(ready.exitCode, 4) << ready.err;
  expectSays(ready, "the library is becoming ready");
}

TEST_F(RealLibraries, AWaitThatRunsOutSaysHowLongItWaited) {
  create(100);
  ok({"sim", "fault", "set", "becoming-ready", "600"});
  const ToolResult result = run({"--wait", "30", "status"});
  EXPECT_EQ(result.exitCode, 4) << result.err;
  expectSays(result, "the library is becoming ready; still so after a wait of 30 s (--wait)");
}

// ---- busy, reserved, a drive that holds its tape --------------------------------

TEST_F(RealLibraries, ABusyLibraryIsAskedAgainAfterItsBackOff) {
  create(100);
  ok({"sim", "fault", "set", "busy", "5"});
  const ToolResult result = traced({"move", "slot:0", "drive:0"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  for (const char* pause : {"pause 1 s,", "pause 2 s,", "pause 4 s,", "pause 8 s,", "pause 10 s,"}) {
    expectSays(result, std::string("wait~ ") + pause + " waiting for the busy library");
  }
  expectSays(result, "wait~ waited 25 s for the busy library: it answered");
  EXPECT_EQ(movesThatMayHaveRun(result.err), 1u) << result.err;
}

TEST_F(RealLibraries, AReservationAndADriveThatHoldsItsTapeAreNamed) {
  create();
  ok({"move", "slot:0", "drive:1"});
  ok({"sim", "fault", "set", "drive-loaded", "drive:1"});
  const ToolResult held = traced({"move", "drive:1", "slot:0"});
  EXPECT_EQ(held.exitCode, 4) << held.err;
  expectSays(held, "move drive:1 to slot:0: drive:1 still holds its tape: unload it in the drive first, e.g. "
                   "`mt -f /dev/nst0 offline` (STATUS_UNABLE_TO_UNLOAD_MEDIA 0xC0000176)");
  EXPECT_EQ(moveCommands(held.err), 1u);
  ok({"sim", "eject", "drive:1"});
  ok({"move", "drive:1", "slot:0"});

  ok({"sim", "fault", "set", "reserved"});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"move", "slot:0", "drive:0"},
                                               std::vector<std::string>{"status"}}) {
    const ToolResult reserved = traced(args);
    EXPECT_EQ(reserved.exitCode, 4) << reserved.err;
    expectSays(reserved, "the library is reserved by another host (STATUS_DEVICE_BUSY 0x80000011)");
    EXPECT_EQ(moveCommands(reserved.err), 0u) << "the unit's start met the reservation first";
  }
  const ToolResult mtx = runMtx({"-f", "sim:" + statePath_.string(), "load", "1", "0"}, directory_);
  EXPECT_EQ(mtx.exitCode, 1);
  expectSays(mtx, "the library is reserved by another host");
}

// ---- stopped ------------------------------------------------------------------

class Stopped : public RealLibraries {
 protected:
  // Runs the tool until it holds the library's lock and a moment more, then sends it the signal.
  ToolResult stop(const std::vector<std::string>& args, int signal) {
    return stop(startTool(withDevice(args), directory_), signal);
  }
  ToolResult stop(RunningProgram program, int signal) {
    const std::filesystem::path lock = statePath_.string() + ".tqchanger-lock";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (readFile(lock) != std::to_string(program.pid()) + "\n" && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(program.pid(), signal);
    return program.wait();
  }

  // Nothing half-saved, no lock held, no temporary file: the next command goes straight on.
  void expectAWholeLibraryAndNoLock() {
    EXPECT_TRUE(nlohmann::json::accept(readFile(statePath_))) << "the state file is a whole document";
    EXPECT_EQ(readFile(statePath_.string() + ".tqchanger-lock"), "") << "the lock file names no holder";
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".library.json")) << entry.path();
    }
    const ToolResult next = run({"--lock-timeout", "0", "sim", "show"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
  }
};

TEST_F(Stopped, SigintDuringAWaitEndsItAtOnceWith130) {
  create();
  ok({"sim", "fault", "set", "becoming-ready", "600"});
  const auto started = Clock::now();
  const ToolResult result = stop({"--trace", "move", "slot:0", "drive:0"}, SIGINT);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(result.exitCode, 130) << result.err;
  expectSays(result, "move slot:0 to drive:0: interrupted while waiting for the library to become ready; the library "
                     "did not carry out the request");
  EXPECT_EQ(movesThatMayHaveRun(result.err), 0u) << result.err;
  expectAWholeLibraryAndNoLock();
  EXPECT_EQ(mediaOf(state())[0x1000], "TQ0001") << "nothing moved";
}

TEST_F(Stopped, SigtermWhileTheRobotWorksSaysItMayStillBeMovingWith143) {
  create();
  ok({"sim", "fault", "set", "slow", "move", "600"});
  const ToolResult result = stop({"--json", "move", "slot:0", "drive:0"}, SIGTERM);
  EXPECT_EQ(result.exitCode, 143) << result.err;
  expectSays(result, "move slot:0 to drive:0: terminated while MOVE MEDIUM was sent and not answered; the robot may "
                     "still be moving: look with `status` before trying again");
  EXPECT_EQ(nlohmann::json::parse(result.out)["error"]["class"], "terminated") << result.out;
  expectAWholeLibraryAndNoLock();
}

TEST_F(Stopped, TqmtxEndsWithTheSignalsCodeToo) {
  create();
  ok({"sim", "fault", "set", "becoming-ready", "600"});
  const ToolResult result =
      stop(RunningProgram({TQMTX_BINARY, "-f", "sim:" + statePath_.string(), "load", "1", "0"}, directory_), SIGINT);
  EXPECT_EQ(result.exitCode, 130) << result.err;
  expectSays(result, "interrupted while waiting for the library to become ready");
  expectAWholeLibraryAndNoLock();
}

// Ctrl-C is watch's way to end, also in a reading's wait: exit code 0;
// SIGTERM ends it as it ends any verb.
TEST_F(Stopped, WatchEndsQuietlyOnCtrlCAndWith143OnSigterm) {
  create();
  ok({"sim", "fault", "set", "becoming-ready", "600"});
  const ToolResult waiting = stop({"watch"}, SIGINT);
  EXPECT_EQ(waiting.exitCode, 0) << waiting.err;
  EXPECT_EQ(waiting.out, "");
  EXPECT_EQ(waiting.err, "");

  ok({"sim", "fault", "clear"});
  RunningProgram watch = startTool(withDevice({"watch"}), directory_, {{"TQCHANGER_WATCH_INTERVAL", "0.05"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watch.signal(SIGTERM);
  const ToolResult terminated = watch.wait();
  EXPECT_EQ(terminated.exitCode, 143) << terminated.err;
  expectAWholeLibraryAndNoLock();
}

}  // namespace
}  // namespace tq::cli::test
