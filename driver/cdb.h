// SPDX-License-Identifier: Apache-2.0
// One builder per SCSI command the driver sends, and the request block setup
// they share.
#pragma once

#include "bytes.h"
#include "platform/kernel.h"
#include "platform/srb.h"

namespace scsi_op {
// The top three bits of an opcode fix the command's length, and each builder's Length has to
// agree: 0x1A takes 6 bytes, 0x2B takes 10, 0xA5 takes 12.
constexpr UCHAR TestUnitReady = 0x00;
constexpr UCHAR Inquiry = 0x12;
constexpr UCHAR ModeSense6 = 0x1A;
constexpr UCHAR OpenCloseImportExport = 0x1B;
constexpr UCHAR SendDiagnostic = 0x1D;
constexpr UCHAR PreventAllowMediumRemoval = 0x1E;
constexpr UCHAR InitializeElementStatus = 0x07;
constexpr UCHAR PositionToElement = 0x2B;
constexpr UCHAR InitializeElementStatusWithRange = 0x37;
constexpr UCHAR MoveMedium = 0xA5;
constexpr UCHAR ExchangeMedium = 0xA6;
constexpr UCHAR ReadElementStatus = 0xB8;
}  // namespace scsi_op

namespace mode_page {
// Page codes are six bits wide; ModeSense6Cdb masks off anything above them.
constexpr UCHAR ElementAddressAssignment = 0x1D;
constexpr UCHAR TransportGeometry = 0x1E;
constexpr UCHAR DeviceCapabilities = 0x1F;
}  // namespace mode_page

// Answer lengths of the mode pages as the driver requests them, header included.
constexpr ULONG ELEMENT_ADDRESS_PAGE_LENGTH = 24;
constexpr ULONG TRANSPORT_GEOMETRY_PAGE_LENGTH = 8;
constexpr ULONG DEVICE_CAPABILITIES_PAGE_LENGTH = 20;

// Has to stay within 255, because InquiryCdb carries the allocation length in a single byte.
constexpr ULONG INQUIRY_LENGTH = 96;
constexpr UCHAR VPD_SERIAL_NUMBER = 0x80;
constexpr ULONG SERIAL_NUMBER_PAGE_LENGTH = 36;

// A command ready to be copied into a request block. The builders initialize only the opcode and
// Length, so every byte they do not set is zero. PrepareSrb copies Length bytes, not all 16.
struct CDB_BYTES {
  UCHAR Bytes[16];
  UCHAR Length;
};

constexpr CDB_BYTES TestUnitReadyCdb() { return CDB_BYTES{{scsi_op::TestUnitReady}, 6}; }

// What an INQUIRY asks for: the standard data, whose page code is 0, or the
// vital product data page its page code names (the EVPD bit).
enum INQUIRY_DATA : UCHAR { STANDARD_INQUIRY_DATA = 0x00, VITAL_PRODUCT_DATA = 0x01 };
constexpr UCHAR STANDARD_DATA_PAGE = 0x00;

constexpr CDB_BYTES InquiryCdb(INQUIRY_DATA Data, UCHAR PageCode, UCHAR AllocationLength) {
  CDB_BYTES cdb{{scsi_op::Inquiry}, 6};
  cdb.Bytes[1] = Data;
  cdb.Bytes[2] = PageCode;
  cdb.Bytes[4] = AllocationLength;
  return cdb;
}

// Current values, without block descriptors.
constexpr CDB_BYTES ModeSense6Cdb(UCHAR PageCode, UCHAR AllocationLength) {
  CDB_BYTES cdb{{scsi_op::ModeSense6}, 6};
  cdb.Bytes[1] = 0x08;  // DBD
  // The two bits above the page code select which values are returned. Masking keeps them 0, which
  // asks for the current ones.
  cdb.Bytes[2] = static_cast<UCHAR>(PageCode & 0x3F);
  cdb.Bytes[4] = AllocationLength;
  return cdb;
}

constexpr CDB_BYTES ReadElementStatusCdb(UCHAR ElementTypeCode, bool VolumeTag, USHORT StartingAddress,
                                         USHORT NumberOfElements, bool DeviceId, ULONG AllocationLength) {
  CDB_BYTES cdb{{scsi_op::ReadElementStatus}, 12};
  // The type code shares its byte with the volume tag bit: type 4 with tags gives 0x14, without
  // them 0x04.
  cdb.Bytes[1] = static_cast<UCHAR>((ElementTypeCode & 0x0F) | (VolumeTag ? 0x10 : 0x00));
  PutBe16(cdb.Bytes + 2, StartingAddress);
  PutBe16(cdb.Bytes + 4, NumberOfElements);
  cdb.Bytes[6] = DeviceId ? 0x01 : 0x00;
  // The length field has three bytes, high byte first: 0x012345 is sent as 01 23 45.
  PutBe24(cdb.Bytes + 7, AllocationLength & 0xFFFFFF);
  return cdb;
}

// Has no address or count, so it always covers the whole library.
constexpr CDB_BYTES InitializeElementStatusCdb() { return CDB_BYTES{{scsi_op::InitializeElementStatus}, 6}; }

constexpr CDB_BYTES InitializeElementStatusWithRangeCdb(USHORT StartingAddress, USHORT NumberOfElements,
                                                        bool ScanBarCodes) {
  CDB_BYTES cdb{{scsi_op::InitializeElementStatusWithRange}, 10};
  // Without this bit the library would disregard the address and count below and check every
  // element.
  cdb.Bytes[1] = 0x01;  // RANGE
  PutBe16(cdb.Bytes + 2, StartingAddress);
  // The count starts at byte 6, not right after the address; bytes 4 and 5 stay zero.
  PutBe16(cdb.Bytes + 6, NumberOfElements);
  // The bit is inverted: it is set to skip the bar codes, so a wanted scan leaves it clear.
  cdb.Bytes[9] = ScanBarCodes ? 0x00 : 0x80;  // no-bar-code bit
  return cdb;
}

// Takes the library's own element addresses, not numbers counted from zero within a type; callers
// convert first. Byte 10 stays zero, so the medium is not turned over.
constexpr CDB_BYTES MoveMediumCdb(USHORT Transport, USHORT Source, USHORT Destination) {
  CDB_BYTES cdb{{scsi_op::MoveMedium}, 12};
  PutBe16(cdb.Bytes + 2, Transport);
  PutBe16(cdb.Bytes + 4, Source);
  PutBe16(cdb.Bytes + 6, Destination);
  return cdb;
}

// The medium at Source goes to Destination1, and the one that was there goes to Destination2.
// Source and Destination2 may be the same element, which makes it a swap.
constexpr CDB_BYTES ExchangeMediumCdb(USHORT Transport, USHORT Source, USHORT Destination1,
                                      USHORT Destination2, bool Invert1, bool Invert2) {
  CDB_BYTES cdb{{scsi_op::ExchangeMedium}, 12};
  PutBe16(cdb.Bytes + 2, Transport);
  PutBe16(cdb.Bytes + 4, Source);
  PutBe16(cdb.Bytes + 6, Destination1);
  PutBe16(cdb.Bytes + 8, Destination2);
  cdb.Bytes[10] = static_cast<UCHAR>((Invert1 ? 0x01 : 0x00) | (Invert2 ? 0x02 : 0x00));
  return cdb;
}

// Moves the transport in front of an element without moving any medium.
constexpr CDB_BYTES PositionToElementCdb(USHORT Transport, USHORT Destination) {
  CDB_BYTES cdb{{scsi_op::PositionToElement}, 10};
  PutBe16(cdb.Bytes + 2, Transport);
  PutBe16(cdb.Bytes + 4, Destination);
  return cdb;
}

constexpr CDB_BYTES PreventAllowMediumRemovalCdb(bool Prevent) {
  CDB_BYTES cdb{{scsi_op::PreventAllowMediumRemoval}, 6};
  cdb.Bytes[4] = Prevent ? 0x01 : 0x00;
  return cdb;
}

// OPEN/CLOSE IMPORT/EXPORT ELEMENT's action code.
namespace ie_action {
constexpr UCHAR Open = 0x00;
constexpr UCHAR Close = 0x01;
}  // namespace ie_action

// ActionCode is one of the ie_action values and is sent unchanged.
constexpr CDB_BYTES OpenCloseImportExportCdb(USHORT ElementAddress, UCHAR ActionCode) {
  CDB_BYTES cdb{{scsi_op::OpenCloseImportExport}, 6};
  PutBe16(cdb.Bytes + 2, ElementAddress);
  cdb.Bytes[4] = ActionCode;
  return cdb;
}

// The library's default self-test.
constexpr CDB_BYTES SendDiagnosticSelfTestCdb() {
  CDB_BYTES cdb{{scsi_op::SendDiagnostic}, 6};
  cdb.Bytes[1] = 0x04;  // SELFTEST
  return cdb;
}

// The last argument of ChangerClassSendSrbSynchronous, WriteToDevice: whether
// the command's data goes to the device. The driver's commands read their data
// or have none, and go as reads, all but POSITION TO ELEMENT
// (ChangerSetPosition says why).
enum DATA_DIRECTION : BOOLEAN { DATA_FROM_DEVICE = FALSE, DATA_TO_DEVICE = TRUE };

// Clears the request block and sets it up for one command. Buffer may be NULL
// for a command without data, or for a send that places the buffer itself.
inline void PrepareSrb(PSCSI_REQUEST_BLOCK Srb, const CDB_BYTES& Cdb, ULONG TimeOutSeconds,
                       PVOID Buffer = NULL, ULONG BufferLength = 0) {
  // Clearing comes first so that a block used again, as when an element status read is repeated
  // without device identifiers, keeps nothing from the previous send.
  RtlZeroMemory(Srb, sizeof(*Srb));
  Srb->CdbLength = Cdb.Length;
  RtlCopyMemory(Srb->Cdb, Cdb.Bytes, Cdb.Length);
  Srb->TimeOutValue = TimeOutSeconds;
  Srb->DataBuffer = Buffer;
  // Has to be set anew before each send: element status reads take the transferred byte count from
  // this same field afterwards.
  Srb->DataTransferLength = BufferLength;
}
