// SPDX-License-Identifier: Apache-2.0
// Failures reported as what they are: a unit that did not start, output that
// did not arrive, a verb the tool does not have, options it would ignore.
#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

using nlohmann::json;

// Drives the tool as a separate process and judges it from outside, by exit code, error text,
// standard output and the simulator's state file. The fixture resets the simulated library first,
// so a test starts from default contents and may rely on slot:0 being full and drive:0 empty. Most
// checks are tables of arguments, expected code and a fragment of the message, run in a loop over
// one shared library, so a case that changed it would affect the cases after it.
class Reports : public ToolTest {
 protected:
  // The base set-up has to come first, since the reset already runs the tool through the base
  // fixture's helpers.
  void SetUp() override {
    ToolTest::SetUp();
    ok({"sim", "reset"});
  }

  // The tool with its standard output on a device that takes nothing.
  ToolResult runIntoFullDevice(const std::vector<std::string>& args) const {
    // The shell takes the binary as $0 and the remaining entries as "$@", quoted so that empty
    // arguments and spaces survive. With exec the tool replaces the shell, so the exit code is the
    // tool's own. Standard error is not redirected and can still be checked.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", TQCHANGER_BINARY};
    // Kept in a named vector because begin and end must come from the same object; two calls of
    // withDevice would give iterators into two temporaries.
    const std::vector<std::string> all = withDevice(args);
    argv.insert(argv.end(), all.begin(), all.end());
    return runProgram(argv, directory_);
  }
};

// PrintToString puts quotes round the strings, so an empty argument or one with a space stays
// visible in a failure message.
std::string commandLine(const std::vector<std::string>& args) { return ::testing::PrintToString(args); }

TEST_F(Reports, AUnitThatDidNotStartIsReportedByTheCommandThatFailed) {
  constexpr const char* kMapReadRefused =
      "starting the library's unit: MODE SENSE of page 1Dh (element address assignment): the transport refused "
      "the command";
  struct Case {
    const char* name;
    // Each entry is the tail of one sim fault set command: {"refuse", "1"} runs as sim fault set
    // refuse 1.
    std::vector<std::vector<std::string>> faults;
    std::vector<std::string> verb;
    // A transport that refuses the command gives 6; a library that answers, but with an error
    // status, gives 5.
    int exitCode;
    const char* says;
  };
  // Set four times in the last case, because the message expected there is about attentions that
  // keep coming, not about a single one.
  const std::vector<std::string> unitAttention{"unit-attention", "power-on"};
  const Case cases[] = {
      // Not "no element of that number": the move was never sent.
      {"map read refused", {{"refuse", "1"}}, {"move", "slot:0", "drive:0"}, 6, kMapReadRefused},
      // Not blank fields and success.
      {"every start command refused", {{"refuse", "3"}}, {"info"}, 6, kMapReadRefused},
      {"a device answer", {unitAttention, unitAttention, unitAttention, unitAttention}, {"ready"}, 5,
       "starting the library's unit: MODE SENSE of page 1Dh (element address assignment): the library kept "
       "reporting a unit attention (STATUS_IO_DEVICE_ERROR 0xC0000185)"},
  };
  for (const Case& c : cases) {
    // Taken by value because the command prefix is inserted into it, while the case table is
    // const.
    for (std::vector<std::string> fault : c.faults) {
      fault.insert(fault.begin(), {"sim", "fault", "set"});
      ok(fault);
    }
    const ToolResult result = run(c.verb);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << " does not say: " << c.says << "\n"
                                                          << result.err;
    EXPECT_EQ(result.out, "") << c.name;
    // For the move this also shows that the failed run left the medium in slot:0, as a second move
    // from an empty slot would fail.
    ok(c.verb);  // the faults were used up by the start that failed
  }
}

TEST_F(Reports, OutputThatCannotBeWrittenFailsTheCommand) {
  // Without the device the redirection would fail in the shell or make an ordinary file, and the
  // exit code would say nothing about lost output.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // The default library has 24 slots and 20 media filled in from slot:0, so slot:23 is empty and
  // the last move fails with 5 before its output is lost.
  const Case cases[] = {
      {{"status"}, 7},
      {{"--json", "status"}, 7},
      {{"--format", "mtx", "status"}, 7},
      {{"info"}, 7},
      {{"--help"}, 7},
      {{"sim", "show"}, 7},
      // A command that failed keeps its own code; the lost output is told besides.
      {{"--json", "move", "slot:23", "drive:0"}, 5},
  };
  for (const Case& c : cases) {
    const ToolResult result = runIntoFullDevice(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << commandLine(c.args) << "\n" << result.err;
    EXPECT_NE(result.err.find("tqchanger: cannot write to standard output: No space left on device"),
              std::string::npos)
        << commandLine(c.args) << "\n"
        << result.err;
  }

  // The work is done all the same, and the message says so.
  const ToolResult moved = runIntoFullDevice({"move", "slot:0", "drive:0"});
  // A caller that sees 7 must not simply repeat the move: the medium has already left slot:0.
  EXPECT_EQ(moved.exitCode, 7) << moved.err;
  EXPECT_NE(moved.err.find("(the command itself completed)"), std::string::npos) << moved.err;
  // 0x100 is the address of drive:0. The failed move in the table left that drive empty, so a
  // medium found here came from this move.
  EXPECT_EQ(mediaOf(state()).count(0x100), 1u) << "drive:0 holds the medium";
}

TEST_F(Reports, AnUnknownVerbIsNamedWithWhatWasMeant) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Matching is by substring. An entry that begins with "tqchanger: " and ends in a newline pins
  // the message from its start to the end of the line, so added words fail it; the others leave
  // room for text around them.
  const Case cases[] = {
      {{"load", "1", "0"},
       "unknown verb 'load'; 'load' is a verb of mtx: for mtx's syntax run tqmtx load 1 0 (or tqchanger mtx load 1 "
       "0); tqchanger's own verb for it is move"},
      {{"inquiry"}, "run tqmtx inquiry (or tqchanger mtx inquiry); tqchanger's own verb for it is info"},
      {{"eepos", "0", "transfer", "1", "2"},
       "'eepos' is a verb of mtx: for mtx's syntax run tqmtx eepos 0 transfer 1 2"},
      // A modifier alone is no command for tqmtx: the message adds the one it changes.
      {{"nobarcode"}, "run tqmtx nobarcode status (or tqchanger mtx nobarcode status)"},
      {{"stauts"}, "unknown verb 'stauts'; did you mean status?"},
      {{"--json", "lok"}, "unknown verb 'lok'; did you mean lock?"},
      {{"frobnicate"}, "unknown verb 'frobnicate'; the verbs are status, map, params, info"},
      {{"sim", "frob"}, "unknown verb 'sim frob'; the verbs of sim are create, reset, load, unload, fault and show"},
      {{"sim", "fault", "sett", "offline"}, "unknown verb 'sim fault sett'; did you mean set?"},
      // tqmtx refuses eject as well: it is not suggested.
      {{"eject"},
       "tqchanger: unknown verb 'eject'; 'eject' is a verb of mtx, which tqmtx refuses too: the driver has no eject "
       "operation; unload the drive, or open the import/export element with tqchanger open ie:N\n"},
      {{"-x"}, "tqchanger: unknown option '-x'\n"},
      {{"sim", "-x"}, "tqchanger: unknown option '-x' of sim\n"},
      // In the tool's words, with the verb whose options were meant, wherever the option stands.
      {{"status", "-x"}, "tqchanger: unknown option '-x' of status\n"},
      {{"-x", "status"}, "tqchanger: unknown option '-x' of status\n"},
      {{"status", "--bogus=3"}, "tqchanger: unknown option '--bogus' of status\n"},
      {{"sim", "create", "-x"}, "tqchanger: unknown option '-x' of sim create\n"},
      {{"move", "-x"}, "tqchanger: unknown option '-x' of move\n"},
      {{"status", "extra"}, "tqchanger: unexpected argument 'extra' of status\n"},
      {{"status", "--type"}, "tqchanger: --type of status needs a value\n"},
      {{"--lock-timeout"}, "tqchanger: --lock-timeout needs a value\n"},
      {{}, "tqchanger: no verb given; the verbs are status, map,"},
      {{"sim", "fault"}, "tqchanger: sim fault needs a verb; the verbs of sim fault are set and clear\n"},
      {{""}, "tqchanger: empty verb '': an empty argument stands where a verb was wanted; the verbs are status,"},
  };
  // Compared once after the loop. Several cases name verbs that would change the library, such as
  // move and sim create, so equal bytes show that the arguments were rejected before any work
  // began.
  const std::string before = readFile(statePath_);
  for (const Case& c : cases) {
    const ToolResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 2) << commandLine(c.args) << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << commandLine(c.args) << " does not say: " << c.says
                                                          << "\n"
                                                          << result.err;
  }
  EXPECT_EQ(readFile(statePath_), before);
}

TEST_F(Reports, OptionsThatWouldBeIgnoredAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The two output conflicts are tried with the options before the verb and after it, and with
  // --json in either order.
  const Case cases[] = {
      {{"inventory", "-n", "5"}, "--count needs FIRST"},
      {{"inventory", "--no-barcodes"}, "--no-barcodes applies to a range only"},
      {{"--format", "mtx", "--json", "status"}, "--json and --format mtx ask for two outputs"},
      {{"status", "--json", "--format", "table"}, "--json and --format table ask for two outputs"},
      {{"move", "--flip", "slot:0", "drive:0"},
       "move --flip: the driver cannot turn a medium over on a move or a position; exchange --flip1/--flip2 can"},
      {{"position", "slot:0", "--flip"}, "position --flip: the driver cannot turn a medium over"},
  };
  // Without --flip, moving slot:0 to drive:0 would succeed on this library, so an unchanged file
  // proves that the option stopped the move and was not just dropped.
  const std::string before = readFile(statePath_);
  for (const Case& c : cases) {
    const ToolResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 2) << commandLine(c.args) << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << commandLine(c.args) << " does not say: " << c.says
                                                          << "\n"
                                                          << result.err;
    // This holds even with --json among the arguments: a usage error produces no JSON document,
    // unlike a failed ready.
    EXPECT_EQ(result.out, "") << commandLine(c.args);
  }
  EXPECT_EQ(readFile(statePath_), before) << "nothing reached the library";

  // What is consistent still works, and the help says what --flip meets.
  EXPECT_EQ(jsonOf({"--format", "json", "ready"})["ready"], true);
  // Asking for help succeeds and prints to standard output, although move --flip itself ends with
  // 2.
  EXPECT_NE(ok({"move", "--help"}).out.find("Refused: the driver cannot turn a medium over"), std::string::npos);
}

TEST_F(Reports, ReadyAnswersFalseInJsonWhenTheLibraryIsNotReady) {
  ok({"sim", "fault", "set", "door-open"});
  const ToolResult notReady = run({"--json", "ready"});
  EXPECT_EQ(notReady.exitCode, 4) << notReady.err;
  // A failed command must still print a whole JSON document; parse throws on empty or broken text,
  // and that fails the test.
  const json document = json::parse(notReady.out);
  EXPECT_EQ(document["ready"], false);
  EXPECT_EQ(document["ok"], false);
  EXPECT_EQ(document["error"]["class"], "not-ready");

  // A library that could not be asked is not said to be unready.
  ok({"sim", "fault", "clear"});
  // Door-open is cleared first so that the refusals are the sole cause. One hundred is far more
  // than a start uses up, as three were spent by one failed info above.
  ok({"sim", "fault", "set", "refuse", "100"});
  const ToolResult unreachable = run({"--json", "ready"});
  EXPECT_EQ(unreachable.exitCode, 6) << unreachable.err;
  // The key has to be absent, not false, so a script can tell an unready library (code 4) from one
  // it could not reach (code 6).
  EXPECT_FALSE(json::parse(unreachable.out).contains("ready")) << unreachable.out;
}

}  // namespace
}  // namespace tq::cli::test
