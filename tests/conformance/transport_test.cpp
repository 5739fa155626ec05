// SPDX-License-Identifier: Apache-2.0
// The iSCSI transport against tgtd, below the driver: opening, answers, faults.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/changer_client.h"
#include "host/transports/iscsi_transport.h"
#include "tests/support/opcodes.h"
#include "tests/support/open_failure.h"
#include "tests/conformance/recording_transport.h"
#include "tests/conformance/tgtd_fixture.h"

namespace tq::conformance {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// This CDB has no data phase, so send() without a buffer fits it. The tests use it where only the
// status or the transport error matters.
constexpr std::uint8_t testUnitReady[6] = {test::opcode::kTestUnitReady, 0, 0, 0, 0, 0};

// The buffer alone picks the direction: an empty span sends with Direction::None, any other reads
// into it with Direction::In, so this helper cannot write data to the target. The timeout is in
// seconds. Both spans refer to the caller's storage, which has to last for the call.
ScsiResult send(Transport& transport, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer = {},
                std::uint32_t timeout = 10) {
  return transport.execute({cdb, buffer.empty() ? Direction::None : Direction::In, buffer, timeout});
}

// The first command after a login meets tgtd's power-on unit attention; this takes it.
void settle(Transport& transport) { send(transport, testUnitReady); }

// Opens the device as the tool does: the driver's unit start, then the verdict on it.
OpenFailure openFailure(const std::string& deviceName, const RealDeviceOptions& options, std::string* message = nullptr) {
  try {
    // The refusal may come from any of these three steps, so all of them stand inside the try. The
    // changer is declared after the device it refers to and is therefore destroyed first. An
    // exception of another type passes through and fails the test.
    const auto device = openRealDevice(deviceName, options);
    Changer changer(*device);
    device->requireMediumChanger();
  } catch (const DeviceOpenError& error) {
    if (message) *message = error.what();
    return error.failure();
  }
  // Reached only when nothing threw. ADD_FAILURE records the failure without leaving the function,
  // and BadName merely fills the return value: no caller here expects it, so its comparison fails
  // as well.
  ADD_FAILURE() << "opened " << deviceName;
  return OpenFailure::BadName;
}

// A failure is told in one line with its cause, none of libiscsi's own text.
void expectReport(const std::string& message, std::initializer_list<const char*> says) {
  // Each part is searched for on its own, so the order of the parts in the message is not checked.
  for (const char* part : says) {
    EXPECT_NE(message.find(part), std::string::npos) << "no \"" << part << "\" in: " << message;
  }
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_EQ(message.find("iscsi_"), std::string::npos) << message;
}

class IscsiAgainstTgtd : public TgtdTest {};

TEST_F(IscsiAgainstTgtd, OpensTheChangerLun) {
  const auto transport = open(tgtd->url());
  settle(*transport);
  EXPECT_EQ(send(*transport, testUnitReady).status, scsi::status::kGood);
}

TEST_F(IscsiAgainstTgtd, RefusesWhatIsNotAChangerWithAClearReason) {
  const std::string base = "iscsi://127.0.0.1:" + std::to_string(tgtd->port()) + "/";
  struct Case {
    std::string deviceName;
    OpenFailure failure;
    std::string message;
  };
  // The messages are compared whole, so a change of wording in the transport has to be repeated
  // here. The case for LUN 2 relies on the default layout, where tapeLuns puts tape units behind
  // the drives.
  const Case cases[] = {
      {base + "iqn.2024-01.local.tqchanger:nosuchtarget/1", OpenFailure::UnknownTarget,
       "the portal 127.0.0.1:" + std::to_string(tgtd->port()) +
           " has no target iqn.2024-01.local.tqchanger:nosuchtarget"},
      {tgtd->url(0), OpenFailure::NotAChanger,  // tgtd's controller LUN
       tgtd->url(0) + ": device type 0Ch (storage array controller) is not a medium changer"},
      {tgtd->url(2), OpenFailure::NotAChanger, tgtd->url(2) + ": device type 01h (tape) is not a medium changer"},
      {tgtd->url(9), OpenFailure::NoSuchUnit, tgtd->url(9) + ": no such logical unit"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(openFailure(c.deviceName, {}, &message), c.failure) << c.deviceName << ": " << message;
    EXPECT_EQ(message, c.message);
  }
}

TEST(IscsiWithoutTarget, AClosedPortIsUnreachableAtOnce) {
  // A port the kernel just handed out and nobody listens on.
  const auto started = Clock::now();
  RealDeviceOptions options;
  options.connectTimeoutSeconds = 2;
  std::string message;
  EXPECT_EQ(openFailure("iscsi://127.0.0.1:1/iqn.2024-01.local.tqchanger:none/1", options, &message),
            OpenFailure::Unreachable);
  expectReport(message, {"cannot connect to 127.0.0.1:1: connection refused"});
  // The bound is the connect timeout of 2 s plus 2 s of slack. What tells a refused connection
  // from one that timed out is the message checked above, not this time.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
}

TEST_F(IscsiAgainstTgtd, ChapLoginNeedsTheRightSecretAndNeverShowsIt) {
  tgtd->requireChap("backup", "right-secret-123");
  std::string message;
  EXPECT_EQ(openFailure(tgtd->url(), {}, &message), OpenFailure::LoginRefused) << message;

  ::setenv(kIscsiSecretVariable, "wrong-secret-456", 1);
  // The URL carries the user alone; the secret comes from the environment variable. That variable
  // belongs to the whole process, so it is overwritten for the second attempt and removed at the
  // end, or later tests would log in with it.
  EXPECT_EQ(openFailure(tgtd->url("backup"), {}, &message), OpenFailure::LoginRefused);
  EXPECT_EQ(message.find("wrong-secret"), std::string::npos) << message;
  expectReport(message, {"refused by the target: authentication failed"});

  ::setenv(kIscsiSecretVariable, "right-secret-123", 1);
  EXPECT_NO_THROW(open(tgtd->url("backup")));
  ::unsetenv(kIscsiSecretVariable);
}

TEST_F(IscsiAgainstTgtd, SenseArrivesAsSentAndTheUnitAttentionComesFirst) {
  // There is no settle() here on purpose: it would use up the unit attention that the first
  // command has to meet. The same unknown opcode is sent twice, so the change from sense key 06h
  // to 05h comes from the session's state and not from the command.
  const auto transport = open(tgtd->url());
  const std::uint8_t unknownOpcode[6] = {0xEE, 0, 0, 0, 0, 0};
  const ScsiResult first = send(*transport, unknownOpcode);
  ASSERT_EQ(first.status, scsi::status::kCheckCondition);
  // ASSERT rather than EXPECT, because the lines below index the sense data up to byte 12.
  ASSERT_GE(first.sense.size(), 14u);
  // The mask drops the VALID bit, leaving response code 70h, current errors in fixed format. In
  // byte 2 the sense key is the low four bits; the upper ones hold other flags.
  EXPECT_EQ(first.sense[0] & 0x7F, 0x70);
  EXPECT_EQ(first.sense[2] & 0x0F, 0x06) << "power on or reset";
  EXPECT_EQ(first.sense[12], 0x29);

  const ScsiResult second = send(*transport, unknownOpcode);
  ASSERT_EQ(second.status, scsi::status::kCheckCondition);
  ASSERT_GE(second.sense.size(), 14u);
  EXPECT_EQ(second.sense[2] & 0x0F, 0x05) << "illegal request";
  EXPECT_EQ(second.sense[12], 0x20) << "invalid command operation code";
}

// A session ends with its connection, without a logout: the target must not
// keep it, or a script that runs the tools in a loop would fill it with them.
TEST_F(IscsiAgainstTgtd, AnEndedSessionLeavesNoSessionOnTheTarget) {
  // tgtd notices a closed connection in its own time: up to 2 s.
  const auto settledSessions = [this] {
    // Polls up to 100 times at 20 ms, about 2 s in all, and returns the last count. A session that
    // never goes away thus shows as a number other than zero instead of hanging the test.
    unsigned held = tgtd->sessions();
    for (int wait = 0; wait < 100 && held > 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      held = tgtd->sessions();
    }
    return held;
  };
  ASSERT_EQ(settledSessions(), 0u) << "sessions left by the tests before";
  for (int round = 0; round < 3; ++round) {
    // The transport is destroyed at the end of each round, which is what ends its session.
    const auto transport = open(tgtd->url());
    settle(*transport);
    EXPECT_EQ(tgtd->sessions(), 1u) << "while session " << round << " is open";
  }
  EXPECT_EQ(settledSessions(), 0u) << "sessions tgtd still holds 2 s after the last one ended";
}

TEST_F(IscsiAgainstTgtd, BytesMovedFollowTheResidual) {
  const auto transport = open(tgtd->url());
  settle(*transport);
  // READ ELEMENT STATUS of the slots with tags: a short probe, then far more room than needed.
  std::uint8_t probe[8]{};
  // Byte 1 joins the volume tag bit 10h with element type 2, storage. Bytes 4 and 5 ask for up to
  // FFFFh elements, and bytes 7 to 9 are the allocation length: 8 here, 1000h in the full read,
  // which equals the 4096 bytes of room.
  const std::uint8_t probeCdb[12] = {test::opcode::kReadElementStatus, 0x12, 0, 0, 0xFF, 0xFF, 0, 0, 0, 8, 0, 0};
  const ScsiResult shortRead = send(*transport, probeCdb, probe);
  ASSERT_EQ(shortRead.status, scsi::status::kGood);
  EXPECT_EQ(shortRead.bytesTransferred, 8u) << "the report is longer than 8 bytes; only 8 arrive";
  const std::uint32_t reportLength =
      8 + ((std::uint32_t{probe[5]} << 16) | (std::uint32_t{probe[6]} << 8) | std::uint32_t{probe[7]});

  std::vector<std::uint8_t> room(4096, 0xEE);
  const std::uint8_t fullCdb[12] = {test::opcode::kReadElementStatus, 0x12, 0, 0, 0xFF, 0xFF, 0, 0, 0x10, 0x00, 0, 0};
  const ScsiResult fullRead = send(*transport, fullCdb, room);
  ASSERT_EQ(fullRead.status, scsi::status::kGood);
  // tgtd stops 8 bytes short of the length its own header announces.
  EXPECT_EQ(fullRead.bytesTransferred, reportLength - 8);
  // The room was filled with EEh, so the count over the tail equals the tail's size only if
  // nothing was written behind bytesTransferred.
  const auto untouched = std::count(room.begin() + fullRead.bytesTransferred, room.end(), 0xEE);
  EXPECT_EQ(static_cast<std::size_t>(untouched), room.size() - fullRead.bytesTransferred)
      << "the residual accounts for every byte that did not arrive";
}

// ---- faults -----------------------------------------------------------------

TEST_F(IscsiAgainstTgtd, AFrozenTargetTimesOutAndIsReachedAgainAfterwards) {
  IscsiSettings settings;
  settings.url = parseIscsiUrl(tgtd->url());
  // Built directly instead of through open(), which returns a plain Transport, because the test
  // ends by reading sessionsOpened().
  IscsiTransport iscsi(settings);
  settle(iscsi);
  tgtd->freeze();
  const auto started = Clock::now();
  const ScsiResult frozen = send(iscsi, testUnitReady, {}, 2);
  EXPECT_EQ(frozen.error, TransportError::Timeout) << frozen.detail;
  expectReport(frozen.detail, {"did not answer TEST UNIT READY within 2 s"});
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(4)) << "the time-out is 2 s";

  tgtd->thaw();
  const ScsiResult thawed = send(iscsi, testUnitReady);
  // Only the transport error is checked: this is the first command of a new session, so its status
  // reports the unit attention.
  EXPECT_EQ(thawed.error, TransportError::None) << thawed.detail;
  // One session from settle() and one after the thaw: the session that timed out is not used
  // again.
  EXPECT_EQ(iscsi.sessionsOpened(), 2u);
}

TEST_F(IscsiAgainstTgtd, AStoppedTargetIsDisconnectedQuicklyAndReachedOnceBack) {
  const auto transport = open(tgtd->url());
  settle(*transport);
  tgtd->kill();
  const auto started = Clock::now();
  const ScsiResult gone = send(*transport, testUnitReady);
  EXPECT_EQ(gone.error, TransportError::Disconnected) << gone.detail;
  // The session dropped under the command, and a new one met a closed port.
  expectReport(gone.detail, {"was lost during TEST UNIT READY", "; cannot connect to", "connection refused"});
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  // No session is left to lose this time, so the report holds the failed connection alone.
  const ScsiResult stillGone = send(*transport, testUnitReady);
  EXPECT_EQ(stillGone.error, TransportError::Disconnected);
  expectReport(stillGone.detail, {"cannot connect to", "connection refused"});

  tgtd->restart();
  // The same transport object logs in again by itself; settle() takes the new session's unit
  // attention so that the next command can return GOOD.
  settle(*transport);
  EXPECT_EQ(send(*transport, testUnitReady).status, scsi::status::kGood);
}

TEST_F(IscsiAgainstTgtd, ATargetFrozenDuringReconnectIsBoundedByTheConnectTimeout) {
  RealDeviceOptions options;
  options.connectTimeoutSeconds = 2;
  const auto transport = open(tgtd->url(), options);
  settle(*transport);
  tgtd->freeze();
  EXPECT_EQ(send(*transport, testUnitReady, {}, 1).error, TransportError::Timeout);
  // The session is gone now; a new login meets a target that accepts and never answers.
  const auto started = Clock::now();
  // The login is what fails here, so the error is Disconnected and not Timeout, and the 2 s
  // connect timeout sets the bound rather than the command's 1 s.
  const ScsiResult result = send(*transport, testUnitReady, {}, 1);
  EXPECT_EQ(result.error, TransportError::Disconnected) << result.detail;
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
  tgtd->thaw();
}


}  // namespace
}  // namespace tq::conformance
