// SPDX-License-Identifier: Apache-2.0
// The unit model: the element address map and what a unit tells about itself
// when it starts.
#include "cdb.h"
#include "library.h"
#include "pool_memory.h"

namespace {

// The types the element address assignment page gives a range for.
constexpr ELEMENT_TYPE MappedTypes[] = {ChangerTransport, ChangerSlot, ChangerIEPort, ChangerDrive};

// The standard INQUIRY data: byte 4 counts the bytes after the first 5.
constexpr ULONG INQUIRY_ADDITIONAL_LENGTH_OFFSET = 4;
// Added to the count in byte 4 to get the length of the whole answer: a count of 31 means 36
// bytes.
constexpr ULONG INQUIRY_HEADER_LENGTH = 5;
// The unit serial number page: byte 3 counts the serial number's bytes, from byte 4 on.
constexpr ULONG SERIAL_PAGE_LENGTH_OFFSET = 3;
constexpr ULONG SERIAL_NUMBER_OFFSET = 4;

// An overrun counts as success because an answer of another length than asked for ends with that
// status too; DataTransferLength then holds the reported count. SRB_STATUS strips the flag bits
// first, so a block that also carries valid sense data still compares equal.
bool SrbSucceeded(const SCSI_REQUEST_BLOCK& Srb) {
  const UCHAR status = SRB_STATUS(Srb.SrbStatus);
  return status == SRB_STATUS_SUCCESS || status == SRB_STATUS_DATA_OVERRUN;
}

ULONG Smaller(ULONG a, ULONG b) { return a < b ? a : b; }

// Returns no status: when the command fails, the library data stays as it was and
// ChangerInitialize goes on. Buffer must hold INQUIRY_LENGTH bytes, zeroed by the caller.
PAGED_CODE void ReadInquiryData(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb, PLIBRARY_DATA Library,
                                PUCHAR Buffer) {
  PrepareSrb(Srb, InquiryCdb(STANDARD_INQUIRY_DATA, STANDARD_DATA_PAGE, static_cast<UCHAR>(INQUIRY_LENGTH)),
             TIMEOUT_INQUIRY);
  ChangerClassSendSrbSynchronous(DeviceObject, Srb, Buffer, INQUIRY_LENGTH, DATA_FROM_DEVICE);
  if (!SrbSucceeded(*Srb)) return;

  // The reported count may exceed the buffer, so it is capped before it limits the copy. The
  // answer's own length caps it again: with 31 in byte 4 and 20 bytes delivered, 31 + 5 = 36 and
  // 20 are kept.
  const ULONG delivered = Smaller(Srb->DataTransferLength, INQUIRY_LENGTH);
  const ULONG kept = Smaller(Buffer[INQUIRY_ADDITIONAL_LENGTH_OFFSET] + INQUIRY_HEADER_LENGTH, delivered);
  RtlCopyMemory(&Library->InquiryData, Buffer, kept);

  const PUCHAR productId = Buffer + FIELD_OFFSET(INQUIRYDATA, ProductId);
  // RtlCompareMemory returns how many leading bytes agree, so only a result of the full length is
  // a match. Bytes the device did not deliver compare as the caller's zeros.
  if (RtlCompareMemory(productId, MODEL_IDENTIFICATION, MODEL_IDENTIFICATION_LENGTH) ==
      MODEL_IDENTIFICATION_LENGTH) {
    Library->ModelType = MODEL_RECOGNISED;
  }
}

PAGED_CODE void ReadSerialNumber(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb, PLIBRARY_DATA Library,
                                 PUCHAR Buffer) {
  PrepareSrb(Srb, InquiryCdb(VITAL_PRODUCT_DATA, VPD_SERIAL_NUMBER, static_cast<UCHAR>(SERIAL_NUMBER_PAGE_LENGTH)),
             TIMEOUT_INQUIRY);
  ChangerClassSendSrbSynchronous(DeviceObject, Srb, Buffer, SERIAL_NUMBER_PAGE_LENGTH, DATA_FROM_DEVICE);
  if (!SrbSucceeded(*Srb)) return;

  // The page length may claim more than the 36-byte answer holds; at most 32 bytes fit.
  const ULONG length = Smaller(Buffer[SERIAL_PAGE_LENGTH_OFFSET], SERIAL_NUMBER_SIZE);
  // No terminator is added: a 32-byte number fills the field. A claimed length of 200 is cut to
  // 32, and the copy then ends at byte 4 + 32 = 36 of the answer.
  RtlCopyMemory(Library->SerialNumber, Buffer + SERIAL_NUMBER_OFFSET, length);
}

}  // namespace

// ElementNumber counts from zero within its type: with 10 slots, 0 to 9 pass and 10 does not, and
// a count of 0 refuses every number. The type is checked first because it indexes both arrays.
PAGED_CODE BOOLEAN ElementOutOfRange(const ELEMENT_ADDRESS_MAP* Map, USHORT ElementNumber, ELEMENT_TYPE ElementType) {
  if (!IsKnownElementType(ElementType)) return TRUE;
  if (ElementNumber >= Map->ElementCount[ElementType]) return TRUE;
  return Map->FirstAddress[ElementType] == ADDRESS_UNKNOWN ? TRUE : FALSE;
}

// FirstAddress[AllElements] must hold ADDRESS_UNKNOWN on entry, as ReadAddressAssignment leaves
// it. The search below only ever lowers it, so a smaller value from an earlier fill would survive.
PAGED_CODE void FillAddressMap(ELEMENT_ADDRESS_MAP* Map, const UCHAR* Answer) {
  for (ELEMENT_TYPE type : MappedTypes) {
    Map->FirstAddress[type] = Be16(Answer + AddressAssignmentFirstOffset(type));
    Map->ElementCount[type] = Be16(Answer + AddressAssignmentCountOffset(type));
  }
  // The page has no range for these two types; the zero count makes ElementOutOfRange refuse every
  // door and keypad number.
  Map->FirstAddress[ChangerDoor] = Map->ElementCount[ChangerDoor] = 0;
  Map->FirstAddress[ChangerKeypad] = Map->ElementCount[ChangerKeypad] = 0;
  Map->Valid = TRUE;

  // The drives' first address takes no part in the lowest address of the library.
  constexpr ELEMENT_TYPE lowestCandidates[] = {ChangerTransport, ChangerSlot, ChangerIEPort};
  for (ELEMENT_TYPE type : lowestCandidates) {
    if (Map->FirstAddress[type] < Map->FirstAddress[AllElements]) {
      Map->FirstAddress[AllElements] = Map->FirstAddress[type];
    }
  }
}

PAGED_CODE NTSTATUS ReadAddressAssignment(PDEVICE_OBJECT DeviceObject) {
  PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  ELEMENT_ADDRESS_MAP* map = &library->AddressMap;

  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;
  // Done before the command is sent, so that a failed one leaves every type without an address
  // instead of with those of an earlier read. It also sets the start value for the minimum in
  // FillAddressMap.
  for (USHORT& first : map->FirstAddress) first = ADDRESS_UNKNOWN;
  srb.Zero();

  DataMemory answer(ELEMENT_ADDRESS_PAGE_LENGTH);
  if (!answer) return STATUS_INSUFFICIENT_RESOURCES;
  answer.Zero();

  PrepareSrb(srb.Srb(),
             ModeSense6Cdb(mode_page::ElementAddressAssignment, static_cast<UCHAR>(ELEMENT_ADDRESS_PAGE_LENGTH)),
             TIMEOUT_MODE_SENSE, answer.Bytes(), answer.Size());
  const NTSTATUS status =
      ChangerClassSendSrbSynchronous(DeviceObject, srb.Srb(), answer.Bytes(), answer.Size(), DATA_FROM_DEVICE);
  if (NT_SUCCESS(status)) FillAddressMap(map, answer.Bytes());
  return status;
}

// A failed command does not fail the start: the address map is marked invalid, or the
// identification is left unset. Only a missing buffer for one of the INQUIRY commands does, while
// a pool failure inside ReadAddressAssignment merely clears Valid.
PAGED_CODE NTSTATUS ChangerInitialize(PDEVICE_OBJECT DeviceObject) {
  PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  library->Size = sizeof(LIBRARY_DATA);

  if (!NT_SUCCESS(ReadAddressAssignment(DeviceObject))) library->AddressMap.Valid = FALSE;

  // One request block serves both INQUIRY commands; it lives in this frame.
  SCSI_REQUEST_BLOCK srb;
  {
    DataMemory inquiry(INQUIRY_LENGTH);
    if (!inquiry) return STATUS_INSUFFICIENT_RESOURCES;
    inquiry.Zero();
    ReadInquiryData(DeviceObject, &srb, library, inquiry.Bytes());
  }
  {
    DataMemory serial(SERIAL_NUMBER_PAGE_LENGTH);
    if (!serial) return STATUS_INSUFFICIENT_RESOURCES;
    serial.Zero();
    ReadSerialNumber(DeviceObject, &srb, library, serial.Bytes());
  }

  library->DriveIdSupported = TRUE;
  return STATUS_SUCCESS;
}

// Sends no command: the answer is what ChangerInitialize stored when the unit started. The system
// buffer must have room for a whole CHANGER_PRODUCT_DATA.
PAGED_CODE NTSTATUS ChangerGetProductData(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  const INQUIRYDATA& inquiry = library->InquiryData;
  auto* product = static_cast<PCHANGER_PRODUCT_DATA>(Irp->AssociatedIrp.SystemBuffer);

  // Zeroed first so that no earlier content of the system buffer goes back to the caller in bytes
  // the copies below leave alone.
  RtlZeroMemory(product, sizeof(*product));
  RtlCopyMemory(product->VendorId, inquiry.VendorId, sizeof(product->VendorId));
  RtlCopyMemory(product->ProductId, inquiry.ProductId, sizeof(product->ProductId));
  RtlCopyMemory(product->Revision, inquiry.ProductRevisionLevel, sizeof(product->Revision));
  RtlCopyMemory(product->SerialNumber, library->SerialNumber, sizeof(product->SerialNumber));
  product->DeviceType = MEDIUM_CHANGER;

  // The count of bytes that are handed back to the requester; left at zero, the record would not
  // reach it.
  Irp->IoStatus.Information = sizeof(CHANGER_PRODUCT_DATA);
  return STATUS_SUCCESS;
}
