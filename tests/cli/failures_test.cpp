// SPDX-License-Identifier: Apache-2.0
// Exit codes per class of failure, and a state file that cannot be read.
#include <algorithm>

#include "tests/cli/tool.h"
#include "tests/support/case_name.h"

namespace tq::cli::test {
namespace {

using tq::test::caseName;

// Runs the tqchanger and tqmtx tools on command lines and compares the exit code, the text on
// stdout and stderr, and the state file left on disk. The exit codes checked are 2 for bad usage,
// 3 for an element number out of range, 4 for a library that is not ready, 5 for an error of the
// device and 6 for a failed transport; tqmtx gives 1. The simulated library lives in a file
// between runs, so one run prepares it or sets a fault and a later run meets it. The later suites
// put foreign or damaged text in that file first, and look at what each verb says, changes and
// leaves beside it.
class ExitCodes : public ToolTest {};

TEST_F(ExitCodes, UsageErrorsExitWithTwoBeforeTouchingTheDevice) {
  // The empty list is a command line with no verb at all. "010" is refused for its leading zero,
  // and the mtx format is refused once --type is given with it.
  const std::vector<std::vector<std::string>> cases = {
      {"frobnicate"},
      {},
      {"move", "slot:0"},
      {"move", "slot:x", "drive:0"},
      {"status", "--type", "door"},
      {"--format", "yaml", "status"},
      {"--format", "mtx", "status", "--type", "slot"},
      {"inventory", "slot:0", "--count", "010"},
      {"sim"},
      {"sim", "fault"},
  };
  for (const auto& args : cases) {
    const ToolResult result = run(args);
    EXPECT_EQ(result.exitCode, 2) << (args.empty() ? "(no verb)" : args[0]) << "\n" << result.err;
    EXPECT_FALSE(result.err.empty());
  }
  // Looked at after the loop, so a state file left by any of the cases fails the test. It also
  // relies on the fixture making no state file of its own.
  EXPECT_FALSE(std::filesystem::exists(statePath_));
}

TEST_F(ExitCodes, DeviceNamesAreCheckedAndUnreachableDevicesAreTransportFailures) {
  struct Case {
    const char* device;
    int exitCode;
    const char* message;
  };
  // The code turns on how far a name gets: 2 when the name itself is refused, 6 when it is well
  // formed and opening it fails. "changer" is no iSCSI name, so that URL gives 2, while the same
  // host with an iqn name gives 6. The last cases count on nothing listening on port 1 of the
  // loopback address, on .invalid, a domain reserved never to resolve, and on there being no such
  // sg node.
  for (const Case& c : {Case{"sim:", 2, "needs a file name"}, Case{"tape:0", 2, "unknown device"},
                        Case{"changer:0", 2, "a changer of Windows: the Windows build, tqchanger.exe, opens it"},
                        Case{"iscsi://127.0.0.1/changer/0", 2, "invalid iSCSI device name"},
                        Case{"iscsi://127.0.0.1:1/iqn.2000-01.test:changer/0", 6, "cannot connect"},
                        Case{"iscsi://no-such-host.invalid/iqn.2000-01.test:changer/0", 6,
                             "tqchanger: cannot resolve host no-such-host.invalid ("},
                        Case{"/dev/sg999999", 6, "cannot open /dev/sg999999: no such file"}}) {
    const ToolResult result = runTool({"--device", c.device, "status"}, directory_);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.device;
    // A search for a part, not equality: the resolver's message, for one, ends at its open
    // parenthesis, because the system's own wording follows there.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// A device name is shown one way in the header of status and in the messages
// that name it: in UTF-8 where the locale takes it, escaped where not, its
// control characters escaped always.
TEST_F(ExitCodes, DeviceNamesAreShownAlikeInTheHeaderAndInMessages) {
  // An e with an acute accent as two bytes of UTF-8, then an ESC. One name thus holds a character
  // whose display depends on the locale and a control byte whose display does not.
  const std::string name = "caf\xC3\xA9\x1b.json";
  const std::string device = "sim:" + (directory_ / name).string();
  // This file is not created, so status on it fails and has to name the device in its message.
  const std::string missing = "sim:" + (directory_ / ("missing-" + name)).string();
  ASSERT_EQ(runTool({"--device", device, "sim", "create"}, directory_).exitCode, 0);
  struct Case {
    const char* locale;
    const char* shown;
  };
  for (const Case& c : {Case{"C.UTF-8", "caf\xC3\xA9\\x1b.json"}, Case{"C", "caf\\xc3\\xa9\\x1b.json"}}) {
    const Environment locale{{"LC_ALL", c.locale}};
    const ToolResult status = runTool({"--device", device, "status"}, directory_, locale);
    // The name is cut off the end of the device, leaving "sim:" and the directory, which must
    // appear as they are. The shown form of the name and ": " follow. With LC_ALL=C the accented
    // letter becomes the eight characters \xc3\xa9.
    EXPECT_TRUE(status.out.starts_with(device.substr(0, device.size() - name.size()) + c.shown + ": "))
        << c.locale << ": " << status.out.substr(0, status.out.find('\n'));
    const ToolResult failed = runTool({"--device", missing, "status"}, directory_, locale);
    EXPECT_EQ(failed.exitCode, 6);
    EXPECT_NE(failed.err.find("missing-" + std::string(c.shown) + "; create it"), std::string::npos)
        << c.locale << ": " << failed.err;
    // The escaped form could be present and the raw byte as well, so the ESC itself is searched
    // for too.
    EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << c.locale << ": " << failed.err;
  }
}

// Paths an administrator gives: links to what this machine has, each refused
// for what it is, by tqchanger as a transport failure and by tqmtx as mtx fails.
TEST_F(ExitCodes, DevicePathsAreOpenedAndRefusedForWhatTheyAre) {
  const std::filesystem::path links = directory_ / "dev";
  std::filesystem::create_directories(links / "directory");
  writeFile(links / "notes.txt", "notes\n");
  // /dev/null is a character device, so it passes the check that refuses files and directories,
  // and is turned down later, when SG_IO fails on it.
  std::filesystem::create_symlink("/dev/null", links / "changer");
  std::filesystem::create_symlink(links / "notes.txt", links / "to-file");
  std::filesystem::create_symlink(links / "directory", links / "to-directory");
  // The target is not created, so opening the link finds no file, and the message has to say where
  // the link leads.
  std::filesystem::create_symlink(links / "sg9", links / "dangling");
  struct Case {
    std::string device;
    std::string says;
  };
  // The message gives the path as typed and then, in parentheses, what the link leads to. The
  // relative path is counted from the test's current directory, so that case needs the tool to be
  // started from the same one. "notes" has no slash and no known prefix, so it is an unknown
  // device and not a path, even with notes.txt nearby.
  const Case cases[] = {
      {(links / "changer").string(), "(/dev/null): not a SCSI generic device (SG_IO refused): use the changer's sg "
                                     "node, e.g. /dev/sg3"},
      {std::filesystem::relative(links / "changer").string(),
       "cannot open " + std::filesystem::relative(links / "changer").string() + " (/dev/null): not a SCSI generic"},
      {(links / "to-file").string(), "not a character device (a regular file"},
      {(links / "to-directory").string(), "not a character device (a directory)"},
      {(links / "dangling").string(), "no such file (a link to " + (links / "sg9").string()},
      {"notes", "unknown device \"notes\""},
  };
  for (const Case& c : cases) {
    const ToolResult tool = runTool({"--device", c.device, "status"}, directory_);
    // The expected code is taken from the expected text: "unknown device" is a usage error and
    // gives 2, the refusals of a path give 6.
    EXPECT_EQ(tool.exitCode, c.says.starts_with("unknown") ? 2 : 6) << c.device << "\n" << tool.err;
    EXPECT_NE(tool.err.find(c.says), std::string::npos) << c.device << "\n" << tool.err;
    // The whole report must fit on one line, with no second message from a lower layer.
    EXPECT_EQ(test::lines(tool.err).size(), 1u) << tool.err;
    const ToolResult mtx = runMtx({"-f", c.device, "status"}, directory_);
    // tqmtx does not tell the classes apart: the unknown device, 2 in tqchanger, and the refused
    // paths, 6 there, all give 1 here.
    EXPECT_EQ(mtx.exitCode, 1) << c.device;
    EXPECT_NE(mtx.err.find(c.says), std::string::npos) << c.device << "\n" << mtx.err;
  }
}

TEST_F(ExitCodes, ElementNumbersNoLibraryCanHaveAreOutOfRange) {
  // No library exists at this point, and opening a missing one gives 6. Getting 3 shows that the
  // number is judged first.
  const ToolResult result = run({"move", "slot:70000", "drive:0"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.err.find("element numbers go up to 65535"), std::string::npos) << result.err;
  // 65536 is the first number past the limit, so this pins the bound itself, and for the
  // --transport option as well.
  EXPECT_EQ(run({"position", "--transport", "65536", "slot:0"}).exitCode, 3);
}

TEST_F(ExitCodes, NotReadyConditionsExitWithFour) {
  struct Case {
    const char* fault;
    const char* says;
  };
  const Case cases[] = {
      {"door-open", "the library's door is open (STATUS_DEVICE_DOOR_OPEN 0x80000289)"},
      {"offline", "the library is offline (STATUS_DEVICE_OFF_LINE 0x80000010)"},
      {"not-connected", "not connected (STATUS_DEVICE_NOT_CONNECTED 0xC000009D)"},
  };
  for (const Case& c : cases) {
    // Resetting first gives each case a library without the fault of the case before. It also
    // makes the library in the first round, when no state file exists yet.
    ok({"sim", "reset"});
    ok({"sim", "fault", "set", c.fault});
    const ToolResult result = run({"ready"});
    EXPECT_EQ(result.exitCode, 4) << c.fault;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

TEST_F(ExitCodes, JsonModeAlsoPrintsTheErrorAsADocument) {
  ok({"sim", "create"});
  ok({"sim", "fault", "set", "door-open"});
  const ToolResult result = run({"--json", "ready"});
  EXPECT_EQ(result.exitCode, 4);
  // The parser throws on text after the document, so stdout must hold the JSON alone.
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["schema"], 1);
  EXPECT_EQ(document["command"], "ready");
  EXPECT_EQ(document["ok"], false);
  EXPECT_EQ(document["error"]["exitCode"], 4);
  EXPECT_EQ(document["error"]["class"], "not-ready");
  EXPECT_EQ(document["error"]["status"], "STATUS_DEVICE_DOOR_OPEN");
  // The status is a string of hexadecimal digits, as in the plain messages, and not a JSON number.
  EXPECT_EQ(document["error"]["value"], "0x80000289");
  // The document on stdout does not replace the message on stderr; a caller gets both.
  EXPECT_FALSE(result.err.empty());
}

TEST_F(ExitCodes, TransportFailuresExitWithSix) {
  ok({"sim", "create"});
  // One hundred refusals are far more than the three commands that start the unit, so the run
  // cannot outlast the fault.
  ok({"sim", "fault", "set", "refuse", "100"});
  const ToolResult result = run({"ready"});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_NE(result.err.find("the transport refused the command"), std::string::npos) << result.err;
}

TEST_F(ExitCodes, AFaultConsumedByAFailedCommandStaysConsumed) {
  ok({"sim", "create"});
  // Of the four refusals the first run uses three and the second run the last one, so the third
  // run succeeds. If a failed run did not save the count, the second and third would start from
  // four again and fail too.
  ok({"sim", "fault", "set", "refuse", "4"});  // unit start sends three commands, each refused
  EXPECT_EQ(run({"ready"}).exitCode, 6);
  EXPECT_EQ(run({"ready"}).exitCode, 6);  // the fourth: the map read of the next start
  EXPECT_EQ(ok({"ready"}).out, "ready\n");
}

// A library that carries the media, then aborts the command. Sent again, the
// move would find its source empty and the tool would blame that; an exchange
// would swap the media back. The tool sends the command once and says where
// the media are now, reading the elements again.
TEST_F(ExitCodes, AnAbortedMoveIsSentOnceAndTheElementsAreReadAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* cdb;  // of the command, as --trace prints it
    const char* message;
    std::map<int, std::string> media;  // afterwards, by address up to slot:1 (1001h)
  };
  // In the default library slot:0, at 1000h, holds TQ0001 and slot:1, at 1001h, holds TQ0002;
  // drive:0 is at 0100h. After the move 1000h is missing from the map, since empty elements are
  // not in it. A5 and A6 are the SCSI operation codes of MOVE MEDIUM and EXCHANGE MEDIUM.
  const Case cases[] = {
      {"move",
       {"move", "slot:0", "drive:0"},
       "cdb A5 ",
       "move slot:0 to drive:0: the library aborted the command (STATUS_IO_DEVICE_ERROR 0xC0000185); the library "
       "may have moved media: slot:0 is empty, drive:0 holds TQ0001",
       {{0x1001, "TQ0002"}, {0x0100, "TQ0001"}}},
      {"exchange",
       {"exchange", "slot:0", "slot:1"},
       "cdb A6 ",
       "exchange slot:0 to slot:1, slot:1 to slot:0: the library aborted the command (STATUS_IO_DEVICE_ERROR "
       "0xC0000185); the library may have moved media: slot:0 holds TQ0002, slot:1 holds TQ0001",
       {{0x1000, "TQ0002"}, {0x1001, "TQ0001"}}},
  };
  for (const Case& c : cases) {
    ok({"sim", "reset"});
    ok({"sim", "fault", "set", "aborted-move"});
    // The option belongs to the tool and not to the verb, so it goes ahead of the case's own
    // words.
    std::vector<std::string> args{"--trace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = run(args);
    EXPECT_EQ(result.exitCode, 5) << c.name;
    const std::vector<std::string> trace = lines(result.err);
    // The trace and the final message share stderr. Counting the lines that hold the operation
    // code gives the number of times the command went out, so a retry would show as 2.
    const auto sent = std::count_if(trace.begin(), trace.end(),
                                    [&](const std::string& line) { return line.find(c.cdb) != std::string::npos; });
    EXPECT_EQ(sent, 1) << c.name << ": times sent\n" << result.err;
    // Comparing the last line exactly proves that the message comes after the trace and that the
    // places it gives were read after the abort.
    EXPECT_EQ(trace.back(), std::string("tqchanger: ") + c.message) << c.name;
    std::map<int, std::string> media = mediaOf(state());
    // The default library has 20 media. Dropping the addresses past slot:1 leaves those the
    // command could touch; the drive stays, its address being lower.
    std::erase_if(media, [](const auto& entry) { return entry.first > 0x1001; });
    EXPECT_EQ(media, c.media) << c.name;
  }
}

// A refusal moved nothing: no reading again.
TEST_F(ExitCodes, ARefusedMoveSaysOnlyWhy) {
  ok({"sim", "reset"});
  // Both slots are full in the default library, so the library itself refuses the move.
  const ToolResult result = run({"--trace", "move", "slot:1", "slot:0"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(lines(result.err).back(),
            "tqchanger: move slot:1 to slot:0: destination slot:0 is full (STATUS_INVALID_DEVICE_REQUEST 0xC0000010)");
  // B8 is READ ELEMENT STATUS. The search covers the whole trace, so the tool may not read the
  // elements before the move either: the refusal alone must tell it that slot:0 is full.
  EXPECT_EQ(result.err.find("cdb B8 "), std::string::npos) << "no element status read\n" << result.err;
}

// ---- files that do not read as a state --------------------------------------

// What the tool may leave in the directory beside the state file: nothing but
// its own output files of the test run.
std::vector<std::string> besideTheState(const std::filesystem::path& state) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(state.parent_path())) {
    const std::string name = entry.path().filename().string();
    // The iterator builds its paths from the parent path it was given, so the state file compares
    // equal to its own entry and is left out.
    if (entry.path() != state && !name.starts_with("out.") && !name.starts_with("err.")) names.push_back(name);
  }
  return names;
}

// sim load is here although it changes the library: it has to read the state before it can, so it
// must fail in the same way and write nothing.
const std::vector<std::vector<std::string>> kVerbsThatRead = {
    {"status"}, {"ready"}, {"sim", "load", "slot:0", "X"}, {"sim", "show"}};

// Another program's file stays its own: every verb refuses it, none replaces
// it, and none makes anything beside it, not even a lock file.
struct ForeignFile {
  const char* name;
  std::string content;
  // GoogleTest finds this by argument lookup and prints the case's name; without it a failure
  // would show the raw bytes of the structure.
  friend void PrintTo(const ForeignFile& c, std::ostream* os) { *os << c.name; }
};

class NotAStateFile : public ToolTest, public ::testing::WithParamInterface<ForeignFile> {};

TEST_P(NotAStateFile, IsRefusedByEveryVerbAndGetsNothingBesideIt) {
  writeFile(statePath_, GetParam().content);
  std::vector<std::vector<std::string>> verbs = kVerbsThatRead;
  // These are the verbs that may replace a state file, reset and --force even a damaged one. A
  // file of another program must stop them as well.
  verbs.insert(verbs.end(), {{"sim", "reset"}, {"sim", "create"}, {"sim", "create", "--force"}});
  for (const auto& args : verbs) {
    const ToolResult result = run(args);
    EXPECT_EQ(result.exitCode, 6) << args.back() << "\n" << result.err;
    EXPECT_EQ(result.err, "tqchanger: cannot open the simulated library: " + statePath_.string() +
                              ": not a tqchanger simulated library state file; no verb replaces another program's "
                              "file, not even sim create --force: move or remove it, then tqchanger --device sim:" +
                              statePath_.string() + " sim create makes a new library there\n")
        << args.back();
    // Checked after each verb, so that a failure names the verb that wrote the file or left
    // something beside it.
    EXPECT_EQ(readFile(statePath_), GetParam().content) << args.back();
    EXPECT_EQ(besideTheState(statePath_), std::vector<std::string>{}) << args.back();
  }
}

// The last kind is valid JSON, so being JSON is not enough to count as a state file. Compare
// WithoutItsMarker below, which also lacks the marker but has the keys of a state, and is treated
// as damaged.
INSTANTIATE_TEST_SUITE_P(Kinds, NotAStateFile,
                         ::testing::Values(ForeignFile{"Notes", "my notes\n"},
                                           ForeignFile{"AccountsFile", "root:x:0:0:root:/root:/bin/bash\n"},
                                           ForeignFile{"OtherProgramsJson", R"({"name": "its settings"})"}),
                         caseName<ForeignFile>);

TEST_F(ExitCodes, ADirectoryIsNoStateFileAndGetsNothingBesideIt) {
  std::filesystem::create_directory(statePath_);
  // The first list spells out its type so that the loop's element type can be deduced; the second
  // then converts to it.
  for (const auto& args : {std::vector<std::string>{"status"}, {"sim", "create", "--force"}}) {
    const ToolResult result = run(args);
    EXPECT_EQ(result.exitCode, 6) << result.err;
    EXPECT_NE(result.err.find(statePath_.string() + ": not a regular file"), std::string::npos) << result.err;
  }
  EXPECT_EQ(besideTheState(statePath_), std::vector<std::string>{});
}

// A damaged state file is reported in one sentence that says where it goes
// wrong and how to replace it, and sim reset and sim create --force replace it.
struct Damage {
  const char* name;
  std::string content;
  // The reason alone, without the path. It follows the path in the errors of the reading verbs and
  // stands in parentheses in the refusal of sim create, so it must read well in both places.
  const char* says;
  bool lockedBefore = false;  // the tool has used it: its lock file is beside it
  friend void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }
};

class DamagedStateFile : public ToolTest, public ::testing::WithParamInterface<Damage> {
 protected:
  // Called again after a reset has repaired the file, so it has to write the whole content anew.
  void damage() const {
    writeFile(statePath_, GetParam().content);
    if (GetParam().lockedBefore) writeFile(statePath_.string() + ".tqchanger-lock", "");
  }
};

TEST_P(DamagedStateFile, IsReportedWithItsPlaceAndReplacedOnlyByResetAndForce) {
  damage();
  const std::string sentence = statePath_.string() + ": " + GetParam().says;
  for (const auto& args : kVerbsThatRead) {
    const ToolResult result = run(args);
    EXPECT_EQ(result.exitCode, 6) << args.back() << "\n" << result.err;
    EXPECT_EQ(result.err, "tqchanger: cannot open the simulated library: " + sentence + "; tqchanger --device sim:" +
                              statePath_.string() + " sim reset replaces it with the default library\n")
        << args.back();
    EXPECT_TRUE(result.out.empty()) << result.out;
    // A verb that fails must leave the damaged text as it was, since the user may still want to
    // rescue it.
    EXPECT_EQ(readFile(statePath_), GetParam().content) << args.back();
  }
  // Plain create gives 2 and not 6: the file could be replaced, and what is lacking is an option
  // on the command line.
  const ToolResult refused = run({"sim", "create"});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_EQ(refused.err, "tqchanger: " + statePath_.string() + " already holds a damaged simulated library (" +
                             GetParam().says + "); add --force to replace it\n");
  EXPECT_EQ(readFile(statePath_), GetParam().content);

  ok({"sim", "reset"});
  EXPECT_EQ(mediaOf(state()).size(), 20u) << "the default library";
  // The reset just made a good library. Without damaging it again, --force would be tried on a
  // healthy file and prove nothing about damage.
  damage();
  ok({"sim", "create", "--force", "--slots", "3"});
  // Three slots can come only from the --slots option, so the library was really made anew.
  EXPECT_EQ(state()["config"]["elements"]["storage"]["count"], 3);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedStateFile,
    ::testing::Values(
        Damage{"CutShort", R"({"format": "tqchanger simulated library", "vers)",
               "not valid JSON: the file ends at line 1 before the document does"},
        Damage{"SyntaxError", "{\n  \"format\": \"tqchanger simulated library\",\n  \"version\": 1,,\n}\n",
               "not valid JSON at line 3, column 16"},
        Damage{"BadField",
               R"({"format": "tqchanger simulated library", "version": 1,)"
               R"( "config": {"elements": {"storage": {"first": -4}}}})",
               "config.elements.storage.first: -4 is out of range 0..65535"},
        Damage{"Empty", "", "the file is empty"},
        Damage{"CutBeforeItsMarkerButLockedBefore", "{\n  \"config\": {\n    \"barcodeReader\": tr",
               "not valid JSON: the file ends at line 3 before the document does", true},
        // Earlier versions wrote the marker after the configuration: a copy of
        // one of their files cut short, without its lock file, by its first keys.
        Damage{"AnEarlierVersionsFileCutBeforeItsMarker", "{\n  \"config\": {\n    \"barcodeReader\": tr",
               "not valid JSON: the file ends at line 3 before the document does"},
        Damage{"WithoutItsMarker", R"({"config": {"barcodeReader": true}, "version": 1})",
               "it does not name its format (\"format\": \"tqchanger simulated library\")"}),
    caseName<Damage>);

// A state file restored from a backup without its lock file, cut short at
// any point past its first line: still known as a state file, reported as
// damaged, and replaced by sim reset.
TEST_F(ExitCodes, ACutCopyWithoutItsLockIsReplacedByReset) {
  // Five media, so that the 20 found after the reset cannot be those of this library.
  ok({"sim", "create", "--media", "5"});
  const std::string whole = readFile(statePath_);
  ASSERT_TRUE(whole.starts_with("{\n  \"format\": \"tqchanger simulated library\",\n  \"version\": 1,\n"))
      << "the marker first:\n" << whole.substr(0, 80);
  const std::filesystem::path copy = directory_ / "restored.json";
  const std::string device = "sim:" + copy.string();
  // 45 bytes are the opening brace with its line end, 2, and the whole marker line with its own,
  // 43: the least that still shows the marker complete. The other lengths cut the file in the
  // middle and just before its end.
  for (const std::size_t length : {std::size_t{45}, whole.size() / 2, whole.size() - 2}) {
    SCOPED_TRACE("the first " + std::to_string(length) + " of " + std::to_string(whole.size()) + " bytes");
    // The runs of an earlier round may have left a lock file, and with one the copy could be known
    // by its lock instead of by its first lines. Removing a file that is not there is no error, as
    // in the first round.
    std::filesystem::remove(copy.string() + ".tqchanger-lock");
    writeFile(copy, whole.substr(0, length));
    const ToolResult refused = runTool({"--device", device, "status"}, directory_);
    EXPECT_EQ(refused.exitCode, 6);
    // Just the ending is compared, because the place where the text breaks off depends on the
    // length.
    EXPECT_TRUE(refused.err.ends_with("; tqchanger --device " + device +
                                      " sim reset replaces it with the default library\n"))
        << refused.err;
    const ToolResult reset = runTool({"--device", device, "sim", "reset"}, directory_);
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(mediaOf(nlohmann::json::parse(readFile(copy))).size(), 20u) << "the default library";
  }
}

}  // namespace
}  // namespace tq::cli::test
