// SPDX-License-Identifier: Apache-2.0
// The driver model's device object, I/O request and stack location: only the
// members this driver uses, at their platform offsets.
#pragma once

#include "types.h"

// Lays out the records through which an I/O request reaches a driver, with members at the offsets
// the platform uses. A driver routine is given a DEVICE_OBJECT, whose DeviceExtension leads to
// per-device data, and an IRP, from which IoGetCurrentIrpStackLocation finds the stack location
// with the control code and buffer lengths. Buffered data passes through
// AssociatedIrp.SystemBuffer, and the outcome goes into IoStatus. Members hold the later ones in
// place even when unused, so none can be dropped or reordered.
typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  USHORT* Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY;

// Declared ahead because DEVICE_OBJECT points to both types before either is defined.
struct _DRIVER_OBJECT;
struct _IRP;

typedef struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  struct _DRIVER_OBJECT* DriverObject;
  struct _DEVICE_OBJECT* NextDevice;
  struct _DEVICE_OBJECT* AttachedDevice;
  struct _IRP* CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PVOID DriverExtension;
  UNICODE_STRING DriverName;
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _IO_STATUS_BLOCK {
  // The pointer widens this union to 8 bytes on 64-bit builds, which puts Information at offset 8
  // there and at 4 on 32-bit ones.
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      // The alignment gives each length a pointer-sized slot, as in Others: offsets 0, 8, 16 and
      // 24 on 64-bit builds. With 4-byte pointers it changes nothing.
      ULONG __attribute__((aligned(sizeof(PVOID)))) InputBufferLength;
      ULONG __attribute__((aligned(sizeof(PVOID)))) IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PVOID FileObject;
  PVOID CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
  CSHORT Type;
  USHORT Size;
  PVOID MdlAddress;
  ULONG Flags;
  union {
    struct _IRP* MasterIrp;
    LONG IrpCount;
    // Shares its storage with MasterIrp and IrpCount, so only one of the three is meaningful in a
    // given request.
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  IO_STATUS_BLOCK IoStatus;
  CHAR RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  BOOLEAN Cancel;
  UCHAR CancelIrql;
  CCHAR ApcEnvironment;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PVOID UserEvent;
  union {
    struct {
      PVOID UserApcRoutine;
      PVOID UserApcContext;
    } AsynchronousParameters;
    long long AllocationSize;
  } Overlay;
  PVOID CancelRoutine;
  PVOID UserBuffer;
  union {
    struct {
      PVOID DriverContext[4];
      PVOID Thread;
      PCHAR AuxiliaryBuffer;
      LIST_ENTRY ListEntry;
      union {
        struct _IO_STACK_LOCATION* CurrentStackLocation;
        ULONG PacketType;
      };
      PVOID OriginalFileObject;
    } Overlay;
  } Tail;
} IRP, *PIRP;

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
  return Irp->Tail.Overlay.CurrentStackLocation;
}

#if defined(__i386__)
// Pointer size moves these offsets, so the numbers hold for 32-bit x86 alone.
static_assert(FIELD_OFFSET(DEVICE_OBJECT, DeviceExtension) == 0x28, "DeviceExtension offset on x86");
static_assert(FIELD_OFFSET(IRP, AssociatedIrp) == 0x0C, "SystemBuffer offset on x86");
static_assert(FIELD_OFFSET(IRP, IoStatus) == 0x18, "IoStatus offset on x86");
static_assert(FIELD_OFFSET(IRP, Tail.Overlay.CurrentStackLocation) == 0x60, "CurrentStackLocation offset on x86");
static_assert(FIELD_OFFSET(IO_STACK_LOCATION, Parameters.DeviceIoControl.OutputBufferLength) == 4, "OutputBufferLength offset");
// 4 bytes of codes and flags, 16 of Parameters and four 4-byte pointers.
static_assert(sizeof(IO_STACK_LOCATION) == 0x24, "IO_STACK_LOCATION is 36 bytes on x86");
#endif
