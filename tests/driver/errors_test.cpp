// SPDX-License-Identifier: Apache-2.0
#include "host/changer_client.h"
#include "tests/support/opcodes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/status.h"

namespace tq::test {
namespace {

// Checks how ChangerError turns SCSI sense data into a status and a retry decision, and what it
// leaves behind in the unit's data. The first fixture calls the routine directly with a hand-built
// request block, so no command is sent; the table rows run once with valid sense and once without
// the valid flag. Two side effects matter beyond the two outputs: the address map can be marked
// stale, and the codes of a hardware error are kept in DiagnosticError. The second fixture runs
// the self-test against the scripted device, where a hardware error is what becomes a reported
// problem.
constexpr NTSTATUS Incoming = STATUS_IO_DEVICE_ERROR;  // what the class driver meant to complete with
// An empty optional makes value_or fall back to the incoming value. The hardware-error rows expect
// a status equal to Incoming, so it is their retry column that tells them from an untouched row.
constexpr std::optional<NTSTATUS> Unchanged;

// One row holds the three sense bytes that go in and the three effects expected. The name becomes
// part of the test's name, so it must be unique in the table and use only characters GoogleTest
// accepts there.
struct SenseCase {
  const char* name;
  std::uint8_t senseByte2;
  std::uint8_t asc;
  std::uint8_t ascq;
  std::optional<NTSTATUS> status;  // Unchanged: left as it came
  std::optional<bool> retry;       // nullopt: left as it came
  // Set in the rows for sense 06/2A/01, where changed mode parameters mean the element addresses
  // read earlier may no longer hold.
  bool mapStale = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

// Translated codes stand beside near misses: 04/83 is an open door, while 04/84 leaves status and
// retry alone. Under sense key 6 an unlisted code such as 29/00 still forces a retry though the
// status stays as it came.
const SenseCase senseCases[] = {
    {"DoorOpen", 0x02, 0x04, 0x83, STATUS_DEVICE_DOOR_OPEN, false},
    {"NotConnected", 0x02, 0x04, 0x8E, STATUS_DEVICE_NOT_CONNECTED, false},
    {"Offline", 0x02, 0x04, 0x12, STATUS_DEVICE_OFF_LINE, false},
    {"MagazineRemoved", 0x02, 0x3B, 0x12, STATUS_DEVICE_DOOR_OPEN, false},
    {"NotReadyOtherQualifier", 0x02, 0x04, 0x84, Unchanged, std::nullopt},
    {"NotReadyBecomingReady", 0x02, 0x04, 0x01, Unchanged, std::nullopt},
    {"NotReady3B13", 0x02, 0x3B, 0x13, Unchanged, std::nullopt},
    {"HardwareErrorNoCodes", 0x04, 0x00, 0x00, STATUS_IO_DEVICE_ERROR, false},
    {"HardwareError", 0x04, 0x44, 0x80, STATUS_IO_DEVICE_ERROR, false},
    {"LoadEjectFailed", 0x05, 0x53, 0x00, STATUS_UNABLE_TO_UNLOAD_MEDIA, false},
    {"UnloadTapeFailure", 0x05, 0x53, 0x01, STATUS_UNABLE_TO_UNLOAD_MEDIA, false},
    {"RemovalPrevented", 0x05, 0x53, 0x03, STATUS_UNABLE_TO_UNLOAD_MEDIA, false},
    {"IllegalRequest5302", 0x05, 0x53, 0x02, Unchanged, std::nullopt},
    {"IllegalRequestInvalidField", 0x05, 0x24, 0x00, Unchanged, std::nullopt},
    {"NotReadyToReady", 0x06, 0x28, 0x00, STATUS_MEDIA_CHANGED, true},
    {"ImportExportAccessed", 0x06, 0x28, 0x01, STATUS_MEDIA_CHANGED, true},
    {"ModeParametersChanged", 0x06, 0x2A, 0x01, Unchanged, true, true},
    {"UnitAttention2A02", 0x06, 0x2A, 0x02, Unchanged, true},
    {"PowerOn", 0x06, 0x29, 0x00, Unchanged, true},
    {"UnitAttention2802", 0x06, 0x28, 0x02, Unchanged, true},
    // FILEMARK, EOM and ILI (byte 2 bits 7-5) stand beside the sense key and change nothing.
    {"UnitAttentionHighBits", 0x86, 0x28, 0x01, STATUS_MEDIA_CHANGED, true},
    {"ModeParametersChangedFilemark", 0x86, 0x2A, 0x01, Unchanged, true, true},
    {"DoorOpenIli", 0x22, 0x04, 0x83, STATUS_DEVICE_DOOR_OPEN, false},
    {"OfflineFilemarkEomIli", 0xE2, 0x04, 0x12, STATUS_DEVICE_OFF_LINE, false},
    {"HardwareErrorEom", 0x44, 0x44, 0x00, STATUS_IO_DEVICE_ERROR, false},
    {"RemovalPreventedIli", 0x25, 0x53, 0x03, STATUS_UNABLE_TO_UNLOAD_MEDIA, false},
    {"MediumError", 0x03, 0x30, 0x00, Unchanged, std::nullopt},
    {"AbortedCommand", 0x0B, 0x47, 0x00, Unchanged, std::nullopt},
    {"NoSense", 0x00, 0x00, 0x00, Unchanged, std::nullopt},
    {"RecoveredError", 0x01, 0x17, 0x00, Unchanged, std::nullopt},
    {"DataProtect", 0x07, 0x27, 0x00, Unchanged, std::nullopt},
};

// SetUp does not start the library, because the routine is called directly. TEST_F is also used on
// this class, and such a test has no parameter, so neither SetUp nor the helpers may call
// GetParam.
class ChangerErrorTest : public UnitFixture, public ::testing::WithParamInterface<SenseCase> {
 protected:
  void SetUp() override {
    std::memset(&srb, 0, sizeof srb);
    srb.SenseInfoBuffer = sense.data();
    // The autosense flag is what makes the sense count; IgnoresSenseThatIsNotValid drops it and
    // expects no effect.
    srb.SrbStatus = SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
    map().Valid = TRUE;
  }
  // Byte 2 exactly as given, its upper bits included: the sense builder keeps only the key.
  void setSense(std::uint8_t byte2, std::uint8_t asc, std::uint8_t ascq) {
    sense = fixedSense(byte2, asc, ascq);
    sense[2] = byte2;
    // Assigning a new vector may move its storage, so the pointer in the request block has to be
    // taken again.
    srb.SenseInfoBuffer = sense.data();
  }
  // Status and retry go in as the class driver's proposal and come back as the hook's decision, so
  // both must be set before the call.
  void translate(NTSTATUS& status, BOOLEAN& retry) {
    driver.routines().ChangerError(unit.deviceObject(), &srb, &status, &retry);
  }

  SCSI_REQUEST_BLOCK srb;
  Bytes sense = fixedSense(0, 0, 0);
};

TEST_P(ChangerErrorTest, TranslatesTheSense) {
  const SenseCase& c = GetParam();
  setSense(c.senseByte2, c.asc, c.ascq);
  // Both incoming values are tried because one alone could not tell "left as it came" from "forced
  // to that value". For a nullopt row FALSE must stay FALSE and TRUE must stay TRUE.
  for (BOOLEAN incomingRetry : {FALSE, TRUE}) {
    // Set again on each pass, since a row such as ModeParametersChanged clears it on the first.
    map().Valid = TRUE;
    NTSTATUS status = Incoming;
    BOOLEAN retry = incomingRetry;
    translate(status, retry);
    EXPECT_STATUS(c.status.value_or(Incoming), status);
    EXPECT_EQ(retry != FALSE, c.retry.value_or(incomingRetry != FALSE));
    EXPECT_EQ(map().Valid == FALSE, c.mapStale);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ChangerErrorTest, ::testing::ValuesIn(senseCases),
                         [](const ::testing::TestParamInfo<SenseCase>& c) { return std::string(c.param.name); });

TEST_P(ChangerErrorTest, IgnoresSenseThatIsNotValid) {
  const SenseCase& c = GetParam();
  setSense(c.senseByte2, c.asc, c.ascq);
  srb.SrbStatus = SRB_STATUS_ERROR;
  NTSTATUS status = Incoming;
  // Starting from FALSE exposes a unit-attention row that forces a retry although its sense is not
  // valid.
  BOOLEAN retry = FALSE;
  translate(status, retry);
  EXPECT_STATUS(Incoming, status);
  EXPECT_FALSE(retry);
  EXPECT_TRUE(map().Valid);
  EXPECT_EQ(library().DiagnosticError, 0u);
}

TEST_F(ChangerErrorTest, KeepsTheCodesOfAHardwareErrorForTheSelfTest) {
  setSense(0xE4, 0x40, 0x81);  // FILEMARK, EOM and ILI are not part of the key kept
  NTSTATUS status = Incoming;
  BOOLEAN retry = TRUE;
  translate(status, retry);
  // The key, code and qualifier are packed one byte each: 0xE4 reduced to its low four bits is 04,
  // followed by 40 and 81, giving 0x044081.
  EXPECT_EQ(library().DiagnosticError, 0x044081u);

  // Zeroed so that a value stored by the unit attention that follows would be seen.
  library().DiagnosticError = 0;
  setSense(0x06, 0x29, 0x00);
  translate(status, retry);
  EXPECT_EQ(library().DiagnosticError, 0u) << "only a hardware error is kept";
}

// ---- the self-test ----------------------------------------------------------

class DiagnosticsTest : public UnitFixture {
 protected:
  Result<CHANGER_DEVICE_PROBLEM_TYPE> selfTest() {
    // The filler is not an expected problem type, so a self-test that returns without writing its
    // answer fails the comparison.
    WMI_CHANGER_PROBLEM_DEVICE_ERROR problem{0xEEEEEEEE};
    const NTSTATUS status = unit.performDiagnostics(problem);
    return {status, problem.ChangerProblemType};
  }
};

TEST_F(DiagnosticsTest, APassingSelfTestReportsNoProblem) {
  startLibrary();
  // A leftover from an earlier error must not turn a passing self-test into a reported problem, so
  // the field has to be zero afterwards.
  library().DiagnosticError = 0x12345;
  const auto outcome = selfTest();
  EXPECT_STATUS(STATUS_SUCCESS, outcome.status);
  EXPECT_EQ(outcome.value, ULONG{DeviceProblemNone});
  EXPECT_EQ(library().DiagnosticError, 0u);
  ASSERT_EQ(device.commands().size(), 1u);
  EXPECT_EQ(device.commands()[0].cdb, (Bytes{opcode::kSendDiagnostic, 0x04, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(device.commands()[0].timeoutSeconds, 600u);
  EXPECT_EQ(device.commands()[0].direction, Direction::None);
}

TEST_F(DiagnosticsTest, AHardwareFailureReportsAHardwareProblem) {
  startLibrary();
  device.on(opcode::kSendDiagnostic, checkCondition(0x04, 0x40, 0x80));
  const auto outcome = selfTest();
  EXPECT_STATUS(STATUS_IO_DEVICE_ERROR, outcome.status);
  EXPECT_EQ(outcome.value, ULONG{DeviceProblemHardware});
  EXPECT_EQ(device.commands().size(), 1u) << "a hardware error is not retried";
}

TEST_F(DiagnosticsTest, OtherFailuresReportNoProblem) {
  startLibrary();
  // The door-open sense fails the command, but it is not a hardware error, so the problem type
  // stays at none while the status still reports the failure.
  device.on(opcode::kSendDiagnostic, checkCondition(0x02, 0x04, 0x83));
  const auto outcome = selfTest();
  EXPECT_STATUS(STATUS_DEVICE_DOOR_OPEN, outcome.status);
  EXPECT_EQ(outcome.value, ULONG{DeviceProblemNone});
}

TEST_F(DiagnosticsTest, WithoutARequestBlockNothingIsSent) {
  startLibrary();
  // Seeded to show that the old value is cleared even when the request block cannot be allocated
  // and no command goes out.
  library().DiagnosticError = 7;
  pool.failAllocation(1);
  const auto outcome = selfTest();
  EXPECT_STATUS(STATUS_INSUFFICIENT_RESOURCES, outcome.status);
  EXPECT_EQ(outcome.value, ULONG{DeviceProblemNone});
  EXPECT_EQ(library().DiagnosticError, 0u);
  EXPECT_TRUE(device.commands().empty());
}

}  // namespace
}  // namespace tq::test
