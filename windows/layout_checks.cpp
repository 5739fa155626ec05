// SPDX-License-Identifier: Apache-2.0
// The 32-bit layout of every record the driver shares with the class driver,
// the I/O manager and user-mode callers. The headers assert the record sizes
// themselves; these are the field offsets the other side reads, which a
// reordered or retyped member would move without changing a size. Compiled
// only for the x86 image: nothing here emits code.
#include "driver/library.h"

#if !defined(__i386__)
#error "layout checks are for the 32-bit x86 image"
#endif

#define TQ_OFFSET(type, field, offset) \
  static_assert(FIELD_OFFSET(type, field) == (offset), #type "." #field " at " #offset)

static_assert(sizeof(PVOID) == 4, "32-bit pointers");

TQ_OFFSET(CHANGER_ELEMENT_STATUS, SrcElementAddress, 8);
TQ_OFFSET(CHANGER_ELEMENT_STATUS, Flags, 16);
TQ_OFFSET(CHANGER_ELEMENT_STATUS, ExceptionCode, 20);
TQ_OFFSET(CHANGER_ELEMENT_STATUS, TargetId, 24);
TQ_OFFSET(CHANGER_ELEMENT_STATUS, PrimaryVolumeID, 28);
TQ_OFFSET(CHANGER_ELEMENT_STATUS, AlternateVolumeID, 64);
TQ_OFFSET(CHANGER_ELEMENT_STATUS_EX, VendorIdentification, 100);
TQ_OFFSET(CHANGER_ELEMENT_STATUS_EX, ProductIdentification, 108);
TQ_OFFSET(CHANGER_ELEMENT_STATUS_EX, SerialNumber, 124);

TQ_OFFSET(GET_CHANGER_PARAMETERS, NumberTransportElements, 4);
TQ_OFFSET(GET_CHANGER_PARAMETERS, MagazineSize, 26);
TQ_OFFSET(GET_CHANGER_PARAMETERS, DriveCleanTimeout, 28);
TQ_OFFSET(GET_CHANGER_PARAMETERS, Features0, 32);
TQ_OFFSET(GET_CHANGER_PARAMETERS, Features1, 36);
TQ_OFFSET(GET_CHANGER_PARAMETERS, MoveFromTransport, 40);
TQ_OFFSET(GET_CHANGER_PARAMETERS, ExchangeFromTransport, 44);
TQ_OFFSET(GET_CHANGER_PARAMETERS, LockUnlockCapabilities, 48);
TQ_OFFSET(GET_CHANGER_PARAMETERS, PositionCapabilities, 49);
TQ_OFFSET(GET_CHANGER_PARAMETERS, Reserved2, 52);

TQ_OFFSET(CHANGER_PRODUCT_DATA, Revision, 24);
TQ_OFFSET(CHANGER_PRODUCT_DATA, SerialNumber, 28);
TQ_OFFSET(CHANGER_PRODUCT_DATA, DeviceType, 60);

TQ_OFFSET(LIBRARY_DATA, Size, 0);
TQ_OFFSET(LIBRARY_DATA, ModelType, 4);
TQ_OFFSET(LIBRARY_DATA, DiagnosticError, 8);
TQ_OFFSET(LIBRARY_DATA, DriveIdSupported, 12);
TQ_OFFSET(LIBRARY_DATA, AddressMap, 14);
TQ_OFFSET(LIBRARY_DATA, InquiryData, 44);
TQ_OFFSET(LIBRARY_DATA, SerialNumber, 140);

TQ_OFFSET(MCD_INIT_DATA, ChangerAdditionalExtensionSize, 4);
TQ_OFFSET(MCD_INIT_DATA, ChangerError, 12);
TQ_OFFSET(MCD_INIT_DATA, ChangerGetParameters, 20);
TQ_OFFSET(MCD_INIT_DATA, ChangerMoveMedium, 52);
TQ_OFFSET(MCD_INIT_DATA, ChangerQueryVolumeTags, 60);

TQ_OFFSET(SCSI_REQUEST_BLOCK, SrbStatus, 3);
TQ_OFFSET(SCSI_REQUEST_BLOCK, CdbLength, 10);
TQ_OFFSET(SCSI_REQUEST_BLOCK, SrbFlags, 12);
TQ_OFFSET(SCSI_REQUEST_BLOCK, DataTransferLength, 16);
TQ_OFFSET(SCSI_REQUEST_BLOCK, TimeOutValue, 20);
TQ_OFFSET(SCSI_REQUEST_BLOCK, DataBuffer, 24);
TQ_OFFSET(SCSI_REQUEST_BLOCK, SenseInfoBuffer, 28);

TQ_OFFSET(IRP, IoStatus.Information, 0x1C);
TQ_OFFSET(IO_STACK_LOCATION, Parameters.DeviceIoControl.InputBufferLength, 8);
TQ_OFFSET(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode, 12);
