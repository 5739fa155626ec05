// SPDX-License-Identifier: Apache-2.0
// tqmtx against tgtd: the same commands through tqmtx and tqchanger, the state
// each sees, a changer script written for mtx, and Debian's mtx itself.
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/cli/tool.h"
#include "tests/conformance/tgtd_fixture.h"

namespace tq::conformance {
namespace {

using cli::test::lines;
using cli::test::ToolResult;

// The device name as the header prints it: each ':' as %3A (an iSCSI URL has no '%').
std::string escaped(std::string device) {
  for (std::size_t at = device.find(':'); at != std::string::npos; at = device.find(':', at)) {
    device.replace(at, 1, "%3A");
  }
  return device;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

class MtxAgainstTgtd : public TgtdTest {
 protected:
  void SetUp() override {
    TgtdTest::SetUp();
    if (IsSkipped()) return;
    scratch = tgtd->directory() / "mtx";
    std::filesystem::create_directories(scratch);
  }

  ToolResult tqmtx(std::vector<std::string> args) {
    args.insert(args.begin(), {"-f", tgtd->url()});
    ToolResult result = cli::test::runMtx(args, scratch);
    EXPECT_EQ(result.exitCode, 0) << "tqmtx " << joined(args) << ": " << result.err;
    return result;
  }

  ToolResult tqchanger(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", tgtd->url()});
    ToolResult result = cli::test::runTool(args, scratch);
    EXPECT_EQ(result.exitCode, 0) << "tqchanger " << joined(args) << ": " << result.err;
    return result;
  }

#ifdef TQ_MTX_SHIM
  // Debian's mtx on the same library, through the reference shim.
  ToolResult mtx(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", TQ_MTX_SCRIPT, TQ_MTX_SHIM, tgtd->url()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult result = cli::test::runProgram(argv, scratch);
    EXPECT_EQ(result.exitCode, 0) << "mtx " << joined(args) << ": " << result.err;
    return result;
  }
#endif

  nlohmann::json status() { return nlohmann::json::parse(tqchanger({"--json", "status"}).out); }

  // Full elements and their tags, as tqchanger reports them; an empty tag for
  // one whose tag did not arrive (the last element of a report, see below).
  std::map<std::string, std::string> contents() {
    std::map<std::string, std::string> found;
    const nlohmann::json document = status();
    for (const auto& element : document["elements"]) {
      if (element["full"] != true) continue;
      found[element["element"]] = element["volumeTag"].is_null() ? "" : element["volumeTag"];
    }
    return found;
  }

  std::filesystem::path scratch;
};

// The default layout: 8 slots (mtx 1-8), 2 import/export elements (9, 10), 2 drives.
const std::map<std::string, std::string> kInitial{
    {"slot:0", "TQ0001L6"}, {"slot:1", "TQ0002L6"}, {"slot:4", "TQ0005L6"}};

TEST_F(MtxAgainstTgtd, SameCommandsThroughTqmtxAndTqchanger) {
  const ToolResult first = cli::test::runMtx({"-f", tgtd->url(), "status"}, scratch);
  EXPECT_EQ(tqmtx({"status"}).out, tqchanger({"--format", "mtx", "status"}).out);
  EXPECT_EQ(lines(tqmtx({"status"}).out).at(0),
            "  Storage Changer " + escaped(tgtd->url()) + ":2 Drives, 10 Slots ( 2 Import/Export )");

  // Moved by one tool, seen by the other.
  EXPECT_EQ(tqmtx({"load", "2", "1"}).out, "Loading media from Storage Element 2 into drive 1...done\n");
  auto expected = kInitial;
  expected.erase("slot:1");
  expected["drive:1"] = "TQ0002L6";
  EXPECT_EQ(contents(), expected);

  // ie:1 is the last element of its report, which tgtd cuts inside the tag
  // (docs/conformance.md): after its volume identifier, so the label shows.
  tqchanger({"move", "slot:4", "ie:1"});
  EXPECT_EQ(lines(tqmtx({"status"}).out).at(12),
            "      Storage Element 10 IMPORT/EXPORT:Full :VolumeTag=" + cli::test::padded("TQ0005L6"));
  tqchanger({"move", "ie:1", "ie:0"});
  EXPECT_EQ(lines(tqmtx({"status"}).out).at(11),
            "      Storage Element 9 IMPORT/EXPORT:Full :VolumeTag=" + cli::test::padded("TQ0005L6"));
  tqmtx({"transfer", "9", "5", "unload", "0", "1"});
  EXPECT_EQ(contents(), kInitial);
  tqchanger({"move", "slot:0", "drive:0"});
  EXPECT_EQ(
      tqmtx({"next"}).out,
      "Unloading drive 0 into Storage Element 1...done\nLoading media from Storage Element 2 into drive 0...done\n");
  EXPECT_EQ(tqmtx({"unload"}).out, "Unloading drive 0 into Storage Element 2...done\n");
  EXPECT_EQ(contents(), kInitial);
  EXPECT_EQ(tqmtx({"inquiry"}).out,
            "Product Type: Medium Changer\nVendor ID: 'IET     '\nProduct ID: 'VIRTUAL-CHANGER '\nRevision: '0001'\n"
            "Attached Changer API: No\n");
}

TEST_F(MtxAgainstTgtd, ChangerScript) {
  const auto script = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tgtd->url());
    const ToolResult result = cli::test::runChangerScript(args, scratch);
    EXPECT_EQ(result.exitCode, 0) << "mtx-changer.sh " << joined(args) << ": " << result.err;
    return result;
  };
  const ToolResult slots = script({"slots"});
  EXPECT_EQ(slots.out, "10\n");
  script({"load", "5", "0"});
  script({"transfer", "2", "9"});
  EXPECT_EQ(script({"loaded", "0"}).out, "5\n");
  EXPECT_EQ(script({"loaded", "1"}).out, "0\n");
  const nlohmann::json document = status();
  EXPECT_EQ(lines(script({"listall"}).out), cli::test::listallOf(document));
  EXPECT_EQ(lines(script({"list"}).out), cli::test::listOf(document));
  EXPECT_EQ(lines(script({"list"}).out), (std::vector<std::string>{"5:TQ0005L6", "1:TQ0001L6", "9:TQ0002L6"}));
  script({"unload", "5", "0"});
  script({"transfer", "9", "2"});
  EXPECT_EQ(contents(), kInitial);
}

#ifdef TQ_MTX_SHIM
// Debian's mtx prints a blank tag after an empty element whose record carries one
// (tgtd's do); the driver reports no tag there, and tqmtx prints "Empty" alone.
std::string withoutBlankTags(const std::string& text) {
  return std::regex_replace(text, std::regex(":Empty:VolumeTag= *\n"), ":Empty\n");
}

bool mtxInstalled() { return ::access("/usr/sbin/mtx", X_OK) == 0; }

// A status without its header, which names the device each tool was given.
std::string body(const std::string& text) { return withoutBlankTags(text.substr(text.find('\n'))); }

TEST_F(MtxAgainstTgtd, AgreesWithDebiansMtx) {
  if (!mtxInstalled()) GTEST_SKIP() << "mtx is not installed (Debian package mtx)";
  // Every label, the last element's too, which tgtd cuts after its volume identifier.
  const auto sameStatus = [&] {
    const std::string theirs = body(mtx({"status"}).out);
    EXPECT_EQ(theirs, body(tqmtx({"status"}).out));
    EXPECT_EQ(theirs, body(tqchanger({"--format", "mtx", "status"}).out));
  };
  sameStatus();
  // Each tool moves, both read the result; the progress lines are the same byte for byte.
  const std::string mtxLoad = mtx({"load", "5", "1"}).out;
  EXPECT_EQ(mtxLoad, "Loading media from Storage Element 5 into drive 1...done\n");
  sameStatus();
  const std::string ourUnload = tqmtx({"unload", "5", "1"}).out;
  sameStatus();
  EXPECT_EQ(tqmtx({"load", "5", "1"}).out, mtxLoad);
  sameStatus();
  EXPECT_EQ(mtx({"unload", "5", "1"}).out, ourUnload);
  sameStatus();
  mtx({"transfer", "1", "10"});
  sameStatus();
  ASSERT_EQ(lines(tqmtx({"status"}).out).at(12),
            "      Storage Element 10 IMPORT/EXPORT:Full :VolumeTag=" + cli::test::padded("TQ0001L6"));
  EXPECT_EQ(tqmtx({"transfer", "10", "1"}).out, "");
  sameStatus();
  EXPECT_EQ(contents(), kInitial);
}

// next and previous on the same library state through Debian's mtx and tqmtx:
// the same lines on standard output, the same message (with tqmtx's name
// before it), the same exit status and the same library afterwards.
TEST_F(MtxAgainstTgtd, NextAndPreviousAsDebiansMtx) {
  if (::access("/usr/sbin/mtx", X_OK) != 0) GTEST_SKIP() << "mtx is not installed (Debian package mtx)";
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // tqchanger moves from the initial layout
    std::vector<std::string> args;
  };
  // Full: mtx 1, 2 and 5 (slot:0, slot:1, slot:4); 9 and 10 are the import/export elements.
  const Case cases[] = {
      {"previous from an empty drive", {}, {"previous"}},
      {"previous from an empty drive, the last medium moved up", {{"slot:4", "slot:7"}}, {"previous"}},
      {"previous from a drive loaded from the first full slot", {{"slot:0", "drive:0"}}, {"previous"}},
      {"previous from a drive loaded from a later slot", {{"slot:4", "drive:1"}}, {"previous", "1"}},
      {"next from a drive loaded from the last full slot", {{"slot:4", "drive:0"}}, {"next"}},
      {"next from an empty drive", {}, {"next"}},
      // The slot the medium came from holds another one now: it goes back into
      // the first empty slot, and the search starts there.
      {"next, the source refilled", {{"slot:0", "drive:0"}, {"slot:1", "slot:0"}}, {"next"}},
      {"previous, the source refilled", {{"slot:4", "drive:0"}, {"slot:1", "slot:4"}}, {"previous"}},
      {"next, the source refilled after the first empty slot", {{"slot:1", "drive:0"}, {"slot:0", "slot:1"}}, {"next"}},
      {"previous, the source refilled, nothing before the first empty slot",
       {{"slot:4", "drive:0"}, {"slot:0", "slot:4"}},
       {"previous"}},
      {"next, the last slot refilled", {{"slot:4", "slot:7"}, {"slot:7", "drive:0"}, {"slot:1", "slot:7"}}, {"next"}},
      {"previous, the first slot refilled", {{"slot:0", "drive:0"}, {"slot:1", "slot:0"}}, {"previous"}},
      {"next, the last slot refilled, an import/export element full",
       {{"slot:4", "slot:7"}, {"slot:7", "drive:0"}, {"slot:1", "slot:7"}, {"slot:0", "ie:0"}},
       {"next"}},
      {"next from an import/export element", {{"slot:4", "ie:0"}, {"ie:0", "drive:0"}}, {"next"}},
      {"previous from an import/export element", {{"slot:4", "ie:0"}, {"ie:0", "drive:0"}}, {"previous"}},
      {"next, the import/export element refilled",
       {{"slot:4", "ie:0"}, {"ie:0", "drive:0"}, {"slot:1", "ie:0"}},
       {"next"}},
      {"previous, the import/export element refilled",
       {{"slot:4", "ie:0"}, {"ie:0", "drive:0"}, {"slot:1", "ie:0"}},
       {"previous"}},
  };
  // Every medium back in its own slot: one whose slot is free goes there;
  // when none is, one of them steps aside into slot:6, no medium's own.
  const auto restore = [&] {
    const auto homeOf = [&](const std::string& tag) {
      for (const auto& [home, initial] : kInitial) {
        if (initial == tag) return home;
      }
      return std::string();
    };
    // The one medium whose tag did not arrive is the one not seen elsewhere.
    const auto identified = [&] {
      auto held = contents();
      for (auto& [element, tag] : held) {
        if (!tag.empty()) continue;
        for (const auto& initial : kInitial) {
          const auto seen = [&](const auto& e) { return e.second == initial.second; };
          if (std::none_of(held.begin(), held.end(), seen)) tag = initial.second;
        }
      }
      return held;
    };
    for (auto held = identified(); held != kInitial; held = identified()) {
      const auto stray = [&](const auto& e) { return homeOf(e.second) != e.first; };
      const auto movable = std::find_if(held.begin(), held.end(),
                                        [&](const auto& e) { return stray(e) && !held.contains(homeOf(e.second)); });
      const auto blocked = std::find_if(held.begin(), held.end(), stray);
      ASSERT_NE(blocked, held.end());
      if (movable != held.end()) {
        tqchanger({"move", movable->first, homeOf(movable->second)});
      } else {
        tqchanger({"move", blocked->first, "slot:6"});
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + joined(c.args));
    const auto run = [&](bool debians) {
      restore();
      for (const auto& move : c.setup) tqchanger({"move", move[0], move[1]});
      std::vector<std::string> argv{"/bin/sh", TQ_MTX_SCRIPT, TQ_MTX_SHIM, tgtd->url()};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      std::vector<std::string> ours{"-f", tgtd->url()};
      ours.insert(ours.end(), c.args.begin(), c.args.end());
      const ToolResult result = debians ? cli::test::runProgram(argv, scratch) : cli::test::runMtx(ours, scratch);
      return std::pair{result, contents()};
    };
    const auto [mtx, mtxAfter] = run(true);
    const auto [ours, oursAfter] = run(false);
    EXPECT_EQ(ours.exitCode, mtx.exitCode) << ours.err;
    EXPECT_EQ(ours.out, mtx.out);
    EXPECT_EQ(ours.err, mtx.err.empty() ? "" : "tqmtx: " + mtx.err);
    EXPECT_EQ(oursAfter, mtxAfter);
  }
  restore();
}
#endif

// Drives without a tape LUN behind them: a move into one fails with HARDWARE
// ERROR, which leaves open whether the robot moved (tgtd's did not). After the
// line in mtx's place tqmtx says where the media are, in tqchanger's words.
class MtxAgainstTgtdWithoutTapes : public MtxAgainstTgtd {
 protected:
  LibraryLayout layout() const override {
    LibraryLayout withoutTapes;
    withoutTapes.tapeLuns = false;
    return withoutTapes;
  }
};

TEST_F(MtxAgainstTgtdWithoutTapes, AFailedMoveSaysWhereTheMediaAre) {
  const ToolResult ours = cli::test::runMtx({"-f", tgtd->url(), "load", "1", "0"}, scratch);
  EXPECT_EQ(ours.exitCode, 1);
  EXPECT_EQ(ours.out, "Loading media from Storage Element 1 into drive 0...");
  EXPECT_EQ(lines(ours.err), (std::vector<std::string>{
                                 "tqmtx: MOVE MEDIUM from Storage Element 1 to Data Transfer Element 0: the library "
                                 "reported a hardware error (STATUS_IO_DEVICE_ERROR 0xC0000185)",
                                 "tqmtx: the library may have moved media: slot:0 holds TQ0001L6, drive:0 is empty"}));
#ifdef TQ_MTX_SHIM
  if (mtxInstalled()) {
    const ToolResult theirs =
        cli::test::runProgram({"/bin/sh", TQ_MTX_SCRIPT, TQ_MTX_SHIM, tgtd->url(), "load", "1", "0"}, scratch);
    EXPECT_EQ(ours.exitCode, theirs.exitCode);
    EXPECT_EQ(ours.out, theirs.out);
  }
#endif
}

// A library with a cartridge in each of its 50 slots.
class MtxAgainstAFullTgtd : public MtxAgainstTgtd {
 protected:
  LibraryLayout layout() const override {
    LibraryLayout full;
    full.slots = {1000, 50};
    full.cartridges.clear();
    for (std::uint16_t n = 1; n <= full.slots.count; ++n) {
      full.cartridges.emplace_back(static_cast<std::uint16_t>(full.slots.first + n - 1),
                                   "TQ" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + "L6");
    }
    return full;
  }
};

// With tags, the last descriptor of each of tgtd's reports arrives 8 bytes
// short, its volume identifier whole: every label is listed, the last slot's
// and the last import/export element's too, as mtx lists them.
TEST_F(MtxAgainstAFullTgtd, StatusListsEveryLabel) {
  tqchanger({"move", "slot:0", "ie:1"});
  const ToolResult ours = tqmtx({"status"});
  EXPECT_EQ(ours.err, "");
  const std::vector<std::string> shown = lines(ours.out);
  ASSERT_EQ(shown.size(), 1u + 2 + 52) << ours.out;
  EXPECT_EQ(shown[52], "      Storage Element 50:Full :VolumeTag=" + cli::test::padded("TQ0050L6"));
  EXPECT_EQ(shown[54], "      Storage Element 52 IMPORT/EXPORT:Full :VolumeTag=" + cli::test::padded("TQ0001L6"));
#ifdef TQ_MTX_SHIM
  if (mtxInstalled()) {
    EXPECT_EQ(body(mtx({"status"}).out), body(ours.out));
  }
#endif
}

// `nobarcode status` asks without tags, and tgtd's report of each type ends 8
// bytes early: the last descriptor keeps only its first 8 of 16 bytes. Every
// element is listed all the same, as it is and with no warning, as mtx lists it.
TEST_F(MtxAgainstAFullTgtd, NobarcodeStatusListsEveryElement) {
  tqchanger({"move", "slot:0", "ie:1"});
  tqchanger({"move", "slot:1", "drive:1"});
  const ToolResult ours = tqmtx({"nobarcode", "status"});
  EXPECT_EQ(ours.err, "");
  const std::vector<std::string> shown = lines(ours.out);
  ASSERT_EQ(shown.size(), 1u + 2 + 52) << ours.out;
  EXPECT_EQ(shown[2], "Data Transfer Element 1:Full (Storage Element 2 Loaded)");
  EXPECT_EQ(shown[4], "      Storage Element 2:Empty");
  EXPECT_EQ(shown[52], "      Storage Element 50:Full ");
  EXPECT_EQ(shown[53], "      Storage Element 51 IMPORT/EXPORT:Empty");
  EXPECT_EQ(shown[54], "      Storage Element 52 IMPORT/EXPORT:Full ");
#ifdef TQ_MTX_SHIM
  if (mtxInstalled()) {
    // The one difference: mtx reads its drives without identifiers, so the last
    // drive's source address is among the bytes tgtd does not send, and mtx takes
    // what its previous read left in its buffer there. (The driver's drive
    // descriptors are 86 bytes long, and their cut falls in the serial number.)
    std::vector<std::string> theirs = lines(mtx({"nobarcode", "status"}).out);
    ASSERT_EQ(theirs.size(), shown.size());
    EXPECT_TRUE(theirs[2].starts_with("Data Transfer Element 1:Full")) << theirs[2];
    theirs[2] = shown[2];
    EXPECT_EQ(std::vector(theirs.begin() + 1, theirs.end()), std::vector(shown.begin() + 1, shown.end()));
  }
#endif
}

}  // namespace
}  // namespace tq::conformance
