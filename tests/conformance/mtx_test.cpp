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

  nlohmann::json status() { return nlohmann::json::parse(tqchanger({"--json", "status"}).out); }

  // Full elements and their tags, as tqchanger reports them.
  std::map<std::string, std::string> contents() {
    std::map<std::string, std::string> found;
    const nlohmann::json document = status();
    for (const auto& element : document["elements"]) {
      if (element["full"] == true) found[element["element"]] = element["volumeTag"];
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

  tqchanger({"move", "slot:4", "ie:1"});
  EXPECT_EQ(lines(tqmtx({"status"}).out).at(12),
            "      Storage Element 10 IMPORT/EXPORT:Full :VolumeTag=" + cli::test::padded("TQ0005L6"));
  tqmtx({"transfer", "10", "5", "unload", "0", "1"});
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

TEST_F(MtxAgainstTgtd, AgreesWithDebiansMtx) {
  if (::access("/usr/sbin/mtx", X_OK) != 0) GTEST_SKIP() << "mtx is not installed (Debian package mtx)";
  const auto mtx = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", TQ_MTX_SCRIPT, TQ_MTX_SHIM, tgtd->url()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult result = cli::test::runProgram(argv, scratch);
    EXPECT_EQ(result.exitCode, 0) << "mtx " << joined(args) << ": " << result.err;
    return result;
  };
  const ToolResult ours = cli::test::runMtx({"-f", tgtd->url(), "status"}, scratch);
  // The header names the device each was given.
  const auto body = [](const std::string& text) { return withoutBlankTags(text.substr(text.find('\n'))); };
  const auto sameStatus = [&] { EXPECT_EQ(body(mtx({"status"}).out), body(tqmtx({"status"}).out)); };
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
  // Full: mtx 1, 2 and 5 (slot:0, slot:1, slot:4).
  const Case cases[] = {
      {"previous from an empty drive", {}, {"previous"}},
      {"previous from an empty drive, the last medium moved up", {{"slot:4", "slot:7"}}, {"previous"}},
      {"previous from a drive loaded from the first full slot", {{"slot:0", "drive:0"}}, {"previous"}},
      {"previous from a drive loaded from a later slot", {{"slot:4", "drive:1"}}, {"previous", "1"}},
      {"next from a drive loaded from the last full slot", {{"slot:4", "drive:0"}}, {"next"}},
      {"next from an empty drive", {}, {"next"}},
  };
  const auto restore = [&] {
    for (const auto& [element, tag] : contents()) {
      const auto home = std::find_if(kInitial.begin(), kInitial.end(), [&](const auto& e) { return e.second == tag; });
      if (home != kInitial.end() && home->first != element) tqchanger({"move", element, home->first});
    }
    ASSERT_EQ(contents(), kInitial);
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

}  // namespace
}  // namespace tq::conformance
