// SPDX-License-Identifier: Apache-2.0
// The sense keys and additional sense codes the driver's tables name: the
// kernel's copy of those of the vocabulary above the driver (scsi/codes.h),
// which kernel code cannot include. tests/driver/vocabulary_test.cpp holds
// each to its twin there.
#pragma once

#include "platform/types.h"

namespace sense_key {
constexpr UCHAR NotReady = 0x2;
constexpr UCHAR HardwareError = 0x4;
constexpr UCHAR IllegalRequest = 0x5;
constexpr UCHAR UnitAttention = 0x6;
}  // namespace sense_key

// An additional sense code and qualifier as a table row matches them: ANY_CODE
// in either matches every code. The first matching row of a table decides.
constexpr short ANY_CODE = -1;

struct SENSE_CODE {
  short Asc;
  short Ascq;
};

constexpr SENSE_CODE ANY_SENSE_CODE{ANY_CODE, ANY_CODE};
constexpr SENSE_CODE AnyQualifierOf(UCHAR Asc) { return SENSE_CODE{Asc, ANY_CODE}; }

constexpr bool CodeMatches(short Pattern, UCHAR Code) { return Pattern == ANY_CODE || Pattern == Code; }
constexpr bool SenseCodeMatches(const SENSE_CODE& Pattern, UCHAR Asc, UCHAR Ascq) {
  return CodeMatches(Pattern.Asc, Asc) && CodeMatches(Pattern.Ascq, Ascq);
}

namespace asc {
constexpr SENSE_CODE NotReadyOffline{0x04, 0x12};
constexpr SENSE_CODE NotReadyDoorOpen{0x04, 0x83};      // a vendor's
constexpr SENSE_CODE NotReadyNotConnected{0x04, 0x8E};  // a vendor's
constexpr SENSE_CODE NotReadyToReadyChange{0x28, 0x00};
constexpr SENSE_CODE ImportExportAccessed{0x28, 0x01};
constexpr SENSE_CODE ModeParametersChanged{0x2A, 0x01};
constexpr SENSE_CODE CleaningCartridgeInstalled{0x30, 0x03};
constexpr SENSE_CODE VendorSlotNotPresent{0x30, 0x83};  // a vendor's
constexpr SENSE_CODE MagazineRemoved{0x3B, 0x12};
constexpr SENSE_CODE MediaLoadOrEjectFailed{0x53, 0x00};
constexpr SENSE_CODE UnloadTapeFailure{0x53, 0x01};
constexpr SENSE_CODE RemovalPreventedByDrive{0x53, 0x03};
}  // namespace asc

// Additional sense codes whose every qualifier a table takes alike.
namespace asc_family {
constexpr UCHAR NoAdditionalSense = 0x00;
constexpr UCHAR IncompatibleMedium = 0x30;
constexpr UCHAR MediumPosition = 0x3B;
}  // namespace asc_family
