// SPDX-License-Identifier: Apache-2.0
// Names of the platform status codes the host and the driver use, of the
// flags of the platform's changer records, of the SCSI commands the driver
// sends, and of SCSI device types.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/changer.h"
#include "platform/ntstatus.h"

namespace tq {

struct FlagName {
  ULONG flag;
  const char* name;
};

#define TQ_FLAG(flag) {flag, #flag}
// CHANGER_ELEMENT_STATUS's Flags.
inline constexpr FlagName kElementStatusFlags[] = {
    TQ_FLAG(ELEMENT_STATUS_FULL),         TQ_FLAG(ELEMENT_STATUS_IMPEXP),    TQ_FLAG(ELEMENT_STATUS_EXCEPT),
    TQ_FLAG(ELEMENT_STATUS_ACCESS),       TQ_FLAG(ELEMENT_STATUS_EXENAB),    TQ_FLAG(ELEMENT_STATUS_INENAB),
    TQ_FLAG(ELEMENT_STATUS_PRODUCT_DATA), TQ_FLAG(ELEMENT_STATUS_LUN_VALID), TQ_FLAG(ELEMENT_STATUS_ID_VALID),
    TQ_FLAG(ELEMENT_STATUS_NOT_BUS),      TQ_FLAG(ELEMENT_STATUS_INVERT),    TQ_FLAG(ELEMENT_STATUS_SVALID),
    TQ_FLAG(ELEMENT_STATUS_PVOLTAG),      TQ_FLAG(ELEMENT_STATUS_AVOLTAG),
};

// GET_CHANGER_PARAMETERS's Features0.
inline constexpr FlagName kFeatures0Flags[] = {
    TQ_FLAG(CHANGER_BAR_CODE_SCANNER_INSTALLED),
    TQ_FLAG(CHANGER_INIT_ELEM_STAT_WITH_RANGE),
    TQ_FLAG(CHANGER_CLOSE_IEPORT),
    TQ_FLAG(CHANGER_OPEN_IEPORT),
    TQ_FLAG(CHANGER_STATUS_NON_VOLATILE),
    TQ_FLAG(CHANGER_EXCHANGE_MEDIA),
    TQ_FLAG(CHANGER_CLEANER_SLOT),
    TQ_FLAG(CHANGER_LOCK_UNLOCK),
    TQ_FLAG(CHANGER_CARTRIDGE_MAGAZINE),
    TQ_FLAG(CHANGER_MEDIUM_FLIP),
    TQ_FLAG(CHANGER_POSITION_TO_ELEMENT),
    TQ_FLAG(CHANGER_REPORT_IEPORT_STATE),
    TQ_FLAG(CHANGER_STORAGE_DRIVE),
    TQ_FLAG(CHANGER_STORAGE_IEPORT),
    TQ_FLAG(CHANGER_STORAGE_SLOT),
    TQ_FLAG(CHANGER_STORAGE_TRANSPORT),
    TQ_FLAG(CHANGER_DRIVE_CLEANING_REQUIRED),
    TQ_FLAG(CHANGER_PREDISMOUNT_EJECT_REQUIRED),
};

// GET_CHANGER_PARAMETERS's Features1: each flag carries the top bit that marks the word.
inline constexpr FlagName kFeatures1Flags[] = {
    TQ_FLAG(CHANGER_CLEANER_OPS_NOT_SUPPORTED),
    TQ_FLAG(CHANGER_IEPORT_USER_CONTROL_CLOSE),
};
#undef TQ_FLAG

// Whether every bit of `flag` is set in `flags`.
constexpr bool hasFlag(ULONG flags, ULONG flag) { return (flags & flag) == flag; }

// "ELEMENT_STATUS_FULL | ELEMENT_STATUS_PVOLTAG", the bits no name covers in
// hex after them ("... | 0x00000100"); "0" for none.
std::string flagsText(ULONG flags, std::span<const FlagName> names);

// "STATUS_DEVICE_DOOR_OPEN", or the value in hex for a code without a name here.
std::string statusName(NTSTATUS status);
// "0x80000289"
std::string statusHex(NTSTATUS status);

// "MODE SENSE of page 1Dh (element address assignment)", "INQUIRY", or the
// operation code in hex for a command without a name here.
std::string commandName(std::span<const std::uint8_t> cdb);

// What a UNIT ATTENTION's additional sense code and qualifier say happened
// ("import or export element accessed"), or null for a code without a name here.
const char* unitAttentionMeaning(std::uint8_t asc, std::uint8_t ascq);

// A SCSI peripheral device type's names: the short one a sentence uses
// ("device type 01h (tape)") and the standard's ("sequential access device").
struct DeviceTypeNames {
  std::uint8_t type;
  const char* shortName;
  const char* name;
};
// The names of a device type, or null for a type without names here.
const DeviceTypeNames* deviceTypeNames(std::uint8_t type);

}  // namespace tq
