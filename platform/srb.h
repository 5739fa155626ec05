// SPDX-License-Identifier: Apache-2.0
// The SCSI request block the class driver carries to the port driver, and the
// standard INQUIRY data layout.
#pragma once

#include "types.h"

// Describes one SCSI command on its way to the port driver, and the INQUIRY data a device answers
// with. The sender fills in the command bytes, their length, the data buffer, the direction flags
// and the time-out; the result comes back in SrbStatus and ScsiStatus, with sense data in
// SenseInfoBuffer. SrbStatus mixes a code with two flag bits, so it goes through SRB_STATUS before
// it is compared.
typedef struct _SCSI_REQUEST_BLOCK {
  USHORT Length;
  UCHAR Function;
  UCHAR SrbStatus;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR QueueTag;
  UCHAR QueueAction;
  UCHAR CdbLength;
  UCHAR SenseInfoBufferLength;
  ULONG SrbFlags;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  PVOID DataBuffer;
  PVOID SenseInfoBuffer;
  struct _SCSI_REQUEST_BLOCK* NextSrb;
  PVOID OriginalRequest;
  PVOID SrbExtension;
  union {
    ULONG InternalStatus;
    ULONG QueueSortKey;
    ULONG LinkTimeoutValue;
  };
#if __SIZEOF_POINTER__ == 8
  // With 8-byte pointers the union ends at offset 68, and a byte array would follow directly; this
  // moves Cdb to 72.
  ULONG Reserved;
#endif
  UCHAR Cdb[16];
} SCSI_REQUEST_BLOCK, *PSCSI_REQUEST_BLOCK;

#define SCSI_REQUEST_BLOCK_SIZE sizeof(SCSI_REQUEST_BLOCK)

// SrbStatus values and flag bits.
#define SRB_STATUS_PENDING                0x00
#define SRB_STATUS_SUCCESS                0x01
#define SRB_STATUS_ABORTED                0x02
#define SRB_STATUS_ERROR                  0x04
#define SRB_STATUS_INVALID_REQUEST        0x06
#define SRB_STATUS_NO_DEVICE              0x08
#define SRB_STATUS_TIMEOUT                0x09
#define SRB_STATUS_SELECTION_TIMEOUT      0x0A
#define SRB_STATUS_COMMAND_TIMEOUT        0x0B
#define SRB_STATUS_BUS_RESET              0x0E
#define SRB_STATUS_DATA_OVERRUN           0x12
#define SRB_STATUS_QUEUE_FROZEN           0x40
#define SRB_STATUS_AUTOSENSE_VALID        0x80

// Strips the two flag bits: 0x84, an error with valid sense data, becomes 0x04, which equals
// SRB_STATUS_ERROR.
#define SRB_STATUS(Status) ((UCHAR)((Status) & ~(SRB_STATUS_AUTOSENSE_VALID | SRB_STATUS_QUEUE_FROZEN)))

#define SRB_FUNCTION_EXECUTE_SCSI 0x00

#define SRB_FLAGS_DATA_IN          0x00000040
#define SRB_FLAGS_DATA_OUT         0x00000080
// Zero, so no mask test can find it; it means that neither direction bit is set.
#define SRB_FLAGS_NO_DATA_TRANSFER 0x00000000

// Standard INQUIRY data, 96 bytes as the class driver's drivers keep it.
typedef struct _INQUIRYDATA {
  UCHAR DeviceType;          // peripheral qualifier (7-5) and device type (4-0)
  UCHAR DeviceTypeModifier;  // RMB in bit 7
  UCHAR Versions;
  UCHAR ResponseDataFormat;
  UCHAR AdditionalLength;
  UCHAR Reserved;
  UCHAR Flags[2];
  UCHAR VendorId[8];
  UCHAR ProductId[16];
  UCHAR ProductRevisionLevel[4];
  UCHAR VendorSpecific[20];
  UCHAR Reserved3[40];
} INQUIRYDATA, *PINQUIRYDATA;

// Ends just after ProductRevisionLevel (8 + 8 + 16 + 4), so data of this length leaves
// VendorSpecific and the rest unfilled.
#define INQUIRYDATABUFFERSIZE 36
// Compare it with the low five bits of DeviceType only, since the top three hold the qualifier.
#define MEDIUM_CHANGER 0x08

#if defined(__i386__)
static_assert(sizeof(SCSI_REQUEST_BLOCK) == 64, "SCSI_REQUEST_BLOCK is 64 bytes on x86");
static_assert(FIELD_OFFSET(SCSI_REQUEST_BLOCK, Cdb) == 48, "Cdb offset");
#endif
static_assert(sizeof(INQUIRYDATA) == 96, "INQUIRYDATA is 96 bytes");
static_assert(FIELD_OFFSET(INQUIRYDATA, VendorId) == 8, "VendorId offset");
static_assert(FIELD_OFFSET(INQUIRYDATA, VendorSpecific) == 36, "VendorSpecific offset");
