// SPDX-License-Identifier: Apache-2.0
// Every driver verb end to end on the simulated library.
#include "cli/format.h"
#include "host/transports/sg_transport.h"
#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

using nlohmann::json;

// Runs the built tqchanger as a separate process for each command and checks its exit code, its
// text or JSON output and the simulated library behind it. The Verbs fixture creates a small
// library before each test; what one command does to it, a later command or the test itself finds
// in the state file. Tests therefore prepare with sim subcommands, run the verb, then look at a
// further status or at the state file. Media there are keyed by SCSI address, so an element is
// found at the base of its type plus its number: slot:3 is 0x1003, drive:1 is 0x101.
constexpr int kFirstSlot = 0x1000;
constexpr int kFirstIe = 0x10;
constexpr int kFirstDrive = 0x100;

// 1 transport, 4 slots (3 full), 1 import/export element, 2 drives.
class Verbs : public ToolTest {
 protected:
  // The base class goes first, since the sim create that follows already needs the state path. The
  // three media fill the slots from the front, TQ0001 in slot:0 to TQ0003 in slot:2. The tests
  // count on slot:3, the import/export element and both drives being empty.
  void SetUp() override {
    ToolTest::SetUp();
    ok({"sim", "create", "--slots", "4", "--drives", "2", "--ie", "1", "--media", "3"});
  }
  // The simulated library's name as the tool prints it back, so that the status tests can compare
  // whole lines and the document's device field.
  std::string device() const { return "sim:" + statePath_.string(); }
};

TEST_F(Verbs, InfoReportsTheLibrarysIdentity) {
  const ToolResult table = ok({"info"});
  // Labels are padded to 13 columns: six blanks follow "product", two follow "device type". A
  // longer label would shift the values and fail these searches.
  EXPECT_NE(table.out.find("product      VOLMARA TQ 60LX"), std::string::npos) << table.out;
  const json document = jsonOf({"info"});
  EXPECT_EQ(document["schema"], 1);
  EXPECT_EQ(document["command"], "info");
  EXPECT_EQ(document["ok"], true);
  EXPECT_EQ(document["vendor"], "VOLMARA");
  EXPECT_EQ(document["product"], "VOLMARA TQ 60LX");
  EXPECT_EQ(document["revision"], "0100");
  EXPECT_EQ(document["serial"], "TQSIM0000001");
  // 8 is the SCSI peripheral device type of a medium changer. The document keeps number and name
  // apart, while the table joins them in one value.
  EXPECT_EQ(document["deviceType"], 8);
  EXPECT_EQ(document["deviceTypeName"], "medium changer");
  EXPECT_NE(table.out.find("device type  medium changer (8)\n"), std::string::npos) << table.out;
}

struct AlignedSerialCase {
  const char* name;
  int width;  // of the unit serial number field, the number right-aligned in it
  const char* shown;
  std::size_t infoReads;  // of the serial number page, the start's among them
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
  // raw bytes.
  friend void PrintTo(const AlignedSerialCase& c, std::ostream* os) { *os << c.name; }
};

class AlignedSerial : public Verbs, public ::testing::WithParamInterface<AlignedSerialCase> {};

// The blanks before a right-aligned serial number are padding, as those after
// it are. A field wider than the driver's record loses its end there: info
// reads the page again whole, and status reads it no more than the start does.
TEST_P(AlignedSerial, InfoShowsTheWholeSerialNumberWithoutItsPadding) {
  const AlignedSerialCase& c = GetParam();
  writeFile(directory_ / "config.json",
            R"({"identity": {"serial": "TQSIM0000001", "serialWidth": )" + std::to_string(c.width) + "}}");
  // SetUp has already made a library at this state path, so --force is needed to replace it with
  // the configured one.
  ok({"sim", "create", "--force", "--config", (directory_ / "config.json").string()});

  // The trace goes to standard error and the table to standard output, so one run serves both
  // checks.
  const ToolResult table = ok({"--trace", "info"});
  // The line end on either side makes this exact: a leading blank left from the padding or one
  // trailing the number would break the match. At width 32 the 12 characters of the number have 20
  // blanks before them.
  EXPECT_NE(table.out.find(std::string("\nserial       ") + c.shown + "\n"), std::string::npos) << table.out;
  // This is INQUIRY with the vital product data bit set, for page 80h, the unit serial number. The
  // searched text stops after the page code, so reads with different allocation lengths are
  // counted alike.
  EXPECT_EQ(occurrences(table.err, "scsi> cdb 12 01 80 "), c.infoReads) << table.err;
  EXPECT_EQ(jsonOf({"info"})["serial"], c.shown);
  // Holds for all three widths: even where info reads the page twice, status makes do with the one
  // read at the start.
  EXPECT_EQ(occurrences(ok({"--trace", "status"}).err, "scsi> cdb 12 01 80 "), 1u);
}

// 32 fits and takes one read, while 36 and 251 take a second one. GoogleTest allows only letters,
// digits and underscores in the names that the last argument makes, so the cases are named
// accordingly.
INSTANTIATE_TEST_SUITE_P(Widths, AlignedSerial,
                         ::testing::Values(AlignedSerialCase{"FitsTheRecord", 32, "TQSIM0000001", 1},
                                           AlignedSerialCase{"WiderThanTheRecord", 36, "TQSIM0000001", 2},
                                           AlignedSerialCase{"TheWidestField", 251, "TQSIM0000001", 2}),
                         [](const auto& test) { return std::string(test.param.name); });

// This machine's SCSI generic nodes; on one without any, the empty answer. The
// changers behind a portal are found in the conformance tests, the nodes through
// a fake SG_IO device in the transport's.
class List : public ToolTest {};

TEST_F(List, WithoutChangersSaysSoAndSucceeds) {
  // list looks at the real machine and not at the simulator, so the empty answer can only be
  // expected where /dev has no such nodes.
  if (!scsiGenericNodes("/dev").empty()) GTEST_SKIP() << "this machine has SCSI generic nodes";
  // runTool() is called directly because run() would add the device, and list refuses a --device,
  // as the next test shows.
  const ToolResult table = runTool({"list"}, directory_);
  EXPECT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out, "no medium changers found\n");
  EXPECT_EQ(table.err, "");
  const ToolResult document = runTool({"--json", "list"}, directory_);
  // The documents are compared whole, so an added or missing key fails too. With no portal given,
  // its key is still there and null.
  EXPECT_EQ(json::parse(document.out), json::parse(R"({"schema": 1, "command": "list", "ok": true,
                                                       "portal": null, "changers": [], "problems": []})"));
}

TEST_F(List, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Three misuses, each ending with exit code 2: a device named for a verb that opens none, a
  // portal address with a target name after it, and a device path where a portal belongs.
  for (const Case& c : {Case{{"--device", "sim", "list"}, "list finds devices and opens none named by --device"},
                        Case{{"list", "iscsi://127.0.0.1/iqn.2024-01.t:c/1"}, "invalid iSCSI portal"},
                        Case{{"list", "/dev/sg0"}, "invalid iSCSI portal: it must begin with iscsi://"}}) {
    const ToolResult result = runTool(c.args, directory_);
    EXPECT_EQ(result.exitCode, 2) << c.args.back();
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

TEST_F(Verbs, ReadyAndSelfTestPassOnAHealthyLibrary) {
  EXPECT_EQ(ok({"ready"}).out, "ready\n");
  EXPECT_EQ(jsonOf({"ready"})["ready"], true);
  EXPECT_EQ(ok({"selftest"}).out, "self-test passed\n");
}

TEST_F(Verbs, SelfTestFailureIsADeviceError) {
  // The fault outlives this process: it is set by one run and met by the next.
  ok({"sim", "fault", "set", "selftest-failure"});
  const ToolResult result = run({"selftest"});
  // Exit code 5 stands for a request the library refused or failed. The tests below expect 3 for
  // an element the library does not have and 2 for wrong usage.
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("self-test (device problem: hardware): the library's self-test failed "
                            "(STATUS_IO_DEVICE_ERROR 0xC0000185)"),
            std::string::npos)
      << result.err;
}

TEST_F(Verbs, TracePrintsEveryCommandToStandardErrorOnly) {
  const ToolResult result = ok({"--trace", "ready"});
  // The equality is what proves the "only" in the test's name: a trace line straying into standard
  // output would fail it.
  EXPECT_EQ(result.out, "ready\n");
  // Six zero bytes are TEST UNIT READY, a command without data, hence "data none 0" here and
  // "moved 0" in the answer.
  EXPECT_NE(result.err.find("scsi> cdb 00 00 00 00 00 00 | data none 0 | timeout 20s"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("scsi< status 00h | moved 0"), std::string::npos);
  ok({"sim", "fault", "set", "door-open"});
  // run() and not ok(), which would demand success. In the sense data 70h marks a current error in
  // fixed format, and the third byte holds the sense key, 02h for not ready.
  EXPECT_NE(run({"--trace", "ready"}).err.find("| sense 70 00 02"), std::string::npos);
}

TEST_F(Verbs, StatusListsEveryElementInEachFormat) {
  const ToolResult table = run({"status"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.err, "") << "progress only goes to a terminal";
  const std::vector<std::string> rows = lines(table.out);
  ASSERT_EQ(rows.size(), 10u) << table.out;  // summary, heading, 8 elements
  EXPECT_EQ(rows[0], device() + ": 1 transport, 4 slots, 1 import/export element, 2 drives");
  // Row 2 belongs to the transport, so slot:n stands in row 3 + n, which puts slot:3 in row 6.
  EXPECT_EQ(rows[3], "slot:0       full   TQ0001");
  EXPECT_EQ(rows[6], "slot:3       empty");

  // The mtx format counts storage elements from 1 and drives from 0, and puts import/export
  // elements after the slots: slot:0 is element 1 and ie:0 is element 4 + 1 = 5, which also makes
  // the heading say 5 slots. LOOSE1 was never moved from a slot, so its source is unknown.
  const std::vector<std::string> expected = {
      "  Storage Changer " + mtxDeviceName(device()) + ":2 Drives, 5 Slots ( 1 Import/Export )",
      "Data Transfer Element 0:Empty",
      "Data Transfer Element 1:Full (Unknown Storage Element Loaded):VolumeTag = " + padded("LOOSE1"),
      "      Storage Element 1:Full :VolumeTag=" + padded("TQ0001"),
      "      Storage Element 2:Full :VolumeTag=" + padded("TQ0002"),
      "      Storage Element 3:Full :VolumeTag=" + padded("TQ0003"),
      "      Storage Element 4:Empty",
      "      Storage Element 5 IMPORT/EXPORT:Full :VolumeTag=" + padded("MAIL01"),
  };
  // These two loads come after the table was checked, whose rows show the library as created; only
  // the mtx output includes LOOSE1 and MAIL01.
  ok({"sim", "load", "drive:1", "LOOSE1"});
  ok({"sim", "load", "ie:0", "MAIL01"});
  EXPECT_EQ(lines(ok({"status", "--format", "mtx"}).out), expected);
}

// Progress is written to a terminal and erased again; `script` gives the tool one.
TEST_F(Verbs, StatusShowsProgressOnATerminal) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script to lend a terminal";
  // script passes this as one string to a shell, hence the quotes around the device name. Sending
  // standard output to /dev/null leaves only standard error on the terminal, which is where the
  // progress goes.
  const std::string command = std::string(TQCHANGER_BINARY) + " --device '" + device() + "' status >/dev/null";
  // With -e script ends with the exit code of the command, so the check below is about tqchanger
  // and not about script.
  ToolResult terminal = runProgram({"/usr/bin/script", "-qec", command, "/dev/null"}, directory_);
  terminal.err += terminal.out;  // the terminal carries both streams
  EXPECT_EQ(terminal.exitCode, 0) << terminal.out;
  // The carriage return goes back to the start of the line, and ESC [K clears what an earlier,
  // longer text left to the right.
  EXPECT_NE(terminal.out.find("\rreading the status of 4 slots...\x1b[K"), std::string::npos) << terminal.out;
  // Here the erase follows the carriage return at once. A progress line has its text between the
  // two, so only the final clearing can match.
  EXPECT_NE(terminal.out.find("\r\x1b[K"), std::string::npos) << "the line is erased when done";
}

TEST_F(Verbs, StatusJsonFollowsTheSchema) {
  const ToolResult result = run({"--json", "status"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const json document = json::parse(result.out);
  EXPECT_EQ(document["schema"], 1);
  EXPECT_EQ(document["command"], "status");
  EXPECT_EQ(document["device"], device());
  // nlohmann::json makes an object of a list whose members are all pairs starting with a string.
  // The comparison therefore also fails on an additional type.
  EXPECT_EQ(document["counts"], json({{"transport", 1}, {"slot", 4}, {"ie", 1}, {"drive", 2}}));
  EXPECT_EQ(document["volumeTags"], true);
  ASSERT_EQ(document["elements"].size(), 8u);
  // Elements come by type and then by number. This is not the order of their SCSI addresses, where
  // ie:0 at 0x10 would precede the drives at 0x100 and the slots at 0x1000.
  const std::vector<std::string> order = {"transport:0", "slot:0", "slot:1",  "slot:2",
                                          "slot:3",      "ie:0",   "drive:0", "drive:1"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const json& element = document["elements"][i];
    EXPECT_EQ(element["element"], order[i]);
    // A key must be present even where it has no value, as with the null volumeTag of the empty
    // slot:3 below, so a reader of the document can look it up without testing for it.
    for (const char* key : {"type", "number", "full", "volumeTag", "source", "exception", "inverted", "accessible",
                            "flags", "targetId", "lun", "identity"}) {
      EXPECT_TRUE(element.contains(key)) << order[i] << " lacks " << key;
    }
  }
  EXPECT_EQ(document["elements"][1]["volumeTag"], "TQ0001");
  EXPECT_TRUE(document["elements"][4]["volumeTag"].is_null());
}

struct TaglessCase {
  const char* name;
  std::vector<std::string> create;  // after sim create --force
  bool tagsAsked;                   // the document's volumeTags: the request went through with them
  friend void PrintTo(const TaglessCase& c, std::ostream* os) { *os << c.name; }
};

class TaglessStatus : public Verbs, public ::testing::WithParamInterface<TaglessCase> {};

// A library without a reader is shown whether it refuses a request for tags or
// ignores it, without tags; after a refusal the document says none were asked for.
TEST_P(TaglessStatus, StatusIsShownWithoutTags) {
  std::vector<std::string> create = {"sim", "create", "--force", "--slots", "4", "--drives", "2", "--media", "3"};
  // The case's options go behind the common ones, so both libraries have the same elements and
  // media and differ only in how they treat a request for tags.
  create.insert(create.end(), GetParam().create.begin(), GetParam().create.end());
  ok(create);
  const json document = jsonOf({"status"});
  EXPECT_EQ(document["volumeTags"], GetParam().tagsAsked);
  EXPECT_EQ(document["elements"][1]["element"], "slot:0");
  // slot:0 does hold a medium, so the null tag on the next line means that no label was read, not
  // that the slot is empty.
  EXPECT_EQ(document["elements"][1]["full"], true);
  EXPECT_TRUE(document["elements"][1]["volumeTag"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Readers, TaglessStatus,
                         ::testing::Values(TaglessCase{"RefusesVoltag", {"--no-barcodes"}, false},
                                           TaglessCase{"IgnoresVoltag", {"--no-barcodes", "--ignore-voltag"}, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Verbs, StatusOfOneTypeAndWithoutTags) {
  const ToolResult result = run({"--json", "status", "--type", "drive", "--no-tags"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const json document = json::parse(result.out);
  ASSERT_EQ(document["elements"].size(), 2u);
  EXPECT_EQ(document["elements"][0]["element"], "drive:0");
  EXPECT_EQ(document["volumeTags"], false);

  // The drives are empty and would have null tags anyway. Three of the slots are full, so here the
  // nulls do show that --no-tags works.
  const ToolResult slots = ok({"--json", "status", "--type", "slot", "--no-tags"});
  const json slotsDocument = json::parse(slots.out);
  for (const json& element : slotsDocument["elements"]) EXPECT_TRUE(element["volumeTag"].is_null());
}

TEST_F(Verbs, ParamsReportTheCountsAndCapabilities) {
  const ToolResult result = run({"--json", "params"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const json document = json::parse(result.out);
  EXPECT_EQ(document["command"], "params");
  EXPECT_EQ(document["counts"], json({{"transport", 1}, {"slot", 4}, {"ie", 1}, {"drive", 2}}));
  const auto& features = document["features"];
  EXPECT_NE(std::find(features.begin(), features.end(), "CHANGER_STATUS_NON_VOLATILE"), features.end());
  // Unlike the counts, this is a list of plain strings, which becomes a JSON array, so the order
  // of the types matters in the comparison.
  EXPECT_EQ(document["moveFrom"]["slot"], json({"slot", "ie", "drive"}));
  EXPECT_EQ(document["positionTo"], json({"slot", "ie", "drive"}));
  EXPECT_NE(ok({"params"}).out.find("elements"), std::string::npos);
}

TEST_F(Verbs, MoveCarriesTheMediumAndRecordsItsSource) {
  const ToolResult moved = run({"move", "slot:0", "drive:1"});
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_EQ(moved.out, "move slot:0 to drive:1: done\n");
  // at() throws if nothing lies at the address, which fails the test just as a wrong tag does. The
  // count() below checks the other half, that slot:0 was emptied.
  EXPECT_EQ(mediaOf(state()).at(kFirstDrive + 1), "TQ0001");
  EXPECT_EQ(mediaOf(state()).count(kFirstSlot), 0u);

  const ToolResult status = run({"--json", "status", "--type", "drive"});
  const json drive = json::parse(status.out)["elements"][1];
  EXPECT_EQ(drive["full"], true);
  EXPECT_EQ(drive["volumeTag"], "TQ0001");
  EXPECT_EQ(drive["source"], "slot:0");
  EXPECT_NE(lines(ok({"status", "--format", "mtx"}).out)[2].find("Full (Storage Element 1 Loaded)"), std::string::npos);
}

TEST_F(Verbs, MoveRefusalsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  // The exit code separates two kinds of refusal. It is 5 where the elements exist but are full or
  // empty at the wrong end, and 3 where an address lies beyond the library, such as slot:4 among 4
  // slots.
  const Case cases[] = {
      {{"move", "slot:0", "slot:1"}, 5, "destination slot:1 is full (STATUS_INVALID_DEVICE_REQUEST 0xC0000010)"},
      {{"move", "slot:3", "drive:0"}, 5, "move slot:3 to drive:0: source slot:3 is empty"},
      // The culprit and what the library has instead.
      {{"move", "slot:4", "drive:0"}, 3,
       "move slot:4 to drive:0: slot:4: the library has 4 slots (slot:0 to slot:3) "
       "(STATUS_ILLEGAL_ELEMENT_ADDRESS 0xC0000285)"},
      {{"move", "slot:0", "drive:5"}, 3, "drive:5: the library has 2 drives (drive:0 to drive:1)"},
      {{"move", "--transport", "1", "slot:0", "drive:0"}, 3, "transport:1: the library has 1 transport (transport:0)"},
      {{"lock", "ie:1"}, 3, "ie:1: the library has 1 import/export element (ie:0)"},
      // The first destination of an exchange is also a source: it is named, not "the source".
      {{"exchange", "slot:0", "slot:3"}, 5, "slot:3 to slot:0: DEST1 slot:3 is empty (STATUS_INVALID_DEVICE_REQUEST"},
      {{"exchange", "slot:3", "slot:0"}, 5, "SOURCE slot:3 is empty"},
      {{"exchange", "slot:0", "slot:1", "slot:2"}, 5, "DEST2 slot:2 is full"},
  };
  const std::string before = readFile(statePath_);
  // The cases share one library. As none of them may move anything, each still finds slot:0 to
  // slot:2 full and slot:3 empty.
  for (const Case& c : cases) {
    const ToolResult result = run(c.args);
    const std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << line << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << line << " does not say: " << c.says << "\n" << result.err;
  }
  EXPECT_EQ(mediaOf(json::parse(readFile(statePath_))), mediaOf(json::parse(before)));
}

TEST_F(Verbs, ExchangeSwapsOrRotatesMedia) {
  const ToolResult swapped = run({"exchange", "slot:0", "slot:1"});
  ASSERT_EQ(swapped.exitCode, 0) << swapped.err;
  // With two elements the second is also where the first medium goes, so the media trade places.
  // slot:2 keeps TQ0003, which the next exchange pushes on to slot:3.
  EXPECT_EQ(mediaOf(state()).at(kFirstSlot), "TQ0002");
  EXPECT_EQ(mediaOf(state()).at(kFirstSlot + 1), "TQ0001");

  ok({"exchange", "slot:0", "slot:2", "slot:3"});  // slot:0 -> slot:2, slot:2 -> slot:3
  EXPECT_EQ(mediaOf(state()).at(kFirstSlot + 2), "TQ0002");
  EXPECT_EQ(mediaOf(state()).at(kFirstSlot + 3), "TQ0003");
  EXPECT_EQ(mediaOf(state()).count(kFirstSlot), 0u);

  // Turning a medium over needs a transport that rotates, as tqmtx's invert does.
  const std::string before = readFile(statePath_);
  // slot:1 and slot:2 are both full by now, so without --flip1 this would be an ordinary swap;
  // only the turning is refused.
  const ToolResult flipped = run({"exchange", "slot:1", "slot:2", "--flip1"});
  EXPECT_EQ(flipped.exitCode, 5) << flipped.err;
  EXPECT_EQ(flipped.err, "tqchanger: exchange slot:1 to slot:2, slot:2 to slot:1: this library cannot turn media "
                         "over (params does not list CHANGER_MEDIUM_FLIP)\n");
  // The file is compared as text, which is stricter than comparing media: the refused exchange
  // must leave nothing at all changed in the library.
  EXPECT_EQ(readFile(statePath_), before);
  ok({"sim", "create", "--force", "--slots", "4", "--media", "2", "--rotate"});
  ok({"exchange", "slot:0", "slot:1", "--flip2"});
  EXPECT_EQ(state()["media"][0]["inverted"], true) << state()["media"];
}

TEST_F(Verbs, PositionMovesNoMedium) {
  const std::string before = readFile(statePath_);
  const ToolResult result = run({"position", "slot:2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(mediaOf(state()), mediaOf(json::parse(before)));
  // slot:4 is one past the last slot, so it is refused as an element the library does not have.
  EXPECT_EQ(run({"position", "slot:4"}).exitCode, 3);
}

TEST_F(Verbs, InventoryOfAllOrARange) {
  const ToolResult all = run({"inventory"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, "inventory of the whole library: done\n");
  EXPECT_EQ(ok({"inventory", "slot:1", "--count", "2"}).out, "inventory of 2 element(s) from slot:1: done\n");
  ok({"inventory", "slot:0", "--no-barcodes"});
  const json document = jsonOf({"inventory", "drive:0", "-n", "2"});
  EXPECT_EQ(document["first"], "drive:0");
  EXPECT_EQ(document["count"], 2);
  EXPECT_EQ(document["barcodes"], true);
  // A count of 0 is wrong usage, whatever the library looks like, while a range that runs past the
  // end below gives 3.
  EXPECT_EQ(run({"inventory", "slot:0", "--count", "0"}).exitCode, 2);

  // A range ends at the last element of its type.
  ok({"inventory", "ie:0"});
  // The largest range from here: slot:2 and slot:3. One element more, or the same count from
  // slot:3, would reach slot:4.
  ok({"inventory", "slot:2", "-n", "2"});
  // A range does not run on into the next type, and the message names the first element beyond the
  // end: two from slot:3 reach slot:4. The first pair spells out its type so that the braces after
  // it can be converted to the same one.
  for (const auto& [args, says] :
       {std::pair<std::vector<std::string>, std::string>{
            {"inventory", "ie:0", "-n", "2"},
            "inventory of 2 element(s) from ie:0: ie:1: the library has 1 import/export element (ie:0)"},
        {{"inventory", "slot:3", "-n", "2"},
         "inventory of 2 element(s) from slot:3: slot:4: the library has 4 slots (slot:0 to slot:3)"},
        {{"inventory", "drive:2"}, "inventory of 1 element(s) from drive:2: drive:2: the library has 2 drives"}}) {
    const ToolResult result = run(args);
    EXPECT_EQ(result.exitCode, 3) << args[1] << ": " << result.err;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
  }
}

TEST_F(Verbs, LockPreventsOpeningUntilUnlocked) {
  const ToolResult locked = run({"lock"});
  ASSERT_EQ(locked.exitCode, 0) << locked.err;
  EXPECT_EQ(state()["removalPrevented"], true);

  // The lock was set by a process that has already ended. The refusal shows that the library keeps
  // it and not the tool.
  const ToolResult refused = run({"open", "ie:0"});
  EXPECT_EQ(refused.exitCode, 5);
  EXPECT_NE(refused.err.find("medium removal is prevented"), std::string::npos) << refused.err;

  ok({"unlock"});
  EXPECT_EQ(state()["removalPrevented"], false);
  ok({"open"});
  // Open elements are recorded by SCSI address, not by number, so ie:0 shows as 0x10. The open
  // named no element and reached it all the same.
  EXPECT_EQ(state()["openImportExport"], json({kFirstIe}));
  ok({"close", "ie:0"});
  EXPECT_EQ(state()["openImportExport"], json::array());
}

TEST_F(Verbs, AccessIsForImportExportElementsOnly) {
  const ToolResult result = run({"lock", "slot:0"});
  // slot:0 exists, so the refusal is about its type and gives 5. ie:1 is of the right type but
  // does not exist, which gives 3.
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("STATUS_INVALID_PARAMETER"), std::string::npos) << result.err;
  EXPECT_EQ(run({"open", "ie:1"}).exitCode, 3);
}

}  // namespace
}  // namespace tq::cli::test
