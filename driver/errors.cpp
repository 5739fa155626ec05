// SPDX-License-Identifier: Apache-2.0
// Sense data to platform status, and the unit's self-test.
#include "cdb.h"
#include "library.h"
#include "pool_memory.h"
#include "sense_codes.h"

namespace {

// Offsets in fixed-format sense data.
constexpr ULONG SENSE_KEY_OFFSET = 2;
constexpr UCHAR SENSE_KEY_MASK = 0x0F;
constexpr ULONG SENSE_ASC_OFFSET = 12;
constexpr ULONG SENSE_ASCQ_OFFSET = 13;

// What a rule does, as a mask of these.
constexpr UCHAR SET_STATUS = 0x01;    // the rule's status replaces the class driver's
constexpr UCHAR RETRY = 0x02;         // the command is sent again
constexpr UCHAR NO_RETRY = 0x04;      // it is not; with neither, the class driver's choice stands
constexpr UCHAR FORGET_MAP = 0x08;    // the element address assignment page may have changed
constexpr UCHAR RECORD_CODES = 0x10;  // keep the codes for the self-test's verdict

struct SENSE_RULE {
  UCHAR SenseKey;
  SENSE_CODE Codes;
  NTSTATUS Status;  // with SET_STATUS
  UCHAR Actions;
};

// The first matching row decides; a sense key without rows changes nothing.
constexpr SENSE_RULE SenseRules[] = {
    {sense_key::NotReady, asc::NotReadyDoorOpen, STATUS_DEVICE_DOOR_OPEN, SET_STATUS | NO_RETRY},
    {sense_key::NotReady, asc::NotReadyNotConnected, STATUS_DEVICE_NOT_CONNECTED, SET_STATUS | NO_RETRY},
    {sense_key::NotReady, asc::NotReadyOffline, STATUS_DEVICE_OFF_LINE, SET_STATUS | NO_RETRY},
    {sense_key::NotReady, asc::MagazineRemoved, STATUS_DEVICE_DOOR_OPEN, SET_STATUS | NO_RETRY},
    {sense_key::HardwareError, ANY_SENSE_CODE, STATUS_IO_DEVICE_ERROR, SET_STATUS | NO_RETRY | RECORD_CODES},
    {sense_key::IllegalRequest, asc::MediaLoadOrEjectFailed, STATUS_UNABLE_TO_UNLOAD_MEDIA, SET_STATUS | NO_RETRY},
    {sense_key::IllegalRequest, asc::UnloadTapeFailure, STATUS_UNABLE_TO_UNLOAD_MEDIA, SET_STATUS | NO_RETRY},
    {sense_key::IllegalRequest, asc::RemovalPreventedByDrive, STATUS_UNABLE_TO_UNLOAD_MEDIA, SET_STATUS | NO_RETRY},
    {sense_key::UnitAttention, asc::NotReadyToReadyChange, STATUS_MEDIA_CHANGED, SET_STATUS | RETRY},
    {sense_key::UnitAttention, asc::ImportExportAccessed, STATUS_MEDIA_CHANGED, SET_STATUS | RETRY},
    {sense_key::UnitAttention, asc::ModeParametersChanged, STATUS_SUCCESS, RETRY | FORGET_MAP},
    {sense_key::UnitAttention, ANY_SENSE_CODE, STATUS_SUCCESS, RETRY},
};

const SENSE_RULE* FindRule(UCHAR SenseKey, UCHAR Asc, UCHAR Ascq) {
  return FirstMatchingRow(SenseRules, [&](const SENSE_RULE& rule) {
    return rule.SenseKey == SenseKey && SenseCodeMatches(rule.Codes, Asc, Ascq);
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
  const UCHAR key = sense[SENSE_KEY_OFFSET] & SENSE_KEY_MASK;
  const UCHAR asc = sense[SENSE_ASC_OFFSET];
  const UCHAR ascq = sense[SENSE_ASCQ_OFFSET];

  const SENSE_RULE* rule = FindRule(key, asc, ascq);
  if (rule == NULL) return;

  if ((rule->Actions & SET_STATUS) != 0) *Status = rule->Status;
  if ((rule->Actions & RETRY) != 0) *Retry = TRUE;
  if ((rule->Actions & NO_RETRY) != 0) *Retry = FALSE;

  PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  if ((rule->Actions & FORGET_MAP) != 0) library->AddressMap.Valid = FALSE;
  if ((rule->Actions & RECORD_CODES) != 0) library->DiagnosticError = DiagnosticWord(key, asc, ascq);
}

PAGED_CODE NTSTATUS ChangerPerformDiagnostics(PDEVICE_OBJECT DeviceObject,
                                              PWMI_CHANGER_PROBLEM_DEVICE_ERROR ChangerDeviceError) {
  PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  library->DiagnosticError = 0;
  ChangerDeviceError->ChangerProblemType = DeviceProblemNone;

  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;
  PrepareSrb(srb.Srb(), SendDiagnosticSelfTestCdb(), TIMEOUT_SEND_DIAGNOSTIC);
  const NTSTATUS status = ChangerClassSendSrbSynchronous(DeviceObject, srb.Srb(), NULL, 0, DATA_FROM_DEVICE);

  if (!NT_SUCCESS(status) && library->DiagnosticError != 0) {
    ChangerDeviceError->ChangerProblemType = DeviceProblemHardware;
  }
  return status;
}
