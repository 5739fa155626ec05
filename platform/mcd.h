// SPDX-License-Identifier: Apache-2.0
// The changer class driver's interface: the routine table a miniclass driver
// registers, the class driver's per-unit extension, and the services it exports.
#pragma once

#include "changer.h"
#include "io.h"
#include "srb.h"
#include "types.h"

typedef enum _POOL_TYPE : ULONG {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  DontUseThisType = 3,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
} POOL_TYPE;

// The part of the class driver's functional device extension a miniclass
// driver uses: its own data block and the per-unit robot time-out.
typedef struct _COMMON_DEVICE_EXTENSION {
  ULONG Version;
  PDEVICE_OBJECT DeviceObject;
  PDEVICE_OBJECT LowerDeviceObject;
  PVOID DriverData;
} COMMON_DEVICE_EXTENSION, *PCOMMON_DEVICE_EXTENSION;

typedef struct _FUNCTIONAL_DEVICE_EXTENSION {
  COMMON_DEVICE_EXTENSION CommonExtension;
  PDEVICE_OBJECT LowerPdo;
  ULONG TimeOutValue;  // seconds, for commands that move the robot
} FUNCTIONAL_DEVICE_EXTENSION, *PFUNCTIONAL_DEVICE_EXTENSION;

typedef ULONG(NTAPI* CHANGER_EXTENSION_SIZE)(VOID);
typedef NTSTATUS(NTAPI* CHANGER_INITIALIZE)(PDEVICE_OBJECT DeviceObject);
typedef VOID(NTAPI* CHANGER_ERROR_ROUTINE)(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb,
                                           NTSTATUS* Status, BOOLEAN* Retry);
typedef NTSTATUS(NTAPI* CHANGER_COMMAND_ROUTINE)(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef NTSTATUS(NTAPI* CHANGER_PERFORM_DIAGNOSTICS)(PDEVICE_OBJECT DeviceObject,
                                                     PWMI_CHANGER_PROBLEM_DEVICE_ERROR ChangerDeviceError);

typedef struct _MCD_INIT_DATA {
  ULONG InitDataSize;
  CHANGER_EXTENSION_SIZE ChangerAdditionalExtensionSize;
  CHANGER_INITIALIZE ChangerInitialize;
  CHANGER_ERROR_ROUTINE ChangerError;
  CHANGER_PERFORM_DIAGNOSTICS ChangerPerformDiagnostics;
  CHANGER_COMMAND_ROUTINE ChangerGetParameters;
  CHANGER_COMMAND_ROUTINE ChangerGetStatus;
  CHANGER_COMMAND_ROUTINE ChangerGetProductData;
  CHANGER_COMMAND_ROUTINE ChangerSetAccess;
  CHANGER_COMMAND_ROUTINE ChangerGetElementStatus;
  CHANGER_COMMAND_ROUTINE ChangerInitializeElementStatus;
  CHANGER_COMMAND_ROUTINE ChangerSetPosition;
  CHANGER_COMMAND_ROUTINE ChangerExchangeMedium;
  CHANGER_COMMAND_ROUTINE ChangerMoveMedium;
  CHANGER_COMMAND_ROUTINE ChangerReinitializeUnit;
  CHANGER_COMMAND_ROUTINE ChangerQueryVolumeTags;
} MCD_INIT_DATA, *PMCD_INIT_DATA;

#if defined(__i386__)
static_assert(sizeof(MCD_INIT_DATA) == 64, "MCD_INIT_DATA is 64 bytes on x86");
#endif

// Services of the class driver.
extern "C" {
NTSTATUS NTAPI ChangerClassInitialize(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                      PMCD_INIT_DATA MCDInitData);
PVOID NTAPI ChangerClassAllocatePool(POOL_TYPE PoolType, ULONG NumberOfBytes);
VOID NTAPI ChangerClassFreePool(PVOID PoolToFree);
NTSTATUS NTAPI ChangerClassSendSrbSynchronous(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb,
                                              PVOID Buffer, ULONG BufferSize, BOOLEAN WriteToDevice);
}
