// SPDX-License-Identifier: Apache-2.0
// The tool on libraries shaped as real ones are: reports too large for the
// host adapter, elements the driver cannot reach, phantoms of a misstated
// descriptor length, and volume tags refused with ABORTED COMMAND.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

using nlohmann::json;

constexpr const char* kWarning = "tqchanger: warning: ";

// The lines of standard error that are warnings.
std::vector<std::string> warningsIn(const std::string& err) {
  std::vector<std::string> found;
  for (const std::string& line : lines(err)) {
    if (line.starts_with(kWarning)) found.push_back(line.substr(std::string(kWarning).size()));
  }
  return found;
}

// READ ELEMENT STATUS commands in a --trace, and the largest data length one asked for.
struct TracedReads {
  std::size_t commands = 0;
  std::size_t refused = 0;
  std::size_t largestAnswered = 0;
};

TracedReads tracedReads(const std::string& trace) {
  TracedReads reads;
  const std::vector<std::string> all = lines(trace);
  const std::regex command("^scsi> cdb B8 .* \\| data in ([0-9]+) \\|");
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::smatch match;
    if (!std::regex_search(all[i], match, command)) continue;
    ++reads.commands;
    if (i + 1 < all.size() && all[i + 1].starts_with("scsi< transport refused")) {
      ++reads.refused;
    } else {
      reads.largestAnswered = std::max<std::size_t>(reads.largestAnswered, std::stoul(match[1]));
    }
  }
  return reads;
}

class LibraryShapes : public ToolTest {
 protected:
  void create(const json& config, std::vector<std::string> options = {}) {
    writeFile(directory_ / "config.json", config.dump());
    std::vector<std::string> args{"sim", "create", "--force", "--config", (directory_ / "config.json").string()};
    args.insert(args.end(), options.begin(), options.end());
    ok(args);
  }
  // Every output of status, each with its standard error.
  struct Outputs {
    ToolResult table, json, mtx;
  };
  Outputs statusInEveryFormat(std::vector<std::string> global = {}) {
    const auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), global.begin(), global.end());
      return ok(args);
    };
    return {with({"status"}), with({"--json", "status"}), with({"--format", "mtx", "status"})};
  }
};

// ---- reports too large for the host adapter ----------------------------------------

json tenThousandSlots(std::uint32_t transferLimit = 0) {
  json config = {{"elements", {{"storage", {{"first", 0x1000}, {"count", 10000}}}}}};
  if (transferLimit != 0) config["transferLimit"] = transferLimit;
  return config;
}

TEST_F(LibraryShapes, A10000SlotLibraryWithTagsListsWholeUnderA64KiBAdapterLimit) {
  create(tenThousandSlots(), {"--media", "9000"});
  const Outputs whole = statusInEveryFormat();
  const TracedReads unlimited = tracedReads(ok({"--trace", "status"}).err);
  EXPECT_EQ(unlimited.commands, 8u) << "a probe and a whole read per type: no range without a limit";
  EXPECT_EQ(unlimited.refused, 0u);

  // The simulated adapter refuses larger transfers without naming its limit, as SG_IO does.
  create(tenThousandSlots(64 * 1024), {"--media", "9000"});
  const Outputs ranged = statusInEveryFormat();
  EXPECT_EQ(ranged.table.out, whole.table.out);
  EXPECT_EQ(ranged.json.out, whole.json.out);
  EXPECT_EQ(ranged.mtx.out, whole.mtx.out);
  EXPECT_EQ(ranged.table.err, "") << "a limit met is no warning";

  const ToolResult traced = ok({"--trace", "status", "--type", "slot"});
  const TracedReads reads = tracedReads(traced.err);
  EXPECT_GT(reads.refused, 0u);
  EXPECT_LE(reads.largestAnswered, 64u * 1024);
  EXPECT_NE(traced.err.find("ranges> slots: a transfer of 480016 bytes was refused for its size"), std::string::npos)
      << traced.err;
}

// A cap of the tool's own, for adapters that fail larger transfers in other
// ways: the ranges fit it from the first refusal on, which never reaches the library.
TEST_F(LibraryShapes, MaxTransferCapsEveryTransferAndTheOutputStaysTheSame) {
  create(tenThousandSlots(), {"--media", "9000"});
  const Outputs whole = statusInEveryFormat();
  const Outputs capped = statusInEveryFormat({"--max-transfer", "0x10000"});
  EXPECT_EQ(capped.table.out, whole.table.out);
  EXPECT_EQ(capped.json.out, whole.json.out);
  EXPECT_EQ(capped.mtx.out, whole.mtx.out);

  const TracedReads reads = tracedReads(ok({"--trace", "--max-transfer", "65536", "status", "--type", "slot"}).err);
  EXPECT_EQ(reads.refused, 1u) << "the cap names its limit: the ranges fit it at once";
  EXPECT_LE(reads.largestAnswered, 65536u);
  EXPECT_GT(reads.largestAnswered, 60000u);

  // tqmtx takes the same cap, from its command line or its environment.
  const std::string device = "sim:" + statePath_.string();
  const ToolResult mtx = runMtx({"-f", device, "--trace", "--max-transfer", "65536", "status"}, directory_);
  EXPECT_EQ(mtx.out, whole.mtx.out);
  EXPECT_EQ(tracedReads(mtx.err).refused, 1u);
  const ToolResult fromEnvironment =
      runMtx({"-f", device, "--trace", "status"}, directory_, {{"TQMTX_MAX_TRANSFER", "65536"}});
  EXPECT_EQ(fromEnvironment.out, whole.mtx.out);
  EXPECT_EQ(tracedReads(fromEnvironment.err).refused, 1u);
}

TEST_F(LibraryShapes, AMaxTransferOutsideItsRangeIsRefused) {
  create(json::object());
  for (const char* value : {"255", "abc", "0x1000000", "010"}) {
    const ToolResult result = run({"--max-transfer", value, "status"});
    EXPECT_EQ(result.exitCode, 2) << value << ": " << result.err;
    EXPECT_NE(result.err.find("is not a number of bytes from 256 to 16777215"), std::string::npos) << result.err;
  }
  const ToolResult mtx = runMtx({"-f", "sim:" + statePath_.string(), "status"}, directory_,
                                {{"TQMTX_MAX_TRANSFER", "12"}});
  EXPECT_EQ(mtx.exitCode, 1);
  EXPECT_EQ(mtx.err, "tqmtx: TQMTX_MAX_TRANSFER: \"12\" is not a number of bytes from 256 to 16777215\n");
}

// ---- elements the driver cannot reach --------------------------------------------------

// Slots at 1000h-100Bh and 1100h-110Bh: the library declares 24 from 1000h,
// and the driver numbers the second run from 256.
TEST_F(LibraryShapes, SlotsNumberedWithAGapAreNamedOnceInEveryFormat) {
  const json gapped = {{"first", 0x1000}, {"count", 12}, {"moreRanges", {{{"first", 0x1100}, {"count", 12}}}}};
  create({{"elements", {{"storage", gapped}}}}, {"--media", "24"});
  const std::vector<std::string> expected = {
      "the library reported 12 of its 24 slots (missing: slot:12 to slot:23)",
      "slot:256 to slot:267 (addresses 1100h to 110Bh) lie past the 24 storage elements the library declares from "
      "1000h: media cannot be moved to or from them through the driver"};
  const Outputs outputs = statusInEveryFormat();
  for (const ToolResult* output : {&outputs.table, &outputs.json, &outputs.mtx}) {
    EXPECT_EQ(warningsIn(output->err), expected);
  }
  EXPECT_EQ(json::parse(outputs.json.out)["warnings"], json(expected));
  EXPECT_NE(outputs.table.out.find("\nslot:256 "), std::string::npos) << "shown as the library reports it";
  EXPECT_EQ(outputs.mtx.out.find("Storage Element 257"), std::string::npos)
      << "mtx's numbers name no element past the declared ones:\n"
      << outputs.mtx.out;

  // tqmtx reads the library for each of its commands and says it once.
  const ToolResult twice = runMtx({"-f", "sim:" + statePath_.string(), "status", "status"}, directory_);
  EXPECT_EQ(twice.err, "tqmtx: warning: " + expected[0] + "\ntqmtx: warning: " + expected[1] + "\n");
}

// The page states drive descriptors 2 bytes shorter than sent: the second
// starts inside the first's serial number, whose "01" (3031h) reads as its
// address.
TEST_F(LibraryShapes, APhantomOfAMisstatedDescriptorLengthIsNamed) {
  create({{"descriptorLengthError", -2}});
  const ToolResult status = ok({"status", "--type", "drive"});
  EXPECT_EQ(warningsIn(status.err),
            (std::vector<std::string>{
                "the library reported 1 of its 2 drives (missing: drive:1)",
                "drive:12081 (address 3031h) lies past the 2 data transfer elements the library declares from 0100h: "
                "media cannot be moved to or from it through the driver"}));
}

TEST_F(LibraryShapes, AnInaccessibleElementIsShownSoAndNamedOnce) {
  create(json::object());
  ok({"sim", "fault", "set", "inaccessible", "drive:1"});
  const Outputs outputs = statusInEveryFormat();
  const std::string warning =
      "drive:1 is inaccessible: the library reports that its robot cannot reach it (ACCESS clear), so media cannot "
      "be moved to or from it";
  for (const ToolResult* output : {&outputs.table, &outputs.json, &outputs.mtx}) {
    EXPECT_EQ(warningsIn(output->err), std::vector<std::string>{warning});
  }
  const json document = json::parse(outputs.json.out);
  EXPECT_EQ(document["warnings"], json({warning}));
  for (const json& element : document["elements"]) {
    EXPECT_EQ(element["accessible"], element["element"] != "drive:1") << element["element"];
  }
  EXPECT_TRUE(std::regex_search(outputs.table.out, std::regex("\ndrive:1 +empty +inaccessible; serial TQD000000002\n")))
      << outputs.table.out;
  EXPECT_NE(outputs.mtx.out.find("\nData Transfer Element 1:Empty\n"), std::string::npos) << "as mtx prints it";

  const ToolResult map = ok({"map", "--ascii"});
  EXPECT_NE(map.out.find("\n   0  .x\n"), std::string::npos) << "the drives' row:\n" << map.out;
}

// An import/export element open to the operator is out of the robot's reach too.
TEST_F(LibraryShapes, AnOpenImportExportElementIsInaccessible) {
  create(json::object());
  ok({"open", "ie:0"});
  EXPECT_EQ(warningsIn(ok({"status"}).err),
            std::vector<std::string>{"ie:0 is inaccessible: the library reports that its robot cannot reach it "
                                     "(ACCESS clear), so media cannot be moved to or from it"});
}

// ---- volume tags refused with ABORTED COMMAND ---------------------------------------

TEST_F(LibraryShapes, TagsRefusedWithAbortedCommandAreReadWithoutAndSaidOnce) {
  create(json::object(), {"--media", "3"});
  const std::string plain = ok({"status", "--no-tags"}).out;
  const std::string mtxPlain = runMtx({"-f", "sim:" + statePath_.string(), "nobarcode", "status"}, directory_).out;
  ok({"sim", "fault", "set", "voltag-aborted"});

  const std::string warning =
      "the library refused to report volume tags (the library aborted the command, STATUS_IO_DEVICE_ERROR "
      "0xC0000185): labels were not read";
  const ToolResult table = ok({"status"});
  EXPECT_EQ(table.out, plain);
  EXPECT_EQ(warningsIn(table.err), std::vector<std::string>{warning});
  const json document = jsonOf({"status"});
  EXPECT_EQ(document["volumeTags"], false);
  EXPECT_EQ(document["warnings"], json({warning}));

  const ToolResult mtx = runMtx({"-f", "sim:" + statePath_.string(), "status"}, directory_);
  EXPECT_EQ(mtx.exitCode, 0) << mtx.err;
  EXPECT_EQ(mtx.out, mtxPlain) << "as mtx, which falls back to reading without tags";
  EXPECT_EQ(mtx.err, "tqmtx: warning: " + warning + "\n");
}

}  // namespace
}  // namespace tq::cli::test
