// SPDX-License-Identifier: Apache-2.0
// The platform's changer records, element types, flags and codes.
#pragma once

#include "types.h"

// A fixed underlying type, so that any 32-bit value a caller or device sends is
// a valid object of the type (checking its range is the reader's job).
typedef enum _ELEMENT_TYPE : ULONG {
  AllElements = 0,
  ChangerTransport = 1,
  ChangerSlot = 2,
  ChangerIEPort = 3,
  ChangerDrive = 4,
  ChangerDoor = 5,
  ChangerKeypad = 6,
  // One above the last element type: a bound for range checks, not a type an element can have.
  ChangerMaxElement = 7,
} ELEMENT_TYPE, *PELEMENT_TYPE;

// Two 32-bit values, 8 bytes without padding. The request records below embed it, so a change here
// shifts their members and breaks the size checks at the end.
typedef struct _CHANGER_ELEMENT {
  ELEMENT_TYPE ElementType;
  ULONG ElementAddress;
} CHANGER_ELEMENT, *PCHANGER_ELEMENT;

// A run of elements, given by its first element and a count; 12 bytes.
typedef struct _CHANGER_ELEMENT_LIST {
  CHANGER_ELEMENT Element;
  ULONG NumberOfElements;
} CHANGER_ELEMENT_LIST, *PCHANGER_ELEMENT_LIST;

// Features0.
#define CHANGER_BAR_CODE_SCANNER_INSTALLED 0x00000001
#define CHANGER_INIT_ELEM_STAT_WITH_RANGE  0x00000002
#define CHANGER_CLOSE_IEPORT               0x00000004
#define CHANGER_OPEN_IEPORT                0x00000008
#define CHANGER_STATUS_NON_VOLATILE        0x00000010
#define CHANGER_EXCHANGE_MEDIA             0x00000020
#define CHANGER_CLEANER_SLOT               0x00000040
#define CHANGER_LOCK_UNLOCK                0x00000080
#define CHANGER_CARTRIDGE_MAGAZINE         0x00000100
#define CHANGER_MEDIUM_FLIP                0x00000200
#define CHANGER_POSITION_TO_ELEMENT        0x00000400
#define CHANGER_REPORT_IEPORT_STATE        0x00000800
#define CHANGER_STORAGE_DRIVE              0x00001000
#define CHANGER_STORAGE_IEPORT             0x00002000
#define CHANGER_STORAGE_SLOT               0x00004000
#define CHANGER_STORAGE_TRANSPORT          0x00008000
#define CHANGER_DRIVE_CLEANING_REQUIRED    0x00010000
#define CHANGER_PREDISMOUNT_EJECT_REQUIRED 0x00020000

// Features1: the top bit marks a Features1 flag.
#define CHANGER_CLEANER_OPS_NOT_SUPPORTED  0x80000040
// Both Features1 flags share the top bit, so a non-zero result of a bitwise AND does not tell them
// apart: 0x80000040 & 0x80000100 is 0x80000000. Compare the masked value with the whole flag.
// Without the top bit this one equals CHANGER_CARTRIDGE_MAGAZINE of Features0, so the two words
// must not be mixed up.
#define CHANGER_IEPORT_USER_CONTROL_CLOSE  0x80000100

// Move, exchange and position capability bits.
#define CHANGER_TO_TRANSPORT 0x01
#define CHANGER_TO_SLOT      0x02
#define CHANGER_TO_IEPORT    0x04
#define CHANGER_TO_DRIVE     0x08

// The members fill 60 bytes without hidden padding: 4 for Size, 24 for the twelve USHORTs, 12 for
// the next three ULONGs, 10 for the capability bytes and 10 reserved. requireChanger passes such a
// record as raw output bytes, so the layout must stay exact.
typedef struct _GET_CHANGER_PARAMETERS {
  ULONG Size;
  USHORT NumberTransportElements;
  USHORT NumberStorageElements;
  USHORT NumberCleanerSlots;
  USHORT NumberIEElements;
  USHORT NumberDataTransferElements;
  USHORT NumberOfDoors;
  USHORT FirstSlotNumber;
  USHORT FirstDriveNumber;
  USHORT FirstTransportNumber;
  USHORT FirstIEPortNumber;
  USHORT FirstCleanerSlotAddress;
  USHORT MagazineSize;
  ULONG DriveCleanTimeout;
  ULONG Features0;
  ULONG Features1;
  // In the Move and Exchange bytes the member names the source and the CHANGER_TO_ bits the
  // destinations. MoveFromSlot of 0x0A, for example, is 0x02 | 0x08: from a slot to a slot or to a
  // drive.
  UCHAR MoveFromTransport;
  UCHAR MoveFromSlot;
  UCHAR MoveFromIePort;
  UCHAR MoveFromDrive;
  UCHAR ExchangeFromTransport;
  UCHAR ExchangeFromSlot;
  UCHAR ExchangeFromIePort;
  UCHAR ExchangeFromDrive;
  UCHAR LockUnlockCapabilities;
  UCHAR PositionCapabilities;
  // Fills offsets 50 and 51, so that Reserved2 starts on a 4-byte boundary at 52.
  UCHAR Reserved1[2];
  ULONG Reserved2[2];
} GET_CHANGER_PARAMETERS, *PGET_CHANGER_PARAMETERS;

// These lengths are the full widths of the arrays, with no extra byte for a terminating null, so a
// reader must bound each text by its length.
#define VENDOR_ID_LENGTH 8
#define PRODUCT_ID_LENGTH 16
#define REVISION_LENGTH 4
#define SERIAL_NUMBER_LENGTH 32

// Made of bytes alone, so it needs no alignment and no tail padding: 8 + 16 + 4 + 32 + 1 gives the
// odd size of 61.
typedef struct _CHANGER_PRODUCT_DATA {
  UCHAR VendorId[VENDOR_ID_LENGTH];
  UCHAR ProductId[PRODUCT_ID_LENGTH];
  UCHAR Revision[REVISION_LENGTH];
  UCHAR SerialNumber[SERIAL_NUMBER_LENGTH];
  UCHAR DeviceType;
} CHANGER_PRODUCT_DATA, *PCHANGER_PRODUCT_DATA;

// CHANGER_SET_ACCESS Control values.
#define LOCK_ELEMENT   0
// The Control values are alternatives, not bits: LOCK_ELEMENT is 0, and RETRACT_IEPORT is not a
// combination of 1 and 2. Compare them for equality.
#define UNLOCK_ELEMENT 1
#define EXTEND_IEPORT  2
#define RETRACT_IEPORT 3

typedef struct _CHANGER_SET_ACCESS {
  CHANGER_ELEMENT Element;
  ULONG Control;
} CHANGER_SET_ACCESS, *PCHANGER_SET_ACCESS;

// The members end at byte 13, and alignment rounds the record up to 16; a length check with sizeof
// counts those three tail bytes too.
typedef struct _CHANGER_READ_ELEMENT_STATUS {
  CHANGER_ELEMENT_LIST ElementList;
  BOOLEAN VolumeTagInfo;
} CHANGER_READ_ELEMENT_STATUS, *PCHANGER_READ_ELEMENT_STATUS;

#define MAX_VOLUME_ID_SIZE 36
#define MAX_VOLUME_TEMPLATE_SIZE 40

// The fixed part takes 28 bytes and the two volume IDs 36 each, 100 in all. Records follow one
// another at this stride in READ_ELEMENT_ADDRESS_INFO.
typedef struct _CHANGER_ELEMENT_STATUS {
  CHANGER_ELEMENT Element;
  CHANGER_ELEMENT SrcElementAddress;
  // Tells which other members count: ELEMENT_STATUS_SVALID goes with SrcElementAddress,
  // ELEMENT_STATUS_EXCEPT with ExceptionCode, ELEMENT_STATUS_PVOLTAG and ELEMENT_STATUS_AVOLTAG
  // with the volume IDs, and the ID and LUN bits with TargetId and Lun.
  ULONG Flags;
  ULONG ExceptionCode;
  UCHAR TargetId;
  UCHAR Lun;
  USHORT Reserved;
  UCHAR PrimaryVolumeID[MAX_VOLUME_ID_SIZE];
  UCHAR AlternateVolumeID[MAX_VOLUME_ID_SIZE];
} CHANGER_ELEMENT_STATUS, *PCHANGER_ELEMENT_STATUS;

// Starts with the same 100 bytes as CHANGER_ELEMENT_STATUS and adds 56 of identification. Member
// offsets agree up to there, but an array of these steps by 156 bytes, so the two forms cannot
// share a stride.
typedef struct _CHANGER_ELEMENT_STATUS_EX {
  CHANGER_ELEMENT Element;
  CHANGER_ELEMENT SrcElementAddress;
  ULONG Flags;
  ULONG ExceptionCode;
  UCHAR TargetId;
  UCHAR Lun;
  USHORT Reserved;
  UCHAR PrimaryVolumeID[MAX_VOLUME_ID_SIZE];
  UCHAR AlternateVolumeID[MAX_VOLUME_ID_SIZE];
  UCHAR VendorIdentification[VENDOR_ID_LENGTH];
  UCHAR ProductIdentification[PRODUCT_ID_LENGTH];
  UCHAR SerialNumber[SERIAL_NUMBER_LENGTH];
} CHANGER_ELEMENT_STATUS_EX, *PCHANGER_ELEMENT_STATUS_EX;

// Element status Flags.
#define ELEMENT_STATUS_FULL         0x00000001
#define ELEMENT_STATUS_IMPEXP       0x00000002
#define ELEMENT_STATUS_EXCEPT       0x00000004
#define ELEMENT_STATUS_ACCESS       0x00000008
#define ELEMENT_STATUS_EXENAB       0x00000010
#define ELEMENT_STATUS_INENAB       0x00000020
#define ELEMENT_STATUS_PRODUCT_DATA 0x00000040
#define ELEMENT_STATUS_LUN_VALID    0x00001000
#define ELEMENT_STATUS_ID_VALID     0x00002000
#define ELEMENT_STATUS_NOT_BUS      0x00008000
#define ELEMENT_STATUS_INVERT       0x00400000
#define ELEMENT_STATUS_SVALID       0x00800000
#define ELEMENT_STATUS_PVOLTAG      0x10000000
#define ELEMENT_STATUS_AVOLTAG      0x20000000

// Element status ExceptionCode values.
#define ERROR_LABEL_UNREADABLE   0x00000001
#define ERROR_LABEL_QUESTIONABLE 0x00000002
#define ERROR_SLOT_NOT_PRESENT   0x00000004
#define ERROR_DRIVE_NOT_INSTALLED 0x00000008
#define ERROR_TRAY_MALFUNCTION   0x00000010
// Shares bit 0x10 with ERROR_TRAY_MALFUNCTION, so a mask test would take one for the other;
// ERROR_UNHANDLED_ERROR has every bit set and would match any mask.
#define ERROR_INIT_STATUS_NEEDED 0x00000011
#define ERROR_UNHANDLED_ERROR    0xFFFFFFFF

typedef struct _CHANGER_INITIALIZE_ELEMENT_STATUS {
  CHANGER_ELEMENT_LIST ElementList;
  BOOLEAN BarCodeScan;
} CHANGER_INITIALIZE_ELEMENT_STATUS, *PCHANGER_INITIALIZE_ELEMENT_STATUS;

typedef struct _CHANGER_SET_POSITION {
  CHANGER_ELEMENT Transport;
  CHANGER_ELEMENT Destination;
  BOOLEAN Flip;
} CHANGER_SET_POSITION, *PCHANGER_SET_POSITION;

// The medium at Source goes to Destination1, and the one that was there goes to Destination2. Four
// elements and two flags take 34 bytes, padded to 36.
typedef struct _CHANGER_EXCHANGE_MEDIUM {
  CHANGER_ELEMENT Transport;
  CHANGER_ELEMENT Source;
  CHANGER_ELEMENT Destination1;
  CHANGER_ELEMENT Destination2;
  BOOLEAN Flip1;
  BOOLEAN Flip2;
} CHANGER_EXCHANGE_MEDIUM, *PCHANGER_EXCHANGE_MEDIUM;

typedef struct _CHANGER_MOVE_MEDIUM {
  CHANGER_ELEMENT Transport;
  CHANGER_ELEMENT Source;
  CHANGER_ELEMENT Destination;
  BOOLEAN Flip;
} CHANGER_MOVE_MEDIUM, *PCHANGER_MOVE_MEDIUM;

// CHANGER_SEND_VOLUME_TAG_INFORMATION ActionCode values.
#define SEARCH_ALL         0x0
#define SEARCH_PRIMARY     0x1
#define SEARCH_ALTERNATE   0x2
// The NO_SEQ searches are the first three codes with 0x4 added: 0x1 becomes 0x5. Codes from 0x8 up
// change tags instead of searching for them.
#define SEARCH_ALL_NO_SEQ  0x4
#define SEARCH_PRI_NO_SEQ  0x5
#define SEARCH_ALT_NO_SEQ  0x6
#define ASSERT_PRIMARY     0x8
#define ASSERT_ALTERNATE   0x9
#define REPLACE_PRIMARY    0xA
#define REPLACE_ALTERNATE  0xB
#define UNDEFINE_PRIMARY   0xC
#define UNDEFINE_ALTERNATE 0xD

typedef struct _CHANGER_SEND_VOLUME_TAG_INFORMATION {
  CHANGER_ELEMENT StartingElement;
  ULONG ActionCode;
  UCHAR VolumeIDTemplate[MAX_VOLUME_TEMPLATE_SIZE];
} CHANGER_SEND_VOLUME_TAG_INFORMATION, *PCHANGER_SEND_VOLUME_TAG_INFORMATION;

// The elements a volume tag query found: NumberOfElements records, of which
// the declaration shows the first.
typedef struct _READ_ELEMENT_ADDRESS_INFO {
  ULONG NumberOfElements;
  // sizeof covers one record only. A buffer for n records needs 4 + n * 100 bytes, so 304 for
  // three, where sizeof gives 104.
  CHANGER_ELEMENT_STATUS ElementStatus[1];
} READ_ELEMENT_ADDRESS_INFO, *PREAD_ELEMENT_ADDRESS_INFO;

typedef ULONG CHANGER_DEVICE_PROBLEM_TYPE;
#define DeviceProblemNone      0
#define DeviceProblemHardware  1

typedef struct _WMI_CHANGER_PROBLEM_DEVICE_ERROR {
  CHANGER_DEVICE_PROBLEM_TYPE ChangerProblemType;
} WMI_CHANGER_PROBLEM_DEVICE_ERROR, *PWMI_CHANGER_PROBLEM_DEVICE_ERROR;

// These records hold no pointers, so the sizes are checked on 32-bit and 64-bit builds alike.
static_assert(sizeof(CHANGER_ELEMENT_STATUS) == 100, "CHANGER_ELEMENT_STATUS is 100 bytes");
static_assert(sizeof(CHANGER_ELEMENT_STATUS_EX) == 156, "CHANGER_ELEMENT_STATUS_EX is 156 bytes");
static_assert(sizeof(GET_CHANGER_PARAMETERS) == 60, "GET_CHANGER_PARAMETERS is 60 bytes");
static_assert(sizeof(CHANGER_PRODUCT_DATA) == 61, "CHANGER_PRODUCT_DATA is 61 bytes");
static_assert(sizeof(CHANGER_SET_ACCESS) == 12, "CHANGER_SET_ACCESS is 12 bytes");
static_assert(sizeof(CHANGER_READ_ELEMENT_STATUS) == 16, "CHANGER_READ_ELEMENT_STATUS is 16 bytes");
static_assert(sizeof(CHANGER_INITIALIZE_ELEMENT_STATUS) == 16, "CHANGER_INITIALIZE_ELEMENT_STATUS is 16 bytes");
static_assert(sizeof(CHANGER_SET_POSITION) == 20, "CHANGER_SET_POSITION is 20 bytes");
static_assert(sizeof(CHANGER_MOVE_MEDIUM) == 28, "CHANGER_MOVE_MEDIUM is 28 bytes");
static_assert(sizeof(CHANGER_EXCHANGE_MEDIUM) == 36, "CHANGER_EXCHANGE_MEDIUM is 36 bytes");
static_assert(sizeof(CHANGER_SEND_VOLUME_TAG_INFORMATION) == 52, "CHANGER_SEND_VOLUME_TAG_INFORMATION is 52 bytes");
static_assert(sizeof(READ_ELEMENT_ADDRESS_INFO) == 104, "READ_ELEMENT_ADDRESS_INFO is 104 bytes");
