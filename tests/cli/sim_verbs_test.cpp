// SPDX-License-Identifier: Apache-2.0
// The sim verbs end to end: what they leave in the state file.
#include <set>

#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

using nlohmann::json;

// Runs the sim verbs through the tool and then reads the JSON state file back, so argument parsing
// and what is stored are checked together. No library exists when a test begins; the tests create
// their own, and most give the counts they depend on. An element's address is the first address of
// its kind plus its number, so slot:3 is 0x1003 and drive:1 is 0x101 as long as create is not
// given other first addresses. Refusals are checked by comparing the file, or the directory
// listing, before and after.
constexpr int kFirstSlot = 0x1000;  // the default library's addresses
constexpr int kFirstDrive = 0x100;

// Adds no set-up on purpose: the tests for create and show need a directory without a state file.
class SimVerbs : public ToolTest {};

TEST_F(SimVerbs, CreateLaysOutTheLibraryAsAsked) {
  ok({"sim",           "create",
      "--slots",       "6",
      "--drives",      "3",
      "--ie",          "0",
      "--first-slot",  "0x2000",
      "--media",       "4",
      "--tag-prefix",  "AB",
      "--vendor",      "ACME",
      "--product",     "LIB",
      "--serial",      "S123",
      "--no-barcodes", "--no-device-ids",
      "--rotate"});
  const json config = state()["config"];
  // The whole object is compared, so an additional key would fail too. Braced pairs that start
  // with a string become a JSON object, not an array.
  EXPECT_EQ(config["elements"]["storage"], json({{"first", 0x2000}, {"count", 6}}));
  EXPECT_EQ(config["elements"]["data-transfer"]["count"], 3);
  EXPECT_EQ(config["elements"]["import-export"]["count"], 0);
  EXPECT_EQ(config["identity"]["vendor"], "ACME");
  EXPECT_EQ(config["identity"]["product"], "LIB");
  EXPECT_EQ(config["identity"]["serial"], "S123");
  // The --no- options are stored as false under the positive key.
  EXPECT_EQ(config["barcodeReader"], false);
  EXPECT_EQ(config["deviceIdentifiers"], false);
  EXPECT_EQ(config["rotate"], true);
  // Media fill the slots from the first address up, with labels counted from 1 in four digits.
  // Slots 0x2004 and 0x2005 stay empty and so have no entry. The labels are stored although the
  // barcode reader is switched off.
  EXPECT_EQ(mediaOf(state()), (std::map<int, std::string>{
                                  {0x2000, "AB0001"}, {0x2001, "AB0002"}, {0x2002, "AB0003"}, {0x2003, "AB0004"}}));
}

TEST_F(SimVerbs, CreateStartsFromAConfigurationFileAndOptionsOverrideIt) {
  // The file gives just a few settings, and 4096 is the usual first slot 0x1000. Its count of 10
  // gives way to --slots 12, while the serial, which no option names, is kept: options replace
  // single values, not the whole file.
  writeFile(directory_ / "config.json",
            R"({"elements": {"storage": {"first": 4096, "count": 10}}, "identity": {"serial": "FROMFILE"}})");
  ok({"sim", "create", "--config", (directory_ / "config.json").string(), "--slots", "12"});
  EXPECT_EQ(state()["config"]["elements"]["storage"]["count"], 12);
  EXPECT_EQ(state()["config"]["identity"]["serial"], "FROMFILE");
}

TEST_F(SimVerbs, CreateRefusesToReplaceALibraryWithoutForce) {
  ok({"sim", "create", "--slots", "4"});
  const std::string before = readFile(statePath_);
  const ToolResult again = run({"sim", "create", "--slots", "8"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
  // The refusal must leave the old library byte for byte, not rewrite it with equal contents.
  EXPECT_EQ(readFile(statePath_), before);
  ok({"sim", "create", "--slots", "8", "--force"});
  EXPECT_EQ(state()["config"]["elements"]["storage"]["count"], 8);
}

// The names in the directory.
std::set<std::string> namesIn(const std::filesystem::path& directory) {
  // A sorted set, because directory_iterator gives entries in no fixed order and the listings are
  // compared for equality.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// A refused library leaves the directory as it was, without even a lock file,
// and the refusal of one too large for its first addresses names the ones that fit.
TEST_F(SimVerbs, CreateRefusesAnImpossibleLibraryAndLeavesNothingBehind) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The defaults are one transport, two drives and one import/export element. With --ie 300 the
  // range 10h to 13Bh crosses the drives at 100h; packed, the drives take 1 and 2, import/export 3
  // to 302, and slots start at 303. With 65531 slots the total is 1 + 2 + 1 + 65531 = 65535, which
  // fits from address 4 but not from 1000h.
  const Case cases[] = {
      {{"--ie", "300"},  // import/export from 10h runs into the drives at 100h
       "overlap data-transfer addresses 0100h..0101h; these counts fit with first addresses packed from 0: "
       "--first-transport 0 --first-drive 1 --first-ie 3 --first-slot 303"},
      {{"--slots", "65531"},
       "run past address FFFFh; these counts fit with first addresses packed from 0: "
       "--first-transport 0 --first-drive 1 --first-ie 3 --first-slot 4"},
      {{"--slots", "65535"},
       "at most 65535 are possible; beside the other elements at most 65531 slots fit, with "
       "--first-transport 0 --first-drive 1 --first-ie 3 --first-slot 4"},
      {{"--slots", "70000"}, "must be at most 65535"},
      {{"--media", "30"}, "more than the 24 slots"},
      {{"--tag-prefix", "WITH SPACE", "--media", "1"}, "volume tag"},
      {{"--vendor", "MUCH TOO LONG"}, "vendor"},
  };
  // Puts a foreign file in the directory, so the comparison also notices a refusal that cleans up
  // too much.
  writeFile(directory_ / "notes.txt", "the user's\n");
  const std::set<std::string> before = namesIn(directory_);
  for (const Case& c : cases) {
    std::vector<std::string> args{"sim", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = run(args);
    EXPECT_EQ(result.exitCode, 2) << c.says << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    // Checked inside the loop because a state file left by one case would make the next create
    // fail for lack of --force, hiding the reason under test.
    EXPECT_EQ(namesIn(directory_), before) << c.says;
  }
  // The largest library, with the first addresses the refusal named.
  const std::string created =
      ok({"sim", "create", "--slots", "65531", "--first-transport", "0", "--first-drive", "1", "--first-ie", "3",
          "--first-slot", "4"})
          .out;
  // No --force was needed, which again shows that the refusals left no library. Create adds no
  // media unless --media asks for them.
  EXPECT_EQ(created, "created a simulated library: 65535 elements, 0 media\n");
}

TEST_F(SimVerbs, LoadAndUnloadUseTheToolsElementNumbers) {
  ok({"sim", "create", "--slots", "4", "--drives", "2"});
  ok({"sim", "load", "slot:3", "TAPE03"});
  ok({"sim", "load", "drive:1", "TAPE99"});
  ok({"sim", "load", "slot:0"});  // a medium without a label
  // An unlabelled medium has an entry of its own, so presence is told by the address and not by
  // the label. Comparing the whole map also shows that nothing else was loaded.
  EXPECT_EQ(mediaOf(state()),
            (std::map<int, std::string>{{kFirstSlot, ""}, {kFirstSlot + 3, "TAPE03"}, {kFirstDrive + 1, "TAPE99"}}));
  ok({"sim", "unload", "slot:3"});
  EXPECT_EQ(mediaOf(state()).count(kFirstSlot + 3), 0u);
  EXPECT_EQ(state()["faults"]["unitAttentions"], nlohmann::json::array({"not-ready-to-ready"}))
      << "the door was opened: the next command hears of it, once";
  // Uses up the pending attention; otherwise it could still stand in the list beside the one the
  // next load raises.
  ok({"status"});
  ok({"sim", "load", "ie:0", "MAIL01"});
  // Loading an import/export element raises a different attention from opening the door to reach a
  // slot.
  EXPECT_EQ(state()["faults"]["unitAttentions"], nlohmann::json::array({"ie-accessed"}));
}

TEST_F(SimVerbs, LoadAndUnloadRefuseWhatTheElementCannotTake) {
  ok({"sim", "create", "--slots", "2", "--media", "1"});
  const std::string before = readFile(statePath_);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  // With two slots and one medium, slot:0 is full, slot:1 is empty and slot:2 does not exist. Code
  // 5 is for an element in the wrong state, 3 for a number out of range and 2 for a malformed
  // argument. The bad labels go to the empty slot:1, so fullness cannot be the reason. One is 33
  // characters long, one over the limit of 32, and the escape character must be printed as text so
  // that it cannot act on the terminal.
  const Case cases[] = {
      {{"sim", "load", "slot:0", "X"}, 5, "slot:0 is full"},
      {{"sim", "unload", "slot:1"}, 5, "slot:1 is empty"},
      {{"sim", "load", "slot:2", "X"}, 3, "has 2 slots"},
      {{"sim", "load", "slot:1", "BAD TAG"}, 2, "not a volume tag"},
      {{"sim", "load", "slot:1", std::string(33, 'A')}, 2, "not a volume tag"},
      {{"sim", "load", "slot:1", "A\x1b[2J"}, 2, "\"A\\x1b[2J\" is not a volume tag"},
      {{"sim", "load", "door:0", "X"}, 2, "not an element"},
  };
  for (const Case& c : cases) {
    const ToolResult result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.says << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  EXPECT_EQ(readFile(statePath_), before);
}

TEST_F(SimVerbs, ResetBringsBackTheDefaultLibrary) {
  ok({"sim", "create", "--slots", "2"});
  ok({"sim", "fault", "set", "door-open"});
  // Reset replaces an existing library without --force, and drops its faults along with its
  // configuration.
  ok({"sim", "reset"});
  const json after = state();
  EXPECT_EQ(after["config"]["elements"]["storage"]["count"], 24);
  EXPECT_EQ(after["media"].size(), 20u);
  EXPECT_EQ(after["faults"]["conditions"], json::array());
}

TEST_F(SimVerbs, FaultsAreSetAndClearedOneByOneOrAllAtOnce) {
  ok({"sim", "create", "--slots", "4"});
  // The sim verbs must keep working on an offline library, or the commands after this one would
  // fail.
  ok({"sim", "fault", "set", "offline"});
  ok({"sim", "fault", "set", "unit-attention", "power-on"});
  ok({"sim", "fault", "set", "refuse", "2"});
  ok({"sim", "fault", "set", "short-transfer", "0x10"});
  ok({"sim", "fault", "set", "exception", "slot:1", "0x30", "0x03"});
  // A snapshot that does not follow the file, so it has to be read again after the clears below.
  json faults = state()["faults"];
  EXPECT_EQ(faults["conditions"], json({"offline"}));
  EXPECT_EQ(faults["unitAttentions"], json({"power-on"}));
  EXPECT_EQ(faults["refuseCommands"], 2);
  EXPECT_EQ(faults["shortTransferBytes"], 16);
  // Exceptions are kept beside faults, not inside it, under the element's address: slot:1 becomes
  // 0x1001.
  EXPECT_EQ(state()["exceptions"], json({{{"address", kFirstSlot + 1}, {"asc", 0x30}, {"ascq", 3}}}));

  ok({"sim", "fault", "clear", "offline"});
  EXPECT_EQ(state()["faults"]["conditions"], json::array());
  // Still 2 after another sim command: the sim verbs do not use up the refusals meant for library
  // commands.
  EXPECT_EQ(state()["faults"]["refuseCommands"], 2);
  ok({"sim", "fault", "clear"});
  faults = state()["faults"];
  EXPECT_EQ(faults["unitAttentions"], json::array());
  EXPECT_EQ(faults["refuseCommands"], 0);
  // Cleared, this setting is null, while the refusal count goes back to 0.
  EXPECT_TRUE(faults["shortTransferBytes"].is_null());
  EXPECT_EQ(state()["exceptions"], json::array());

  // An unknown fault, an unknown attention, a missing count and missing sense codes, in that
  // order.
  for (const auto& args : std::vector<std::vector<std::string>>{{"sim", "fault", "set", "bogus"},
                                                                {"sim", "fault", "set", "unit-attention", "x"},
                                                                {"sim", "fault", "set", "refuse"},
                                                                {"sim", "fault", "set", "exception", "slot:1"}}) {
    EXPECT_EQ(run(args).exitCode, 2) << args.back();
  }
  // A fault the tool does not know points at the list of those it does.
  const ToolResult unknown = run({"sim", "fault", "clear", "bogus"});
  EXPECT_EQ(unknown.exitCode, 2) << unknown.err;
  EXPECT_NE(unknown.err.find("unknown fault \"bogus\": tqchanger sim fault set --help lists the faults"),
            std::string::npos)
      << unknown.err;
}

TEST_F(SimVerbs, ShowChangesNothingAndCreatesNothing) {
  const ToolResult missing = run({"sim", "show"});
  EXPECT_EQ(missing.exitCode, 6);
  // The hint repeats the device in use, so the suggested command can be run as it stands.
  EXPECT_NE(missing.err.find("create it with tqchanger --device sim:" + statePath_.string() + " sim create"),
            std::string::npos)
      << missing.err;
  EXPECT_TRUE(std::filesystem::is_empty(directory_)) << "not even the lock file";

  ok({"sim", "create", "--slots", "3", "--media", "1"});
  const std::string before = readFile(statePath_);
  // Create may have left its lock file; with that gone, one found at the end could only come from
  // show.
  std::filesystem::remove(statePath_.string() + ".tqchanger-lock");
  const json document = jsonOf({"sim", "show"});
  EXPECT_EQ(document["schema"], 1);
  EXPECT_EQ(document["command"], "sim show");
  EXPECT_EQ(document["stateFile"], statePath_.string());
  // The state file's contents are nested under "state", with the same layout as on disk.
  EXPECT_EQ(document["state"]["config"]["elements"]["storage"]["count"], 3);
  EXPECT_EQ(readFile(statePath_), before);
  EXPECT_FALSE(std::filesystem::exists(statePath_.string() + ".tqchanger-lock")) << "a look creates no lock file";
}

}  // namespace
}  // namespace tq::cli::test
