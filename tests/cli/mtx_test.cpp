// SPDX-License-Identifier: Apache-2.0
// tqmtx end to end on a simulated library: mtx command lines, their output and
// what they did to the library, every refusal, the device from -f, CHANGER and
// TAPE, and a changer script written for mtx.
#include <map>
#include <regex>

#include "cli/format.h"
#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

using Contents = std::map<std::string, std::string>;  // full element -> volume tag

// 4 slots (mtx 1-4), 1 import/export element (mtx 5), 2 drives; TQ0001-TQ0003 in the first three slots.
const Contents kInitial{{"slot:0", "TQ0001"}, {"slot:1", "TQ0002"}, {"slot:2", "TQ0003"}};

Contents with(Contents contents, const Contents& changes, const std::vector<std::string>& emptied = {}) {
  for (const auto& element : emptied) contents.erase(element);
  for (const auto& [element, tag] : changes) contents[element] = tag;
  return contents;
}

class MtxTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ok({"sim", "create", "--slots", "4", "--ie", "1", "--drives", "2", "--media", "3"});
  }

  std::string device() const { return "sim:" + statePath_.string(); }
  // The header line of this library's status.
  std::string header() const {
    return "  Storage Changer " + mtxDeviceName(device()) + ":2 Drives, 5 Slots ( 1 Import/Export )\n";
  }

  ToolResult mtx(std::vector<std::string> args, const Environment& environment = {}) const {
    args.insert(args.begin(), {"-f", device()});
    return runMtx(args, directory_, environment);
  }

  // What tqchanger sees in the library: every full element and its tag.
  Contents contents() const {
    Contents found;
    const nlohmann::json status = jsonOf({"status"});
    for (const auto& element : status["elements"]) {
      if (element["full"] == true) found[element["element"]] = element["volumeTag"].is_null() ? "" : element["volumeTag"];
    }
    return found;
  }
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

struct Case {
  const char* name;
  std::vector<std::string> setup;  // an mtx line that must succeed first (none when empty)
  std::vector<std::string> args;
  int exitCode;
  std::string out;
  std::string err;
  Contents after;
};

TEST_F(MtxTest, CommandLinesAndTheirEffect) {
  const std::string statusLines =
      "Data Transfer Element 0:Empty\nData Transfer Element 1:Empty\n"
      "      Storage Element 1:Full :VolumeTag=" + padded("TQ0001") + "\n"
      "      Storage Element 2:Full :VolumeTag=" + padded("TQ0002") + "\n"
      "      Storage Element 3:Full :VolumeTag=" + padded("TQ0003") + "\n"
      "      Storage Element 4:Empty\n      Storage Element 5 IMPORT/EXPORT:Empty\n";
  const Case cases[] = {
      {"status", {}, {"status"}, 0, header() + statusLines, "", kInitial},
      {"load into drive 1", {}, {"load", "2", "1"}, 0, "Loading media from Storage Element 2 into drive 1...done\n", "",
       with(kInitial, {{"drive:1", "TQ0002"}}, {"slot:1"})},
      {"load defaults to drive 0", {}, {"load", "3"}, 0, "Loading media from Storage Element 3 into drive 0...done\n",
       "", with(kInitial, {{"drive:0", "TQ0003"}}, {"slot:2"})},
      {"leading zeros", {}, {"load", "03", "01"}, 0, "Loading media from Storage Element 3 into drive 1...done\n", "",
       with(kInitial, {{"drive:1", "TQ0003"}}, {"slot:2"})},
      {"unload back to the source", {"load", "2", "0"}, {"unload"}, 0,
       "Unloading drive 0 into Storage Element 2...done\n", "", kInitial},
      {"unload slot 0 is the source", {"load", "2", "1"}, {"unload", "0", "1"}, 0,
       "Unloading drive 1 into Storage Element 2...done\n", "", kInitial},
      {"unload into a named slot", {"load", "1", "1"}, {"unload", "4", "1"}, 0,
       "Unloading drive 1 into Storage Element 4...done\n", "", with(kInitial, {{"slot:3", "TQ0001"}}, {"slot:0"})},
      {"unload to the first empty slot when the source is full", {"load", "1", "0", "transfer", "2", "1"}, {"unload"},
       0, "Unloading drive 0 into Storage Element 2...done\n", "",
       with(kInitial, {{"slot:0", "TQ0002"}, {"slot:1", "TQ0001"}})},
      {"transfer to the import/export element", {}, {"transfer", "1", "5"}, 0, "", "",
       with(kInitial, {{"ie:0", "TQ0001"}}, {"slot:0"})},
      {"exchange swaps", {}, {"exchange", "1", "2"}, 0, "", "", with(kInitial, {{"slot:0", "TQ0002"}, {"slot:1", "TQ0001"}})},
      {"exchange into a third slot", {}, {"exchange", "1", "2", "4"}, 0, "", "",
       with(kInitial, {{"slot:1", "TQ0001"}, {"slot:3", "TQ0002"}}, {"slot:0"})},
      {"several commands in order", {}, {"load", "1", "0", "load", "2", "1", "unload", "1", "0", "status"}, 0,
       "Loading media from Storage Element 1 into drive 0...done\n"
       "Loading media from Storage Element 2 into drive 1...done\n"
       "Unloading drive 0 into Storage Element 1...done\n" + header() +
           "Data Transfer Element 0:Empty\n"
           "Data Transfer Element 1:Full (Storage Element 2 Loaded):VolumeTag = " + padded("TQ0002") + "\n"
           "      Storage Element 1:Full :VolumeTag=" + padded("TQ0001") + "\n      Storage Element 2:Empty\n"
           "      Storage Element 3:Full :VolumeTag=" + padded("TQ0003") + "\n"
           "      Storage Element 4:Empty\n      Storage Element 5 IMPORT/EXPORT:Empty\n",
       "", with(kInitial, {{"drive:1", "TQ0002"}}, {"slot:1"})},
      {"stops at the first failure", {}, {"load", "1", "0", "load", "2", "0", "load", "3", "1"}, 1,
       "Loading media from Storage Element 1 into drive 0...done\n", "tqmtx: Drive 0 Full (Storage Element 1 loaded)\n",
       with(kInitial, {{"drive:0", "TQ0001"}}, {"slot:0"})},
      {"nobarcode status", {}, {"nobarcode", "status"}, 0,
       header() + "Data Transfer Element 0:Empty\nData Transfer Element 1:Empty\n"
                  "      Storage Element 1:Full \n      Storage Element 2:Full \n      Storage Element 3:Full \n"
                  "      Storage Element 4:Empty\n      Storage Element 5 IMPORT/EXPORT:Empty\n",
       "", kInitial},
      {"first into an empty drive", {}, {"first"}, 0, "Loading media from Storage Element 1 into drive 0...done\n", "",
       with(kInitial, {{"drive:0", "TQ0001"}}, {"slot:0"})},
      {"last unloads first", {"load", "1", "1"}, {"last", "1"}, 0,
       "Unloading drive 1 into Storage Element 1...done\nLoading media from Storage Element 3 into drive 1...done\n", "",
       with(kInitial, {{"drive:1", "TQ0003"}}, {"slot:2"})},
      {"next", {"load", "1", "0"}, {"next"}, 0,
       "Unloading drive 0 into Storage Element 1...done\nLoading media from Storage Element 2 into drive 0...done\n", "",
       with(kInitial, {{"drive:0", "TQ0002"}}, {"slot:1"})},
      {"next from an empty drive loads the first", {}, {"next", "1"}, 0,
       "Loading media from Storage Element 1 into drive 1...done\n", "",
       with(kInitial, {{"drive:1", "TQ0001"}}, {"slot:0"})},
      {"next after the last unloads and stops", {"load", "3", "0"}, {"next"}, 1,
       "Unloading drive 0 into Storage Element 3...done\n", "tqmtx: No More Media\n", kInitial},
      {"next when another medium took the source slot", {"load", "1", "0", "transfer", "2", "1"}, {"next"}, 0,
       "Unloading drive 0 into Storage Element 2...done\nLoading media from Storage Element 3 into drive 0...done\n", "",
       {{"drive:0", "TQ0003"}, {"slot:0", "TQ0002"}, {"slot:1", "TQ0001"}}},
      {"previous when another medium took the source slot", {"load", "3", "0", "transfer", "2", "3"}, {"previous"}, 0,
       "Unloading drive 0 into Storage Element 2...done\nLoading media from Storage Element 1 into drive 0...done\n", "",
       {{"drive:0", "TQ0001"}, {"slot:1", "TQ0003"}, {"slot:2", "TQ0002"}}},
      {"previous", {"load", "3", "0"}, {"previous", "0"}, 0,
       "Unloading drive 0 into Storage Element 3...done\nLoading media from Storage Element 2 into drive 0...done\n", "",
       with(kInitial, {{"drive:0", "TQ0002"}}, {"slot:1"})},
      {"previous from an empty drive loads the last", {}, {"previous"}, 0,
       "Loading media from Storage Element 3 into drive 0...done\n", "",
       with(kInitial, {{"drive:0", "TQ0003"}}, {"slot:2"})},
      {"previous from an empty drive follows a medium moved up", {"transfer", "3", "4"}, {"previous", "1"}, 0,
       "Loading media from Storage Element 4 into drive 1...done\n", "",
       with(kInitial, {{"drive:1", "TQ0003"}}, {"slot:2"})},
      {"previous before the first leaves the drive loaded", {"load", "1", "0"}, {"previous"}, 1, "",
       "tqmtx: No More Media\n", with(kInitial, {{"drive:0", "TQ0001"}}, {"slot:0"})},
      {"position", {}, {"position", "4"}, 0, "", "", kInitial},
      {"inventory", {}, {"inventory"}, 0, "", "", kInitial},
      {"inquiry", {}, {"inquiry"}, 0,
       "Product Type: Medium Changer\nVendor ID: 'VOLMARA '\nProduct ID: 'VOLMARA TQ 60LX '\nRevision: '0100'\n"
       "Attached Changer API: No\n",
       "", kInitial},
      {"noattach and altres change nothing", {}, {"noattach", "altres", "eepos", "0", "transfer", "1", "4"}, 0, "", "",
       with(kInitial, {{"slot:3", "TQ0001"}}, {"slot:0"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": tqmtx " + joined(c.args));
    ok({"sim", "create", "--force", "--slots", "4", "--ie", "1", "--drives", "2", "--media", "3"});
    if (!c.setup.empty()) {
      const ToolResult setup = mtx(c.setup);
      ASSERT_EQ(setup.exitCode, 0) << "setup " << joined(c.setup) << ": " << setup.err;
    }
    const ToolResult result = mtx(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(contents(), c.after);
  }
}

// Each refusal is one line on standard error, exit status 1, and moves nothing.
TEST_F(MtxTest, RefusalsMoveNothing) {
  const struct {
    const char* name;
    std::vector<std::string> setup;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"load into a full drive", {"load", "1", "0"}, {"load", "2", "0"}, "Drive 0 Full (Storage Element 1 loaded)"},
      {"unload an empty drive", {}, {"unload", "1", "1"}, "Data Transfer Element 1 is Empty"},
      {"storage element past the last", {}, {"load", "6"},
       "illegal <storage-element-number> argument '6' to 'load' command: the library has 5 storage elements, 1 to 5 "
       "(4 slots, then 1 import/export element)"},
      {"storage element 0", {}, {"transfer", "0", "4"},
       "illegal <storage-element-number> argument '0' to 'transfer' command: the library has 5 storage elements, 1 "
       "to 5 (4 slots, then 1 import/export element)"},
      {"drive past the last", {}, {"load", "1", "2"},
       "illegal <drive-number> argument '2' to 'load' command: the library has 2 drives, 0 to 1"},
      {"first into a missing drive", {}, {"first", "7"},
       "illegal <drive-number> argument '7' to 'first' command: the library has 2 drives, 0 to 1"},
      {"load from an empty slot", {}, {"load", "4"}, "Storage Element 4 is Empty"},
      {"transfer into a full slot", {}, {"transfer", "1", "2"}, "Storage Element 2 is Already Full"},
      {"unload into a full slot", {"load", "1", "0"}, {"unload", "2"}, "Storage Element 2 is Already Full"},
      {"exchange with an empty slot", {}, {"exchange", "1", "4"}, "Storage Element 4 is Empty"},
      {"invert on a load", {}, {"invert", "load", "1"},
       "invert load: MOVE MEDIUM with INVERT Failed: the driver turns a medium over only in an exchange (invert "
       "exchange)"},
      {"invert on a transfer, before which nothing runs", {}, {"status", "invert", "transfer", "1", "4"},
       "invert transfer: MOVE MEDIUM with INVERT Failed: the driver turns a medium over only in an exchange (invert "
       "exchange)"},
      {"invert on next", {}, {"invert", "next"},
       "invert next: MOVE MEDIUM with INVERT Failed: the driver turns a medium over only in an exchange (invert "
       "exchange)"},
      {"invert on a library that cannot", {}, {"invert", "exchange", "1", "2"},
       "invert exchange: this library cannot turn media over"},
      {"eepos on a move", {}, {"eepos", "1", "transfer", "5", "5"},
       "eepos 1 transfer: the driver moves media without the import/export tray bits; extend or retract the tray "
       "with tqchanger open/close ie:N instead"},
      {"eepos out of range", {}, {"eepos", "4", "status"}, "eepos takes 0 to 3"},
      {"eject", {}, {"eject"},
       "eject: the driver has no eject operation; unload the drive, or open the import/export element with "
       "tqchanger open ie:N"},
      {"no source", {}, {"load"}, "No source specified"},
      {"no destination", {}, {"transfer", "1"}, "No destination specified"},
      {"not a number", {}, {"load", "1x"}, "'1x' to 'load' is not a number"},
      {"too large", {}, {"load", "4294967296"}, "number '4294967296' to 'load' is too large"},
      {"unknown command after a good one runs nothing", {}, {"load", "1", "0", "bogus"},
       "Unknown command 'bogus' (tqmtx --help lists them)"},
      {"a number too many", {}, {"load", "1", "0", "1"}, "Unknown command '1' (tqmtx --help lists them)"},
      {"an unknown option", {}, {"-x", "status"}, "unknown option '-x' (tqmtx --help lists the options)"},
      {"an unknown option with a value", {}, {"--bogus=2", "status"},
       "unknown option '--bogus' (tqmtx --help lists the options)"},
      {"a flag with a value", {}, {"--trace=1", "status"}, "--trace takes no value"},
      {"an option without its value", {}, {"status", "--lock-timeout"}, "--lock-timeout needs a value"},
      {"two devices", {}, {"-f", "sim:other.json", "status"}, "-f names one device per command line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": tqmtx " + joined(c.args));
    ok({"sim", "create", "--force", "--slots", "4", "--ie", "1", "--drives", "2", "--media", "3"});
    if (!c.setup.empty()) {
      ASSERT_EQ(mtx(c.setup).exitCode, 0);
    }
    const Contents before = contents();
    const ToolResult result = mtx(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tqmtx: " + c.err + "\n");
    EXPECT_EQ(contents(), before);
  }
}

// A device and no command, as mtx takes it: the device is opened, and that is
// all. With neither, a person is told how to go on.
TEST_F(MtxTest, ADeviceAndNoCommandOpensTheDeviceAlone) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"nobarcode"}}) {
    const ToolResult result = mtx(args);
    EXPECT_EQ(result.exitCode, 0) << joined(args) << ": " << result.err;
    EXPECT_EQ(result.out + result.err, "") << joined(args);
  }
  EXPECT_EQ(contents(), kInitial);
  const ToolResult missing = runMtx({"-f", "sim:" + (directory_ / "missing.json").string()}, directory_);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.starts_with("tqmtx: no simulated library at ")) << missing.err;
  const ToolResult bare = runMtx({}, directory_);
  EXPECT_EQ(bare.exitCode, 1);
  EXPECT_EQ(bare.err, "tqmtx: No command given (tqmtx --help lists them)\n");
}

// A line whose output cannot be written names the moves it carried out.
TEST_F(MtxTest, LostOutputNamesTheMovesCarriedOut) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", TQMTX_BINARY, "-f", device(),
                                "load", "1", "0", "transfer", "2", "4"};
  const ToolResult result = runProgram(argv, directory_);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "tqmtx: cannot write to standard output: No space left on device (carried out all the same: MOVE MEDIUM "
            "from Storage Element 1 to Data Transfer Element 0; MOVE MEDIUM from Storage Element 2 to Storage Element "
            "4)\n");
  EXPECT_EQ(contents(), with(kInitial, {{"drive:0", "TQ0001"}, {"slot:3", "TQ0002"}}, {"slot:0", "slot:1"}));
}

TEST_F(MtxTest, UnloadWithoutSlotRefusesAnUnknownSource) {
  ok({"sim", "load", "drive:0", "LOOSE1"});
  const ToolResult result = mtx({"unload"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "tqmtx: Data Transfer Element 0: the library does not know which storage element its medium came from; "
            "name one: unload <storage-element-number> 0\n");
  EXPECT_EQ(contents(), with(kInitial, {{"drive:0", "LOOSE1"}}));
  EXPECT_EQ(mtx({"unload", "4"}).exitCode, 0);
  EXPECT_EQ(contents(), with(kInitial, {{"slot:3", "LOOSE1"}}));
}

// A move the library may have carried out before it failed: mtx's line, then
// where the media are now, read again, as tqchanger says it. A refusal before
// the robot moved gets the first line alone.
TEST_F(MtxTest, AFailedMoveSaysWhereTheMediaAre) {
  const struct {
    const char* name;
    const char* fault;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    Contents after;
  } cases[] = {
      {"load, aborted after the move", "aborted-move", {"load", "3", "0"},
       "Loading media from Storage Element 3 into drive 0...",
       "tqmtx: MOVE MEDIUM from Storage Element 3 to Data Transfer Element 0: the library aborted the command "
       "(STATUS_IO_DEVICE_ERROR 0xC0000185)\n"
       "tqmtx: the library may have moved media: slot:2 is empty, drive:0 holds TQ0003\n",
       with(kInitial, {{"drive:0", "TQ0003"}}, {"slot:2"})},
      {"exchange, aborted after the move", "aborted-move", {"exchange", "1", "2"}, "",
       "tqmtx: EXCHANGE MEDIUM from Storage Element 1 to Storage Element 2: the library aborted the command "
       "(STATUS_IO_DEVICE_ERROR 0xC0000185)\n"
       "tqmtx: the library may have moved media: slot:0 holds TQ0002, slot:1 holds TQ0001\n",
       with(kInitial, {{"slot:0", "TQ0002"}, {"slot:1", "TQ0001"}})},
      {"exchange into a third slot, aborted", "aborted-move", {"exchange", "1", "2", "4"}, "",
       "tqmtx: EXCHANGE MEDIUM from Storage Element 1 to Storage Element 2: the library aborted the command "
       "(STATUS_IO_DEVICE_ERROR 0xC0000185)\n"
       "tqmtx: the library may have moved media: slot:0 is empty, slot:1 holds TQ0001, slot:3 holds TQ0002\n",
       with(kInitial, {{"slot:1", "TQ0001"}, {"slot:3", "TQ0002"}}, {"slot:0"})},
      {"load refused, the door open", "door-open", {"load", "3", "0"},
       "Loading media from Storage Element 3 into drive 0...",
       "tqmtx: MOVE MEDIUM from Storage Element 3 to Data Transfer Element 0: the library is not ready "
       "(vendor-specific 04h/83h) (STATUS_DEVICE_DOOR_OPEN 0x80000289)\n",
       kInitial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": tqmtx " + joined(c.args));
    ok({"sim", "create", "--force", "--slots", "4", "--ie", "1", "--drives", "2", "--media", "3"});
    ok({"sim", "fault", "set", c.fault});
    const ToolResult result = mtx(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    ok({"sim", "fault", "clear"});
    EXPECT_EQ(contents(), c.after);
  }
}

// A library whose robot can rotate takes invert and invert2 on an exchange,
// with the bits of EXCHANGE MEDIUM byte 10 mtx 1.3.12 sends (measured with its
// command log): invert sets bit 1; invert2 sets a reserved bit of byte 1,
// which the driver does not send.
TEST_F(MtxTest, InvertOnAnExchangeSetsTheBitMtxSets) {
  ok({"sim", "create", "--force", "--slots", "4", "--ie", "1", "--drives", "2", "--media", "3", "--rotate"});
  const struct {
    std::vector<std::string> modifiers;
    const char* byte10;
  } cases[] = {{{}, "00"}, {{"invert"}, "02"}, {{"invert2"}, "00"}, {{"invert", "invert2"}, "02"}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"--trace"};
    args.insert(args.end(), c.modifiers.begin(), c.modifiers.end());
    args.insert(args.end(), {"exchange", "1", "2"});
    SCOPED_TRACE("tqmtx " + joined(args));
    const ToolResult result = mtx(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::smatch cdb;
    ASSERT_TRUE(std::regex_search(result.err, cdb, std::regex("scsi> cdb A6 00 ((?:[0-9A-F]{2} ){8})([0-9A-F]{2}) 00")))
        << result.err;
    EXPECT_EQ(cdb[2].str(), c.byte10);
  }
}

// mtx sets no bit of POSITION TO ELEMENT for invert: a positioning takes it.
TEST_F(MtxTest, InvertOnAPositioningChangesNothing) {
  const ToolResult result = mtx({"--trace", "invert", "position", "2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("scsi> cdb 2B 00 00 00 10 01 00 00 00 00"), std::string::npos) << result.err;
}

// -f first, then CHANGER, then TAPE, then the default simulated library.
TEST_F(MtxTest, DeviceFromTheEnvironment) {
  const std::string other = "sim:" + (directory_ / "other.json").string();
  ASSERT_EQ(runTool({"--device", other, "sim", "create", "--slots", "2", "--drives", "1"}, directory_).exitCode, 0);
  const std::string otherHeader = "  Storage Changer " + mtxDeviceName(other) + ":1 Drives, 3 Slots ( 1 Import/Export )";
  const std::string defaultHeader = "  Storage Changer sim:2 Drives, 25 Slots ( 1 Import/Export )";
  const std::string xdg = (directory_ / "state").string();
  const struct {
    const char* name;
    bool withF;
    Environment environment;
    std::string header;
  } cases[] = {
      {"-f before CHANGER", true, {{"CHANGER", other}}, header().substr(0, header().size() - 1)},
      {"CHANGER", false, {{"CHANGER", device()}}, header().substr(0, header().size() - 1)},
      {"CHANGER before TAPE", false, {{"CHANGER", device()}, {"TAPE", other}}, header().substr(0, header().size() - 1)},
      {"TAPE", false, {{"TAPE", other}}, otherHeader},
      {"empty CHANGER is not set", false, {{"CHANGER", ""}, {"TAPE", other}}, otherHeader},
      {"default: the simulated library, created on first use", false, {{"XDG_STATE_HOME", xdg}}, defaultHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result =
        c.withF ? mtx({"status"}, c.environment) : runMtx({"status"}, directory_, c.environment);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(lines(result.out).at(0), c.header);
  }
}

// tqchanger mtx ARGS is the same command line, and takes tqchanger's --device and --trace.
TEST_F(MtxTest, TqchangerMtxIsTheSameCommandLine) {
  ToolResult result = runTool({"mtx", "-f", device(), "load", "1", "1"}, directory_);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Loading media from Storage Element 1 into drive 1...done\n");
  result = runTool({"--device", device(), "mtx", "load", "9"}, directory_);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "tqchanger: illegal <storage-element-number> argument '9' to 'load' command: the library "
                        "has 5 storage elements, 1 to 5 (4 slots, then 1 import/export element)\n");
  result = runTool({"--device", device(), "--trace", "mtx", "status"}, directory_);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, mtx({"status"}).out);
  EXPECT_NE(result.err.find("scsi> cdb B8"), std::string::npos) << "the trace shows READ ELEMENT STATUS:\n"
                                                                  << result.err;
  EXPECT_EQ(result.out, ok({"status", "--format", "mtx"}).out);
}

TEST_F(MtxTest, HelpAndVersion) {
  for (const char* flag : {"--help", "--version"}) {
    const ToolResult result = runMtx({flag}, directory_);
    EXPECT_EQ(result.exitCode, 0) << flag;
    EXPECT_NE(result.out.find("tqmtx"), std::string::npos) << flag << ": " << result.out;
  }
}

// The changer script reads the library as tqchanger reports it.
TEST_F(MtxTest, ChangerScript) {
  const auto script = [&](std::vector<std::string> args) {
    args.insert(args.begin(), device());
    const ToolResult result = runChangerScript(args, directory_);
    EXPECT_EQ(result.exitCode, 0) << "mtx-changer.sh " << joined(args) << ": " << result.err;
    return result;
  };
  EXPECT_EQ(script({"slots"}).out, "5\n");
  EXPECT_EQ(script({"loaded", "1"}).out, "0\n");
  script({"load", "2", "1"});
  script({"transfer", "3", "5"});
  EXPECT_EQ(script({"loaded", "1"}).out, "2\n");
  const nlohmann::json status = jsonOf({"status"});
  EXPECT_EQ(lines(script({"listall"}).out), listallOf(status));
  EXPECT_EQ(lines(script({"list"}).out), listOf(status));
  EXPECT_EQ(lines(script({"listall"}).out),
            (std::vector<std::string>{"D:0:E", "D:1:F:2:TQ0002", "S:1:F:TQ0001", "S:2:E", "S:3:E", "S:4:E",
                                      "I:5:F:TQ0003"}));
  script({"unload", "2", "1"});
  EXPECT_EQ(contents(), with(kInitial, {{"ie:0", "TQ0003"}}, {"slot:2"}));
  const ToolResult refused = runChangerScript({device(), "load", "4", "0"}, directory_);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "tqmtx: Storage Element 4 is Empty\n");
}

}  // namespace
}  // namespace tq::cli::test
