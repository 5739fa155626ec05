// SPDX-License-Identifier: Apache-2.0
// A connection lost after a command reached tgtd and tgtd carried it out,
// before its answer came back: a command that moves the robot is never sent
// again, and the tool says where the media are; one that moves nothing is.
#include <nlohmann/json.hpp>

#include "host/transports/iscsi_transport.h"
#include "tests/cli/tool.h"
#include "tests/conformance/relay.h"
#include "tests/conformance/tgtd_fixture.h"
#include "tests/support/opcodes.h"

namespace tq::conformance {
namespace {

using cli::test::ToolResult;
namespace opcode = test::opcode;

// Puts a relay between the client and tgtd that cuts the connection after a chosen command, and
// checks what the transport, tqchanger and tqmtx make of it. A test arms the relay with dropAfter,
// runs a client on the relayed URL and then counts the commands or connections the relay saw. The
// status helper goes to tgtd directly, so it neither depends on the cut path nor adds to those
// counts.
class LostConnection : public TgtdTest {
 protected:
  void SetUp() override {
    TgtdTest::SetUp();
    if (IsSkipped()) return;
    relay = std::make_unique<DroppingRelay>(tgtd->port());
    scratch = tgtd->directory() / "tool";
    std::filesystem::create_directories(scratch);
  }

  // The changer's URL through the relay.
  std::string relayed() const {
    // Names the same target and LUN as the direct URL; only the port differs.
    return "iscsi://127.0.0.1:" + std::to_string(relay->port()) + "/" + Tgtd::targetName + "/" +
           std::to_string(Tgtd::changerLun);
  }

  ToolResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", relayed()});
    return cli::test::runTool(args, scratch);
  }

  // Where the cartridges are, asked of tgtd itself.
  nlohmann::json status() {
    const ToolResult result = cli::test::runTool({"--device", tgtd->url(), "--json", "status"}, scratch);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return nlohmann::json::parse(result.out);
  }
  // An element without a tag gives an empty string and one absent from the report gives text such
  // as "(no drive:1)", so a failed comparison tells the two apart.
  static std::string tagAt(const nlohmann::json& status, const std::string& element) {
    for (const auto& record : status["elements"]) {
      if (record["element"] == element) return record["volumeTag"].is_null() ? "" : record["volumeTag"];
    }
    return "(no " + element + ")";
  }
  static void expectSays(const ToolResult& result, const std::string& part) {
    EXPECT_NE(result.err.find(part), std::string::npos) << "no \"" << part << "\" in:\n" << result.err;
  }

  // A pointer because the relay needs tgtd's port, which is known only once the base SetUp has
  // run.
  std::unique_ptr<DroppingRelay> relay;
  std::filesystem::path scratch;
};

TEST_F(LostConnection, TheTransportReportsALostMoveAndLogsInAgainForTheNextCommand) {
  IscsiSettings settings;
  settings.url = parseIscsiUrl(relayed());
  IscsiTransport iscsi(settings);
  const std::uint8_t testUnitReady[6] = {opcode::kTestUnitReady, 0, 0, 0, 0, 0};
  // Has to come before the move: a pending unit attention would be reported in place of carrying
  // out the MOVE MEDIUM. Its own result is of no interest.
  iscsi.execute({testUnitReady, Direction::None, {}, 10});  // takes the new session's unit attention
  relay->dropAfter(opcode::kMoveMedium);
  // Slot 1000 to drive 100, by element address.
  const std::uint8_t move[12] = {opcode::kMoveMedium, 0, 0, 1, 0x03, 0xE8, 0, 100, 0, 0, 0, 0};
  // The bytes 03 E8 are 3 * 256 + 232 = 1000, the source; the destination 100 fits in the low byte
  // of its pair, and the 1 before them is the transport element.
  const ScsiResult lost = iscsi.execute({move, Direction::None, {}, 60});
  EXPECT_EQ(lost.error, TransportError::Dropped) << lost.detail;
  EXPECT_NE(lost.detail.find("was lost during MOVE MEDIUM"), std::string::npos) << lost.detail;
  EXPECT_EQ(relay->commands(opcode::kMoveMedium), 1u) << "MOVE MEDIUMs on the wire";
  EXPECT_EQ(iscsi.sessionsOpened(), 1u) << "nothing was sent on a new session for the move";

  const ScsiResult next = iscsi.execute({testUnitReady, Direction::None, {}, 10});
  // Only the transport error is checked, since the first command on a new session may be answered
  // with a unit attention, which is a SCSI status and not a lost connection.
  EXPECT_EQ(next.error, TransportError::None) << next.detail;
  EXPECT_EQ(iscsi.sessionsOpened(), 2u);
  // Still one: logging in again did not replay the lost move.
  EXPECT_EQ(relay->commands(opcode::kMoveMedium), 1u);
}

TEST_F(LostConnection, AMoveTheLibraryDidIsReportedWithWhereTheMediaAreAndSentOnce) {
  relay->dropAfter(opcode::kMoveMedium);
  const ToolResult moved = tool({"move", "slot:0", "drive:0"});
  EXPECT_EQ(moved.exitCode, 6) << moved.err;
  expectSays(moved, "move slot:0 to drive:0: the connection to the library was lost after the move was sent");
  expectSays(moved, "the library may have moved media: slot:0 is empty, drive:0 holds TQ0001L6");
  EXPECT_EQ(relay->commands(opcode::kMoveMedium), 1u) << "MOVE MEDIUMs on the wire";
  // Together with the count of one, this shows that the single move sent was the one carried out.
  EXPECT_EQ(tagAt(status(), "drive:0"), "TQ0001L6") << "the library did the move";
}

TEST_F(LostConnection, TqmtxLoadSaysTheSameOnALineAfterItsOwn) {
  relay->dropAfter(opcode::kMoveMedium);
  // mtx counts storage elements from 1 and drives from 0, so "2" is slot:1 and "1" is drive:1.
  const ToolResult loaded = cli::test::runMtx({"-f", relayed(), "load", "2", "1"}, scratch);
  EXPECT_EQ(loaded.exitCode, 1) << loaded.err;
  // Neither "done" nor a newline follows, because the move was never confirmed.
  EXPECT_EQ(loaded.out, "Loading media from Storage Element 2 into drive 1...");
  expectSays(loaded, "the connection to the library was lost after the move was sent");
  // The leading newline in the expected text makes sure that this message starts a line of its
  // own.
  expectSays(loaded, "\ntqmtx: the library may have moved media: slot:1 is empty, drive:1 holds TQ0002L6");
  EXPECT_EQ(relay->commands(opcode::kMoveMedium), 1u) << "MOVE MEDIUMs on the wire";
  EXPECT_EQ(tagAt(status(), "drive:1"), "TQ0002L6");
}

// A command that moves nothing is sent again once, on a new session.
TEST_F(LostConnection, AReadThatWasLostIsReadAgain) {
  relay->dropAfter(opcode::kReadElementStatus);
  const ToolResult listed = tool({"--json", "status"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  // Read from the tool's own output and not through the status helper, because the repeated read
  // is what is being tested.
  EXPECT_EQ(tagAt(nlohmann::json::parse(listed.out), "slot:0"), "TQ0001L6");
  EXPECT_EQ(relay->connections(), 2u) << "a new session after the lost one";
}

}  // namespace
}  // namespace tq::conformance
