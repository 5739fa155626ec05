// SPDX-License-Identifier: Apache-2.0
// The driver's per-unit data block, its element address map, its constants and
// the routines every unit shares.
#pragma once

#include "model.h"
#include "platform/kernel.h"
#include "platform/mcd.h"
#include "platform/ntstatus.h"

// The ModelType of a unit whose product identification begins MODEL_IDENTIFICATION:
// 3, not 1: the value is part of the unit's data block as others read it, and no
// other model value is ever written (InitializeTest.RecognisesTheModelByItsFirst13ProductBytes).
#define MODEL_RECOGNISED 3

// SCSI time-outs, in seconds.
#define TIMEOUT_INQUIRY 10
#define TIMEOUT_PREVENT_ALLOW 10
#define TIMEOUT_TEST_UNIT_READY 20
#define TIMEOUT_MODE_SENSE 20
#define TIMEOUT_READ_ELEMENT_STATUS 200
#define TIMEOUT_POSITION_TO_ELEMENT 200
#define TIMEOUT_SEND_DIAGNOSTIC 600

// A FirstAddress of this value marks a type without a usable first address.
#define ADDRESS_UNKNOWN 0xFFFF

#define ELEMENT_TYPE_COUNT 7

// Placement in the kernel image: DriverEntry is discarded after load, the
// error hook and the extension size stay resident, everything else is pageable.
#if defined(_WIN32)
#define INIT_CODE __attribute__((section("INIT")))
#define PAGED_CODE __attribute__((section("PAGE")))
#else
#define INIT_CODE
#define PAGED_CODE
#endif

typedef struct _ELEMENT_ADDRESS_MAP {
  USHORT FirstAddress[ELEMENT_TYPE_COUNT];
  USHORT ElementCount[ELEMENT_TYPE_COUNT];
  BOOLEAN Valid;
} ELEMENT_ADDRESS_MAP, *PELEMENT_ADDRESS_MAP;

#define SERIAL_NUMBER_SIZE 32

typedef struct _LIBRARY_DATA {
  ULONG Size;
  ULONG ModelType;
  ULONG DiagnosticError;
  BOOLEAN DriveIdSupported;
  ELEMENT_ADDRESS_MAP AddressMap;
  INQUIRYDATA InquiryData;
  UCHAR SerialNumber[SERIAL_NUMBER_SIZE];
} LIBRARY_DATA, *PLIBRARY_DATA;

static_assert(sizeof(LIBRARY_DATA) == 172, "LIBRARY_DATA is 172 bytes");

inline PLIBRARY_DATA GetLibraryData(PDEVICE_OBJECT DeviceObject) {
  auto* extension = static_cast<PFUNCTIONAL_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  return static_cast<PLIBRARY_DATA>(extension->CommonExtension.DriverData);
}

inline ULONG GetUnitTimeOut(PDEVICE_OBJECT DeviceObject) {
  return static_cast<PFUNCTIONAL_DEVICE_EXTENSION>(DeviceObject->DeviceExtension)->TimeOutValue;
}

// Element types a request may name: the map has an entry for each.
inline bool IsKnownElementType(ELEMENT_TYPE ElementType) {
  return static_cast<ULONG>(ElementType) < ELEMENT_TYPE_COUNT;
}

// The MODE SENSE(6) answer of the element address assignment page, as the map
// and the parameters both read it: after the 4-byte header and the page's own
// 2 bytes, one (first address, count) pair per type, in type order. The header's
// block descriptor length is not examined: the command asks for none (DBD), and
// a unit that sends one anyway is read as the fixed offsets say
// (AddressAssignmentTest.SendsModeSenseAndFillsTheMap).
constexpr ULONG AddressAssignmentFirstOffset(ELEMENT_TYPE Type) {
  constexpr ULONG FIRST_PAIR = 6;
  constexpr ULONG PAIR_LENGTH = 4;
  return FIRST_PAIR + PAIR_LENGTH * (static_cast<ULONG>(Type) - static_cast<ULONG>(ChangerTransport));
}
constexpr ULONG AddressAssignmentCountOffset(ELEMENT_TYPE Type) { return AddressAssignmentFirstOffset(Type) + 2; }

// The first row of a table that Matches, or NULL.
template <typename ROW, ULONG N, typename MATCH>
const ROW* FirstMatchingRow(const ROW (&Rows)[N], MATCH Matches) {
  for (const ROW& row : Rows) {
    if (Matches(row)) return &row;
  }
  return NULL;
}

// Element numbers in the platform records are 32 bits wide; only the low 16 take part.
inline USHORT ElementNumber(ULONG ElementAddress) {
  return static_cast<USHORT>(ElementAddress & 0xFFFF);
}

// The SCSI element address of element number Number of type Type: the type's
// first address plus the number, wrapping at 16 bits. Type must be known.
inline USHORT ElementScsiAddress(const ELEMENT_ADDRESS_MAP* Map, ELEMENT_TYPE Type, ULONG Number) {
  return static_cast<USHORT>(Map->FirstAddress[Type] + ElementNumber(Number));
}

BOOLEAN ElementOutOfRange(const ELEMENT_ADDRESS_MAP* Map, USHORT ElementNumber, ELEMENT_TYPE ElementType);

NTSTATUS ReadAddressAssignment(PDEVICE_OBJECT DeviceObject);
// Fills the map from a 24-byte MODE SENSE answer of the element address assignment page.
void FillAddressMap(ELEMENT_ADDRESS_MAP* Map, const UCHAR* Answer);

ULONG MapExceptionCode(const UCHAR* Descriptor);
ULONG DecodeElementStatus(const UCHAR* Data, ULONG DataLength, const ELEMENT_ADDRESS_MAP* Map,
                          ULONG NumberOfElements, BOOLEAN VolumeTagInfo, PVOID OutputBuffer,
                          ULONG OutputBufferLength);

// The routine table.
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
ULONG NTAPI ChangerAdditionalExtensionSize(VOID);
NTSTATUS NTAPI ChangerInitialize(PDEVICE_OBJECT DeviceObject);
VOID NTAPI ChangerError(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb, NTSTATUS* Status, BOOLEAN* Retry);
NTSTATUS NTAPI ChangerPerformDiagnostics(PDEVICE_OBJECT DeviceObject,
                                         PWMI_CHANGER_PROBLEM_DEVICE_ERROR ChangerDeviceError);
NTSTATUS NTAPI ChangerGetParameters(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerGetStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerGetProductData(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerSetAccess(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerGetElementStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerInitializeElementStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerSetPosition(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerExchangeMedium(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerMoveMedium(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS NTAPI ChangerNotSupported(PDEVICE_OBJECT DeviceObject, PIRP Irp);
