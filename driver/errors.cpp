// Sense data to platform status, and the unit's self-test.
#include "cdb.h"
#include "library.h"
#include "pool_memory.h"

namespace {

namespace sense_key {
constexpr UCHAR NotReady = 0x2;
constexpr UCHAR HardwareError = 0x4;
constexpr UCHAR IllegalRequest = 0x5;
constexpr UCHAR UnitAttention = 0x6;
}  // namespace sense_key

// Offsets in fixed-format sense data.
constexpr ULONG SENSE_KEY_OFFSET = 2;
constexpr ULONG SENSE_ASC_OFFSET = 12;
constexpr ULONG SENSE_ASCQ_OFFSET = 13;

enum class RETRY : UCHAR { Unchanged, Yes, No };

struct SENSE_RULE {
  UCHAR SenseKey;
  short Asc;   // ANY_CODE matches every code
  short Ascq;
  bool ReplaceStatus;
  NTSTATUS Status;
  RETRY Retry;
  bool InvalidateMap;      // the element address assignment page may have changed
  bool RecordDiagnostic;   // keep the codes for the self-test's verdict
};

// The first matching row decides; a sense key without rows changes nothing.
constexpr SENSE_RULE SenseRules[] = {
    {sense_key::NotReady, 0x04, 0x83, true, STATUS_DEVICE_DOOR_OPEN, RETRY::No, false, false},
    {sense_key::NotReady, 0x04, 0x8E, true, STATUS_DEVICE_NOT_CONNECTED, RETRY::No, false, false},
    {sense_key::NotReady, 0x04, 0x12, true, STATUS_DEVICE_OFF_LINE, RETRY::No, false, false},
    {sense_key::NotReady, 0x3B, 0x12, true, STATUS_DEVICE_DOOR_OPEN, RETRY::No, false, false},
    {sense_key::HardwareError, ANY_CODE, ANY_CODE, true, STATUS_IO_DEVICE_ERROR, RETRY::No, false, true},
    {sense_key::IllegalRequest, 0x53, 0x00, true, STATUS_UNABLE_TO_UNLOAD_MEDIA, RETRY::No, false, false},
    {sense_key::IllegalRequest, 0x53, 0x01, true, STATUS_UNABLE_TO_UNLOAD_MEDIA, RETRY::No, false, false},
    {sense_key::IllegalRequest, 0x53, 0x03, true, STATUS_UNABLE_TO_UNLOAD_MEDIA, RETRY::No, false, false},
    {sense_key::UnitAttention, 0x28, 0x00, true, STATUS_MEDIA_CHANGED, RETRY::Yes, false, false},
    {sense_key::UnitAttention, 0x28, 0x01, true, STATUS_MEDIA_CHANGED, RETRY::Yes, false, false},
    {sense_key::UnitAttention, 0x2A, 0x01, false, STATUS_SUCCESS, RETRY::Yes, true, false},
    {sense_key::UnitAttention, ANY_CODE, ANY_CODE, false, STATUS_SUCCESS, RETRY::Yes, false, false},
};

const SENSE_RULE* FindRule(UCHAR SenseKey, UCHAR Asc, UCHAR Ascq) {
  return FirstMatchingRow(SenseRules, [&](const SENSE_RULE& rule) {
    return rule.SenseKey == SenseKey && CodeMatches(rule.Asc, Asc) && CodeMatches(rule.Ascq, Ascq);
  });
}

// The device-error word of a failed self-test: sense key, ASC and ASCQ.
ULONG DiagnosticWord(UCHAR SenseKey, UCHAR Asc, UCHAR Ascq) {
  return (static_cast<ULONG>(SenseKey) << 16) | (static_cast<ULONG>(Asc) << 8) | Ascq;
}

}  // namespace

// Resident: runs inside the class driver's completion of a command.
VOID NTAPI ChangerError(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb, NTSTATUS* Status, BOOLEAN* Retry) {
  if ((Srb->SrbStatus & SRB_STATUS_AUTOSENSE_VALID) == 0) return;

  // The sense length is not checked: the class driver's sense buffer always
  // reaches past the 14 bytes read here (ChangerErrorTest.TranslatesTheSense).
  const PUCHAR sense = static_cast<PUCHAR>(Srb->SenseInfoBuffer);
  const UCHAR key = sense[SENSE_KEY_OFFSET] & 0x0F;
  const UCHAR asc = sense[SENSE_ASC_OFFSET];
  const UCHAR ascq = sense[SENSE_ASCQ_OFFSET];

  const SENSE_RULE* rule = FindRule(key, asc, ascq);
  if (rule == NULL) return;

  if (rule->ReplaceStatus) *Status = rule->Status;
  if (rule->Retry != RETRY::Unchanged) *Retry = rule->Retry == RETRY::Yes ? TRUE : FALSE;

  PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  if (rule->InvalidateMap) library->AddressMap.Valid = FALSE;
  if (rule->RecordDiagnostic) library->DiagnosticError = DiagnosticWord(key, asc, ascq);
}

PAGED_CODE NTSTATUS ChangerPerformDiagnostics(PDEVICE_OBJECT DeviceObject,
                                              PWMI_CHANGER_PROBLEM_DEVICE_ERROR ChangerDeviceError) {
  PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  library->DiagnosticError = 0;
  ChangerDeviceError->ChangerProblemType = DeviceProblemNone;

  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;
  PrepareSrb(srb.Srb(), SendDiagnosticSelfTestCdb(), TIMEOUT_SEND_DIAGNOSTIC);
  const NTSTATUS status = ChangerClassSendSrbSynchronous(DeviceObject, srb.Srb(), NULL, 0, FALSE);

  if (!NT_SUCCESS(status) && library->DiagnosticError != 0) {
    ChangerDeviceError->ChangerProblemType = DeviceProblemHardware;
  }
  return status;
}
