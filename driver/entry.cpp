// SPDX-License-Identifier: Apache-2.0
// Registration with the class driver and the routines too small for a unit of their own.
#include "cdb.h"
#include "library.h"
#include "pool_memory.h"

// Builds the table of routines the class driver calls and hands it to ChangerClassInitialize,
// whose status becomes the result of loading the driver. The table is zeroed first, so a member
// not assigned here stays null. Operations the driver does not carry out point to
// ChangerNotSupported, which fails the request without sending a command.
extern "C" INIT_CODE NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  MCD_INIT_DATA init;
  RtlZeroMemory(&init, sizeof(init));
  init.InitDataSize = sizeof(MCD_INIT_DATA);
  init.ChangerAdditionalExtensionSize = ChangerAdditionalExtensionSize;
  init.ChangerInitialize = ChangerInitialize;
  init.ChangerError = ChangerError;
  init.ChangerPerformDiagnostics = ChangerPerformDiagnostics;
  init.ChangerGetParameters = ChangerGetParameters;
  init.ChangerGetStatus = ChangerGetStatus;
  init.ChangerGetProductData = ChangerGetProductData;
  init.ChangerSetAccess = ChangerSetAccess;
  init.ChangerGetElementStatus = ChangerGetElementStatus;
  init.ChangerInitializeElementStatus = ChangerInitializeElementStatus;
  init.ChangerSetPosition = ChangerSetPosition;
  init.ChangerExchangeMedium = ChangerExchangeMedium;
  init.ChangerMoveMedium = ChangerMoveMedium;
  init.ChangerReinitializeUnit = ChangerNotSupported;
  init.ChangerQueryVolumeTags = ChangerNotSupported;
  return ChangerClassInitialize(DriverObject, RegistryPath, &init);
}

// Resident: the class driver may ask for it at any level.
ULONG NTAPI ChangerAdditionalExtensionSize(VOID) { return sizeof(LIBRARY_DATA); }

PAGED_CODE NTSTATUS ChangerGetStatus(PDEVICE_OBJECT DeviceObject, PIRP) {
  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;
  PrepareSrb(srb.Srb(), TestUnitReadyCdb(), TIMEOUT_TEST_UNIT_READY);
  return ChangerClassSendSrbSynchronous(DeviceObject, srb.Srb(), NULL, 0, DATA_FROM_DEVICE);
}

PAGED_CODE NTSTATUS ChangerNotSupported(PDEVICE_OBJECT, PIRP) { return STATUS_INVALID_DEVICE_REQUEST; }
