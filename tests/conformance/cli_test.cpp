// SPDX-License-Identifier: Apache-2.0
// The tqchanger tool against tgtd: each verb, its exit code and its output.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/cli/tool.h"
#include "tests/conformance/tgtd_fixture.h"

namespace tq::conformance {
namespace {

using cli::test::ToolResult;

// Runs the tqchanger tool against a live tgtd and checks its exit codes, standard output and
// standard error. SetUp makes a scratch directory under tgtd's own; run puts the device in front
// of the words it is given, and json builds on run for verbs that must succeed. The list verb
// takes a portal instead of a device, so its tests call runTool directly. Some tests add a target,
// require CHAP or stop tgtd part-way, so the order of steps within a test matters.
class ToolAgainstTgtd : public TgtdTest {
 protected:
  void SetUp() override {
    TgtdTest::SetUp();
    // A skip in the base SetUp ends only that function; without this return a skipped test would
    // go on to use tgtd.
    if (IsSkipped()) return;
    scratch = tgtd->directory() / "tool";
    std::filesystem::create_directories(scratch);
  }

  ToolResult run(std::vector<std::string> args, const std::string& device = "") {
    // Goes in at the front so that options precede the verb: json({"info"}) ends up as --device,
    // the URL, --json, info. An empty device stands for the conformance target's changer.
    args.insert(args.begin(), {"--device", device.empty() ? tgtd->url() : device});
    return cli::test::runTool(args, scratch);
  }

  nlohmann::json json(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    const ToolResult result = run(std::move(args));
    // An ASSERT cannot be used in a function that returns a value, so a bad exit code is recorded
    // and the output is parsed all the same.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    try {
      return nlohmann::json::parse(result.out);
    } catch (const nlohmann::json::exception&) {
      ADD_FAILURE() << "not JSON:\n" << result.out << result.err;
      return {};
    }
  }

  std::filesystem::path scratch;
};

TEST_F(ToolAgainstTgtd, InfoParamsAndReady) {
  const nlohmann::json info = json({"info"});
  EXPECT_EQ(info["vendor"], "IET");
  EXPECT_EQ(info["product"], "VIRTUAL-CHANGER");
  EXPECT_EQ(info["serial"], "beaf11") << "the whole right-aligned number, without the blanks before it";
  EXPECT_EQ(info["deviceType"], 8);

  const ToolResult params = run({"--json", "params"});
  // The exit code is not checked here; output that is not JSON makes parse throw, which fails the
  // test.
  const nlohmann::json counts = nlohmann::json::parse(params.out)["counts"];
  EXPECT_EQ(counts["slot"], 8);
  EXPECT_EQ(counts["drive"], 2);
  EXPECT_EQ(counts["ie"], 2);
  EXPECT_EQ(counts["transport"], 1);
  EXPECT_EQ(run({"ready"}).exitCode, 0);
}

// Two targets on one portal: the conformance target's changer (LUN 1, beside its
// controller and tape LUNs) and two recognised ones on another.
TEST_F(ToolAgainstTgtd, ListFindsTheChangerLunsOfEveryTargetOnThePortal) {
  const std::string second = "iqn.2024-01.local.tqchanger:second";
  tgtd->addTarget(second, 2, "VOLMARA TQ 60LX");
  const std::string portal = "iscsi://127.0.0.1:" + std::to_string(tgtd->port());
  const ToolResult listed = cli::test::runTool({"--json", "list", portal}, scratch);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.err, "") << "every target answered";
  const nlohmann::json document = nlohmann::json::parse(listed.out);
  // Keyed by device, so the order in which the targets answer does not matter. A device listed
  // twice would collapse into one entry here; the row count of the table below would show it.
  std::map<std::string, bool> found;  // device -> recognised
  for (const auto& changer : document["changers"]) {
    found[changer["device"]] = changer["recognised"];
  }
  const std::map<std::string, bool> expected = {
      {tgtd->url(), false}, {tgtd->targetUrl(second, 1), true}, {tgtd->targetUrl(second, 2), true}};
  EXPECT_EQ(found, expected) << listed.out;
  std::map<std::string, std::string> serials;  // device -> serial: each its own, whole
  for (const auto& changer : document["changers"]) serials[changer["device"]] = changer["serial"];
  EXPECT_EQ(serials, (std::map<std::string, std::string>{{tgtd->url(), "beaf11"},
                                                         {tgtd->targetUrl(second, 1), "beaf21"},
                                                         {tgtd->targetUrl(second, 2), "beaf22"}}));
  // What list prints is what --device takes.
  for (const auto& [device, recognised] : found) EXPECT_EQ(run({"info"}, device).exitCode, 0) << device;

  const ToolResult table = cli::test::runTool({"--trace", "list", portal}, scratch);
  const auto rows = cli::test::lines(table.out);
  // One heading and three changers. The trace goes to standard error, so --trace adds no rows
  // here.
  ASSERT_EQ(rows.size(), 4u) << table.out;
  EXPECT_TRUE(rows[0].starts_with("DEVICE ")) << rows[0];
  // Both parts must match: the product name and a "yes" that ends the row. Only the second
  // target's two changers have them.
  const auto recognised = [](const std::string& row) {
    return row.find("VOLMARA TQ 60LX") != std::string::npos && row.ends_with("yes");
  };
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), recognised), 2) << table.out;
  EXPECT_NE(table.err.find("scsi> cdb A0 "), std::string::npos) << "REPORT LUNS is traced too";
}

// Changes the serial number alone. The cartridges stay where the default layout has them, so the
// move from slot:0 to slot:2 below has a full source and an empty destination.
class ToolAgainstTgtdWithASerial : public ToolAgainstTgtd {
 protected:
  LibraryLayout layout() const override {
    LibraryLayout serial;
    serial.serial = "TKSN3280";
    return serial;
  }
};

// tgtd right-aligns the number in 36 bytes, of which the driver keeps the
// first 32: 28 blanks and "TKSN". info and list read the page whole, one
// INQUIRY of their own; status and the moves send no more than the start's.
TEST_F(ToolAgainstTgtdWithASerial, InfoAndListShowTheWholeSerial) {
  const ToolResult info = run({"--trace", "info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // The serial is the fourth line; at() throws on shorter output instead of reading past its end.
  EXPECT_EQ(cli::test::lines(info.out).at(3), "serial       TKSN3280");
  // 12 is INQUIRY, 01 asks for a vital product data page and 80 is the unit serial number page.
  // Two are expected: the one at the start and the one that reads the page whole.
  EXPECT_EQ(cli::test::occurrences(info.err, "scsi> cdb 12 01 80 "), 2u) << info.err;
  EXPECT_EQ(json({"info"})["serial"], "TKSN3280");

  const std::string portal = "iscsi://127.0.0.1:" + std::to_string(tgtd->port());
  const ToolResult listed = cli::test::runTool({"--json", "list", portal}, scratch);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out)["changers"].at(0)["serial"], "TKSN3280") << listed.out;
  const ToolResult table = cli::test::runTool({"list", portal}, scratch);
  // The blanks on both sides make sure that the column holds this serial and nothing more.
  EXPECT_NE(table.out.find(" TKSN3280 "), std::string::npos) << table.out;

  // The first entry spells out its type because the loop could not deduce an element type from
  // bare braced lists alone.
  for (const std::vector<std::string>& verb : {std::vector<std::string>{"status"}, {"move", "slot:0", "slot:2"}}) {
    std::vector<std::string> args{"--trace"};
    args.insert(args.end(), verb.begin(), verb.end());
    const ToolResult result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(cli::test::occurrences(result.err, "scsi> cdb 12 01 80 "), 1u)
        << verb[0] << ": the start's alone\n" << result.err;
  }
}

TEST_F(ToolAgainstTgtd, StatusShowsTheCartridges) {
  const ToolResult result = run({"--json", "status"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const nlohmann::json status = nlohmann::json::parse(result.out);
  std::map<std::string, std::string> tags;
  for (const auto& element : status["elements"]) {
    // Empty elements are left out, and the whole map is compared below, so a full element too many
    // fails the test just as a missing one does.
    if (element["full"] == true) tags[element["element"]] = element["volumeTag"];
  }
  EXPECT_EQ(tags, (std::map<std::string, std::string>{
                      {"slot:0", "TQ0001L6"}, {"slot:1", "TQ0002L6"}, {"slot:4", "TQ0005L6"}}));
}

// Without tags, tgtd's short report keeps only the first 8 bytes of the last
// slot (see docs/conformance.md): enough to report it, and the tool lists all
// 8 slots without a warning.
TEST_F(ToolAgainstTgtd, StatusWithoutTagsAndInventory) {
  const ToolResult status = run({"--json", "status", "--no-tags", "--type", "slot"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  const nlohmann::json elements = nlohmann::json::parse(status.out)["elements"];
  ASSERT_EQ(elements.size(), 8u);
  EXPECT_EQ(elements.back()["element"], "slot:7");
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(elements[0]["full"], true);
  // Slot 0 is full, as the line before shows, so the null tag comes from --no-tags and not from an
  // empty slot.
  EXPECT_EQ(elements[0]["volumeTag"], nullptr);

  const ToolResult inventory = run({"inventory"});
  EXPECT_EQ(inventory.exitCode, 0) << inventory.err;
}

TEST_F(ToolAgainstTgtd, MoveThereAndBackAndTheRefusals) {
  const ToolResult there = run({"move", "slot:0", "drive:0"});
  EXPECT_EQ(there.exitCode, 0) << there.err;
  // The refusals below rely on this move back: slot:0 has to be full, so that its move to slot:1
  // fails for the destination, and drive:0 empty, so that the move from slot:2 fails for the
  // source.
  EXPECT_EQ(run({"move", "drive:0", "slot:0"}).exitCode, 0);

  struct Refusal {
    // Needs at least two words, because the failure message reads args[0] and args[1].
    std::vector<std::string> args;
    int exitCode;
  };
  // Code 5 covers moves that the elements' contents rule out as well as commands tgtd lacks. Code
  // 3 is for an element that does not exist: eight slots are slot:0 to slot:7.
  for (const Refusal& refusal : {Refusal{{"move", "slot:2", "drive:0"}, 5},  // nothing in slot 2
                                 Refusal{{"move", "slot:0", "slot:1"}, 5},   // slot 1 is full
                                 Refusal{{"move", "slot:8", "drive:0"}, 3},  // no such slot
                                 Refusal{{"lock", "ie:0"}, 5},               // not implemented by tgtd
                                 Refusal{{"position", "slot:3"}, 5}}) {
    const ToolResult result = run(refusal.args);
    EXPECT_EQ(result.exitCode, refusal.exitCode) << refusal.args[0] << " " << refusal.args[1] << ": " << result.err;
    EXPECT_FALSE(result.err.empty());
  }
}

TEST_F(ToolAgainstTgtd, TraceShowsCommandsButNeverTheSecret) {
  tgtd->requireChap("backup", "trace-secret-789");
  const std::string secretFile = (scratch / "secret").string();
  // The file ends in a newline that is not part of the secret; the login below succeeds only if
  // the tool leaves it out. The mode is set to 0600 before the first run because the tool refuses
  // a file that others can read.
  cli::test::writeFile(secretFile, "trace-secret-789\n");
  ::chmod(secretFile.c_str(), 0600);

  const ToolResult traced = run({"--trace", "--iscsi-secret-file", secretFile, "info"}, tgtd->url("backup"));
  EXPECT_EQ(traced.exitCode, 0) << traced.err;
  // Shows that tracing was really on; without it, the absence of the secret below would prove
  // nothing.
  EXPECT_NE(traced.err.find("scsi> cdb 12"), std::string::npos) << traced.err;
  // Looks for the start of the secret only, so that a shortened copy is found too, and in both
  // streams.
  EXPECT_EQ((traced.out + traced.err).find("trace-secret"), std::string::npos);

  ::chmod(secretFile.c_str(), 0644);
  // Mode 0644 lets group and others read the file. The secret is still the right one, so the
  // permissions alone cause the refusal.
  const ToolResult exposed = run({"--iscsi-secret-file", secretFile, "info"}, tgtd->url("backup"));
  EXPECT_EQ(exposed.exitCode, 2);
  EXPECT_NE(exposed.err.find("read or written by others"), std::string::npos) << exposed.err;

  EXPECT_EQ(run({"info"}, tgtd->url("backup")).exitCode, 2) << "a user needs a secret";
  const ToolResult refused = run({"info"});
  // Code 6 marks a failure in reaching or logging in to the target, where 2 above marks a fault in
  // what the tool was given.
  EXPECT_EQ(refused.exitCode, 6) << "a login without CHAP is refused";
  EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
}

TEST_F(ToolAgainstTgtd, AStoppedTargetIsATransportFailure) {
  tgtd->kill();
  // Taken before the tool starts, so the limit below covers the whole run: a refused connection
  // has to be reported promptly, not retried at length.
  const auto started = std::chrono::steady_clock::now();
  const ToolResult result = run({"ready"});
  EXPECT_EQ(result.exitCode, 6) << result.err;
  EXPECT_NE(result.err.find("cannot connect to 127.0.0.1:" + std::to_string(tgtd->port()) + ": connection refused"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(cli::test::lines(result.err).size(), 1u) << "one line:\n" << result.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  tgtd->restart();
  // The same command works once tgtd is back, so the failure came from the stopped target and not
  // from the arguments.
  EXPECT_EQ(run({"ready"}).exitCode, 0);
}

}  // namespace
}  // namespace tq::conformance
