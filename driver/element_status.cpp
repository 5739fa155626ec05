// SPDX-License-Identifier: Apache-2.0
// Element status: reading and decoding the library's inventory, and rebuilding it.
#include "cdb.h"
#include "library.h"
#include "pool_memory.h"
#include "sense_codes.h"

namespace {

// ---- the element status data ---------------------------------------------------

constexpr ULONG DATA_HEADER_LENGTH = 8;
constexpr ULONG PAGE_HEADER_LENGTH = 8;
// The status bytes of a descriptor: address, flags, sense codes, bus address, source.
constexpr ULONG DESCRIPTOR_STATUS_LENGTH = 12;
// A descriptor is reported once its first 8 bytes are there (address, flags,
// sense codes, bus address); a transfer that cuts it after them leaves the rest
// of its status bytes zero (DescriptorCutTest).
constexpr ULONG DESCRIPTOR_REPORTED_LENGTH = 8;
// The 4-byte identification header of a drive, whose last byte is the identifier length.
constexpr ULONG IDENTIFIER_HEADER_LENGTH = 4;
// The primary volume tag field is a 32-byte volume identifier, 2 reserved bytes
// and a 2-byte volume sequence number.
constexpr ULONG VOLUME_IDENTIFIER_LENGTH = 32;

// The fields of the data, by the offsets of their first bytes, and their bits.
// The simulated library writes its data by the same names (sim/element_status.cpp).
namespace data_header {
constexpr ULONG ElementsAvailable = 2;
constexpr ULONG ByteCount = 5;  // of the pages that follow
}  // namespace data_header

namespace page_header {
constexpr ULONG TypeCode = 0;
constexpr ULONG Flags = 1;
constexpr ULONG DescriptorLength = 2;
constexpr ULONG ByteCount = 5;  // of the page's descriptors
}  // namespace page_header
constexpr UCHAR PVOLTAG_BIT = 7;  // page_header::Flags
constexpr UCHAR AVOLTAG_BIT = 6;

namespace descriptor {
constexpr ULONG Address = 0;
constexpr ULONG Flags = 2;
constexpr ULONG Asc = 4;
constexpr ULONG Ascq = 5;
constexpr ULONG Bus = 6;
constexpr ULONG TargetId = 7;
constexpr ULONG Source = 9;
constexpr ULONG SourceAddress = 10;
constexpr ULONG VolumeTag = 12;
}  // namespace descriptor
constexpr UCHAR FULL_BIT = 0;  // descriptor::Flags
constexpr UCHAR EXCEPT_BIT = 2;
constexpr UCHAR ACCESS_BIT = 3;
constexpr UCHAR LU_VALID_BIT = 4;  // descriptor::Bus
constexpr UCHAR ID_VALID_BIT = 5;
constexpr UCHAR NOT_BUS_BIT = 7;
constexpr UCHAR LUN_MASK = 0x07;
constexpr UCHAR INVERT_BIT = 6;  // descriptor::Source
constexpr UCHAR SVALID_BIT = 7;

// Offsets inside the identification header and the identifier after it.
namespace identifier {
constexpr ULONG Length = 3;
constexpr ULONG Vendor = 0;
constexpr ULONG Product = 8;
constexpr ULONG Serial = 24;
}  // namespace identifier

struct FLAG_BIT {
  ULONG Byte;
  UCHAR Bit;
  ULONG Flag;
};

constexpr FLAG_BIT FlagBits[] = {
    {descriptor::Flags, FULL_BIT, ELEMENT_STATUS_FULL},
    {descriptor::Flags, EXCEPT_BIT, ELEMENT_STATUS_EXCEPT},
    {descriptor::Flags, ACCESS_BIT, ELEMENT_STATUS_ACCESS},
    {descriptor::Bus, LU_VALID_BIT, ELEMENT_STATUS_LUN_VALID},
    {descriptor::Bus, ID_VALID_BIT, ELEMENT_STATUS_ID_VALID},
    {descriptor::Bus, NOT_BUS_BIT, ELEMENT_STATUS_NOT_BUS},
    {descriptor::Source, INVERT_BIT, ELEMENT_STATUS_INVERT},
    {descriptor::Source, SVALID_BIT, ELEMENT_STATUS_SVALID},
};

struct EXCEPTION_RULE {
  SENSE_CODE Codes;
  ULONG Code;
};

// The first matching row decides; a sense code without rows is unhandled.
constexpr EXCEPTION_RULE ExceptionRules[] = {
    {AnyQualifierOf(asc_family::NoAdditionalSense), 0},
    {asc::CleaningCartridgeInstalled, ERROR_SLOT_NOT_PRESENT},
    {asc::VendorSlotNotPresent, ERROR_SLOT_NOT_PRESENT},
    {AnyQualifierOf(asc_family::IncompatibleMedium), 0},
    {asc::MagazineRemoved, ERROR_LABEL_QUESTIONABLE},
    {AnyQualifierOf(asc_family::MediumPosition), 0},
};

// The types a source address may belong to, in the order they are tried.
constexpr ELEMENT_TYPE SourceTypes[] = {ChangerTransport, ChangerSlot, ChangerIEPort, ChangerDrive};

// The part of the data a read delivered, or of one structure in it. Nothing
// past its end is ever read, and it never moves past its end, so no offset can
// overflow.
class DataCursor {
 public:
  DataCursor(const UCHAR* Data, ULONG Length) : At(Data), Left(Length) {}
  const UCHAR* Bytes() const { return At; }
  ULONG Remaining() const { return Left; }
  bool Holds(ULONG Count) const { return Count <= Left; }
  // The Count bytes at Offset, or NULL unless every one of them is there.
  const UCHAR* Field(ULONG Offset, ULONG Count) const {
    return Offset <= Left && Count <= Left - Offset ? At + Offset : NULL;
  }
  // The next Count bytes, as far as they are there.
  DataCursor Front(ULONG Count) const { return DataCursor(At, Count < Left ? Count : Left); }
  // Moves on by Count bytes; answers false, and stands at the end, when fewer remain.
  bool Skip(ULONG Count) {
    if (Count > Left) {
      At += Left;
      Left = 0;
      return false;
    }
    At += Count;
    Left -= Count;
    return true;
  }

 private:
  const UCHAR* At;
  ULONG Left;
};

struct PAGE_HEADER {
  ULONG TypeCode;
  bool VolumeTags;
  ULONG DescriptorLength;
  ULONG DescriptorCount;
  ULONG IdentifierHeader;  // where a drive's identification header starts
};

PAGE_HEADER ReadPageHeader(const UCHAR* Page) {
  PAGE_HEADER header;
  header.TypeCode = Page[page_header::TypeCode];
  header.VolumeTags = BitSet(Page[page_header::Flags], PVOLTAG_BIT);
  // The identification header follows whichever volume tags the page holds: a
  // library that ignores VOLTAG sends none, and its identifiers come right after
  // the status bytes.
  const bool alternateTags = BitSet(Page[page_header::Flags], AVOLTAG_BIT);
  header.IdentifierHeader = DESCRIPTOR_STATUS_LENGTH + (header.VolumeTags ? MAX_VOLUME_ID_SIZE : 0) +
                            (alternateTags ? MAX_VOLUME_ID_SIZE : 0);
  header.DescriptorLength = Be16(Page + page_header::DescriptorLength);
  const ULONG bytes = Be24(Page + page_header::ByteCount);
  header.DescriptorCount = header.DescriptorLength == 0 ? 0 : bytes / header.DescriptorLength;
  return header;
}

// Where decoded records go. Its capacity is counted in whole records, so no
// record is ever written past the buffer.
struct RECORD_SINK {
  PUCHAR Next;
  ULONG Room;  // records that still fit
  ULONG Size;  // 100 or 156
};

struct DECODE_CONTEXT {
  const ELEMENT_ADDRESS_MAP* Map;
  BOOLEAN VolumeTagInfo;
  ULONG RecordSize;
};

// The flag table spread over every value of the bytes it reads, at compile
// time: three lookups per descriptor instead of a chain of eight bit tests.
constexpr ULONG FlagBytes[] = {descriptor::Flags, descriptor::Bus, descriptor::Source};
constexpr ULONG FLAG_BYTE_COUNT = sizeof(FlagBytes) / sizeof(FlagBytes[0]);

struct FLAG_LOOKUP {
  ULONG Flags[FLAG_BYTE_COUNT][256];
};

constexpr FLAG_LOOKUP BuildFlagLookup() {
  FLAG_LOOKUP lookup{};
  for (ULONG i = 0; i < FLAG_BYTE_COUNT; ++i) {
    for (ULONG value = 0; value < 256; ++value) {
      for (const FLAG_BIT& bit : FlagBits) {
        if (bit.Byte != FlagBytes[i] || !BitSet(static_cast<UCHAR>(value), bit.Bit)) continue;
        lookup.Flags[i][value] |= bit.Flag;
      }
    }
  }
  return lookup;
}

constexpr FLAG_LOOKUP FlagLookup = BuildFlagLookup();

ULONG DescriptorFlags(const UCHAR* Descriptor) {
  ULONG flags = 0;
  for (ULONG i = 0; i < FLAG_BYTE_COUNT; ++i) flags |= FlagLookup.Flags[i][Descriptor[FlagBytes[i]]];
  return flags;
}

void DecodeSource(const ELEMENT_ADDRESS_MAP* Map, ULONG Source, CHANGER_ELEMENT* Element) {
  for (ELEMENT_TYPE type : SourceTypes) {
    // 32-bit sums: a range that ends past 0xFFFF does not wrap round to low addresses.
    const ULONG first = Map->FirstAddress[type];
    const ULONG end = first + static_cast<ULONG>(Map->ElementCount[type]);
    if (first <= Source && Source < end) {
      Element->ElementType = type;
      Element->ElementAddress = Source - first;
      return;
    }
  }
  Element->ElementAddress = Source;
}

bool TagUnreadable(const UCHAR* Tag) {
  // The first 14 bytes of a tag a scanner could not read are blank.
  constexpr ULONG BLANK_TAG_PREFIX = 14;
  for (ULONG i = 0; i < BLANK_TAG_PREFIX; ++i) {
    if (Tag[i] != 0) return false;
  }
  return true;
}

// The record's two status words, gathered before they are stored once.
struct STATUS_WORDS {
  ULONG Flags;
  ULONG ExceptionCode;
};

// The tag of a full element on a page that declares tags, in descriptors long
// enough for the whole tag field. It is read once its volume identifier arrived
// whole: of the reserved bytes and the sequence number after it, those that
// arrived are copied as they stand and the rest stay zero. A library that cuts
// its last descriptor inside them (tgtd sends every report 8 bytes short) still
// shows the label it sent (TagCutTest). An identifier that did not arrive whole
// is no tag, and no unreadable label either: a tag that is not there was not read.
void DecodeVolumeTag(const DataCursor& Descriptor, const PAGE_HEADER& Page, CHANGER_ELEMENT_STATUS* Record,
                     STATUS_WORDS& Words) {
  constexpr ULONG TAGGED_DESCRIPTOR_LENGTH = descriptor::VolumeTag + MAX_VOLUME_ID_SIZE;
  if (Page.DescriptorLength < TAGGED_DESCRIPTOR_LENGTH) return;
  const UCHAR* tag = Descriptor.Field(descriptor::VolumeTag, VOLUME_IDENTIFIER_LENGTH);
  if (tag == NULL) return;
  if (TagUnreadable(tag)) {
    Words.Flags |= ELEMENT_STATUS_EXCEPT;
    Words.ExceptionCode = ERROR_LABEL_UNREADABLE;
    return;
  }
  // The whole field as one fixed copy, as nearly every descriptor holds it.
  if (Descriptor.Field(descriptor::VolumeTag, MAX_VOLUME_ID_SIZE) != NULL) {
    CopyField(Record->PrimaryVolumeID, tag);
  } else {
    RtlCopyMemory(Record->PrimaryVolumeID, tag, Descriptor.Remaining() - descriptor::VolumeTag);
  }
  Words.Flags |= ELEMENT_STATUS_PVOLTAG;
}

// Header is the offset of the identification header in the descriptor. Each
// field is taken only when all of it lies inside the descriptor's bytes; the
// first that does not ends the identifier, so a serial number is never read out
// of the next descriptor or page. Answers the flag a complete identifier earns.
ULONG DecodeDriveIdentifier(const DataCursor& Descriptor, ULONG Header, CHANGER_ELEMENT_STATUS_EX* Record) {
  constexpr ULONG LONG_SERIAL = 12;
  constexpr ULONG SHORT_SERIAL = 10;
  const UCHAR* length = Descriptor.Field(Header + identifier::Length, 1);
  if (length == NULL) return 0;
  const ULONG id = Header + IDENTIFIER_HEADER_LENGTH;
  ULONG left = *length;
  if (left >= VENDOR_ID_LENGTH) {
    const UCHAR* vendor = Descriptor.Field(id + identifier::Vendor, VENDOR_ID_LENGTH);
    if (vendor == NULL) return 0;
    CopyField(Record->VendorIdentification, vendor);
    left -= VENDOR_ID_LENGTH;
  }
  if (left >= PRODUCT_ID_LENGTH) {
    const UCHAR* product = Descriptor.Field(id + identifier::Product, PRODUCT_ID_LENGTH);
    if (product == NULL) return 0;
    CopyField(Record->ProductIdentification, product);
    left -= PRODUCT_ID_LENGTH;
  }
  // The serial number stands at its fixed place whether or not the product did.
  if (left != LONG_SERIAL && left != SHORT_SERIAL) return 0;
  const UCHAR* serial = Descriptor.Field(id + identifier::Serial, left);
  if (serial == NULL) return 0;
  RtlCopyMemory(Record->SerialNumber, serial, left);
  return ELEMENT_STATUS_PRODUCT_DATA;
}

// The status bytes of a descriptor whose length or transfer ends inside them,
// zero-padded into Padded. A source address that is not wholly there is no
// source address: its SVALID bit is dropped with it (DescriptorCutTest, case At11).
const UCHAR* PaddedStatusBytes(const DataCursor& Descriptor, UCHAR (&Padded)[DESCRIPTOR_STATUS_LENGTH]) {
  RtlZeroMemory(Padded, sizeof(Padded));
  RtlCopyMemory(Padded, Descriptor.Bytes(), Descriptor.Remaining());
  Padded[descriptor::Source] &= static_cast<UCHAR>(~(1u << SVALID_BIT));
  return Padded;
}

// Descriptor holds the descriptor's bytes that arrived, at most its length and
// at least DESCRIPTOR_REPORTED_LENGTH of them; Output is zero.
void DecodeDescriptor(const DECODE_CONTEXT& Context, const PAGE_HEADER& Page, const DataCursor& Descriptor,
                      PUCHAR Output) {
  UCHAR padded[DESCRIPTOR_STATUS_LENGTH];
  const UCHAR* bytes = Descriptor.Field(0, DESCRIPTOR_STATUS_LENGTH);
  if (bytes == NULL) bytes = PaddedStatusBytes(Descriptor, padded);

  auto* record = reinterpret_cast<CHANGER_ELEMENT_STATUS*>(Output);
  const ELEMENT_TYPE type = static_cast<ELEMENT_TYPE>(Page.TypeCode);
  const UCHAR status = bytes[descriptor::Flags];
  const UCHAR bus = bytes[descriptor::Bus];

  record->Element.ElementType = type;
  // Modulo 2^32: an address below the type's first address becomes a large number.
  record->Element.ElementAddress =
      static_cast<ULONG>(Be16(bytes + descriptor::Address)) - static_cast<ULONG>(Context.Map->FirstAddress[type]);
  if (BitSet(bytes[descriptor::Source], SVALID_BIT)) {
    DecodeSource(Context.Map, Be16(bytes + descriptor::SourceAddress), &record->SrcElementAddress);
  }
  if (BitSet(bus, ID_VALID_BIT)) record->TargetId = bytes[descriptor::TargetId];
  if (BitSet(bus, LU_VALID_BIT)) record->Lun = static_cast<UCHAR>(bus & LUN_MASK);

  STATUS_WORDS words{DescriptorFlags(bytes), BitSet(status, EXCEPT_BIT) ? MapExceptionCode(bytes) : 0};
  if (BitSet(status, FULL_BIT) && Context.VolumeTagInfo && Page.VolumeTags) {
    DecodeVolumeTag(Descriptor, Page, record, words);
  }
  if (type == ChangerDrive && Context.RecordSize == sizeof(CHANGER_ELEMENT_STATUS_EX)) {
    words.Flags |= DecodeDriveIdentifier(Descriptor, Page.IdentifierHeader,
                                         reinterpret_cast<CHANGER_ELEMENT_STATUS_EX*>(Output));
  }
  record->Flags = words.Flags;
  record->ExceptionCode = words.ExceptionCode;
}

// Decodes the page's descriptors into the sink. Answers false when the walk must
// end: the data or the output room ran out.
bool DecodePage(const DECODE_CONTEXT& Context, const PAGE_HEADER& Page, DataCursor& Cursor, RECORD_SINK& Sink) {
  for (ULONG i = 0; i < Page.DescriptorCount; ++i) {
    // Descriptors beyond the output room have nowhere to go; the walk ends with them.
    if (Sink.Room == 0) return false;
    // A descriptor is its length's bytes as far as they arrived: nothing is read
    // from the next descriptor or page, or past the data.
    const DataCursor descriptor = Cursor.Front(Page.DescriptorLength);
    if (!descriptor.Holds(DESCRIPTOR_REPORTED_LENGTH)) return false;
    DecodeDescriptor(Context, Page, descriptor, Sink.Next);
    Sink.Next += Sink.Size;
    --Sink.Room;

    if (!Cursor.Skip(Page.DescriptorLength)) return false;
  }
  return true;
}

void WalkPages(const DECODE_CONTEXT Context, DataCursor Cursor, RECORD_SINK Sink) {
  // Data without a whole page header (the header-only read, a cut-off transfer)
  // reports nothing.
  if (!Cursor.Holds(DATA_HEADER_LENGTH + PAGE_HEADER_LENGTH)) return;
  LONG remaining = Be16(Cursor.Bytes() + data_header::ElementsAvailable);
  Cursor.Skip(DATA_HEADER_LENGTH);

  while (Cursor.Holds(PAGE_HEADER_LENGTH)) {
    const PAGE_HEADER page = ReadPageHeader(Cursor.Bytes());
    // A type code outside the map cannot be turned into element numbers, and
    // nothing after it can be trusted to be laid out as pages: the walk ends.
    if (!IsKnownElementType(static_cast<ELEMENT_TYPE>(page.TypeCode))) return;
    Cursor.Skip(PAGE_HEADER_LENGTH);

    if (page.DescriptorCount == 0) {
      --remaining;  // an empty page counts as one element (WalkTest, case EmptyPagesCountOneEach)
    } else {
      remaining -= static_cast<LONG>(page.DescriptorCount);
      if (!DecodePage(Context, page, Cursor, Sink)) return;
    }
    if (remaining <= 0) return;
  }
}

ULONG RecordSizeFor(ULONG NumberOfElements, ULONG OutputBufferLength) {
  // A division, not N x 156, which would overflow 32 bits for large N.
  return NumberOfElements <= OutputBufferLength / sizeof(CHANGER_ELEMENT_STATUS_EX)
             ? sizeof(CHANGER_ELEMENT_STATUS_EX)
             : sizeof(CHANGER_ELEMENT_STATUS);
}

// ---- the request --------------------------------------------------------------

struct ELEMENT_REQUEST {
  ELEMENT_TYPE Type;
  USHORT StartingAddress;
  ULONG NumberOfElements;
  BOOLEAN VolumeTagInfo;
};

// One READ ELEMENT STATUS into Buffer. A unit that refuses device identifiers is
// asked once more without them, and never again until it is next started.
// Answers the send's status and the request block's DataTransferLength after it.
PAGED_CODE NTSTATUS SendReadElementStatus(PDEVICE_OBJECT DeviceObject, PLIBRARY_DATA Library,
                                          const ELEMENT_REQUEST& Request, DataMemory& Buffer, SrbMemory& Srb,
                                          ULONG* Transferred) {
  for (;;) {
    const bool driveIds = Request.Type == ChangerDrive && Library->DriveIdSupported;
    const bool volumeTags = Request.VolumeTagInfo || driveIds;
    Buffer.Zero();
    PrepareSrb(Srb.Srb(),
               ReadElementStatusCdb(static_cast<UCHAR>(Request.Type), volumeTags, Request.StartingAddress,
                                    static_cast<USHORT>(Request.NumberOfElements), driveIds, Buffer.Size()),
               TIMEOUT_READ_ELEMENT_STATUS, Buffer.Bytes(), Buffer.Size());
    const NTSTATUS status =
        ChangerClassSendSrbSynchronous(DeviceObject, Srb.Srb(), Buffer.Bytes(), Buffer.Size(), DATA_FROM_DEVICE);
    *Transferred = Srb.Srb()->DataTransferLength;
    if (status != STATUS_INVALID_DEVICE_REQUEST || !Library->DriveIdSupported) return status;
    // Any refusal while identifiers are taken drops them, also for a slot read,
    // which then sends the same command again (SequenceTest, case SlotRefusedThrice).
    Library->DriveIdSupported = FALSE;
  }
}

// Learns the length of the whole report, header included, into *ReportLength.
PAGED_CODE NTSTATUS ProbeReportLength(PDEVICE_OBJECT DeviceObject, PLIBRARY_DATA Library,
                                      const ELEMENT_REQUEST& Request, ULONG* ReportLength) {
  DataMemory probe(DATA_HEADER_LENGTH);
  if (!probe) return STATUS_INSUFFICIENT_RESOURCES;
  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;

  ULONG transferred = 0;
  const NTSTATUS status = SendReadElementStatus(DeviceObject, Library, Request, probe, srb, &transferred);
  *ReportLength = DATA_HEADER_LENGTH;
  // A unit that refuses even the plain probe is asked for the header alone.
  if (status == STATUS_INVALID_DEVICE_REQUEST) return STATUS_SUCCESS;
  const bool shortTransfer = status == STATUS_DATA_OVERRUN && transferred <= DATA_HEADER_LENGTH;
  if (!NT_SUCCESS(status) && !shortTransfer) return status;

  // The byte count is taken only when all of it arrived; a header cut short asks
  // for no more than itself.
  if (transferred >= DATA_HEADER_LENGTH) {
    *ReportLength = Be24(probe.Bytes() + data_header::ByteCount) + DATA_HEADER_LENGTH;
  }
  return STATUS_SUCCESS;
}

PAGED_CODE NTSTATUS ReadAndDecode(PDEVICE_OBJECT DeviceObject, PIRP Irp, PLIBRARY_DATA Library,
                                  const ELEMENT_REQUEST& Request, ULONG ReportLength) {
  DataMemory report(ReportLength);
  if (!report) return STATUS_INSUFFICIENT_RESOURCES;
  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;

  ULONG transferred = 0;
  NTSTATUS status = SendReadElementStatus(DeviceObject, Library, Request, report, srb, &transferred);
  if (status == STATUS_DATA_OVERRUN && transferred <= ReportLength) {
    status = STATUS_SUCCESS;  // a short report is decoded as far as it goes
  } else if (!NT_SUCCESS(status)) {
    return status;
  }

  const ULONG arrived = transferred < ReportLength ? transferred : ReportLength;
  const ULONG outputLength = IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
  const ULONG recordSize = DecodeElementStatus(report.Bytes(), arrived, &Library->AddressMap,
                                               Request.NumberOfElements, Request.VolumeTagInfo,
                                               Irp->AssociatedIrp.SystemBuffer, outputLength);
  // The count follows the request, not the report; the room was checked for it.
  Irp->IoStatus.Information = Request.NumberOfElements * recordSize;
  return status;
}

}  // namespace

PAGED_CODE ULONG MapExceptionCode(const UCHAR* Descriptor) {
  const UCHAR asc = Descriptor[descriptor::Asc];
  const UCHAR ascq = Descriptor[descriptor::Ascq];
  const EXCEPTION_RULE* rule = FirstMatchingRow(
      ExceptionRules, [&](const EXCEPTION_RULE& row) { return SenseCodeMatches(row.Codes, asc, ascq); });
  return rule != NULL ? rule->Code : ERROR_UNHANDLED_ERROR;
}

PAGED_CODE ULONG DecodeElementStatus(const UCHAR* Data, ULONG DataLength, const ELEMENT_ADDRESS_MAP* Map,
                                     ULONG NumberOfElements, BOOLEAN VolumeTagInfo, PVOID OutputBuffer,
                                     ULONG OutputBufferLength) {
  const ULONG recordSize = RecordSizeFor(NumberOfElements, OutputBufferLength);
  RtlZeroMemory(OutputBuffer, OutputBufferLength);
  WalkPages(DECODE_CONTEXT{Map, VolumeTagInfo, recordSize}, DataCursor(Data, DataLength),
            RECORD_SINK{static_cast<PUCHAR>(OutputBuffer), OutputBufferLength / recordSize, recordSize});
  return recordSize;
}

PAGED_CODE NTSTATUS ChangerGetElementStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  ELEMENT_ADDRESS_MAP* map = &library->AddressMap;
  // Input and output share the buffer: everything is read before any record is written.
  const auto* input = static_cast<const CHANGER_READ_ELEMENT_STATUS*>(Irp->AssociatedIrp.SystemBuffer);
  const ELEMENT_TYPE type = input->ElementList.Element.ElementType;
  const ULONG firstElement = input->ElementList.Element.ElementAddress;
  const ULONG count = input->ElementList.NumberOfElements;
  const BOOLEAN volumeTagInfo = input->VolumeTagInfo;
  const ULONG outputLength = IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;

  if (!IsKnownElementType(type)) return STATUS_INVALID_PARAMETER;
  // The reported count is N records; a buffer without room for N of the smaller
  // records is refused before anything is sent, so that the count never exceeds it.
  if (count > outputLength / sizeof(CHANGER_ELEMENT_STATUS)) return STATUS_BUFFER_TOO_SMALL;

  // Whatever made the map read fail, the request fails as for want of it
  // (ElementStatusTest.FailedMapReadEndsTheRequestWithInsufficientResources).
  if (!map->Valid && !NT_SUCCESS(ReadAddressAssignment(DeviceObject))) return STATUS_INSUFFICIENT_RESOURCES;
  if (type != AllElements && ElementOutOfRange(map, ElementNumber(firstElement), type)) {
    return STATUS_ILLEGAL_ELEMENT_ADDRESS;
  }

  const ELEMENT_REQUEST request{type, ElementScsiAddress(map, type, firstElement), count, volumeTagInfo};
  ULONG reportLength = 0;
  const NTSTATUS status = ProbeReportLength(DeviceObject, library, request, &reportLength);
  if (!NT_SUCCESS(status)) return status;
  return ReadAndDecode(DeviceObject, Irp, library, request, reportLength);
}

PAGED_CODE NTSTATUS ChangerInitializeElementStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const auto* input = static_cast<const CHANGER_INITIALIZE_ELEMENT_STATUS*>(Irp->AssociatedIrp.SystemBuffer);
  const ELEMENT_TYPE type = input->ElementList.Element.ElementType;
  if (!IsKnownElementType(type)) return STATUS_INVALID_PARAMETER;

  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;

  const ELEMENT_ADDRESS_MAP* map = &GetLibraryData(DeviceObject)->AddressMap;
  const CHANGER_ELEMENT_LIST& range = input->ElementList;
  // The whole library is always scanned with bar codes; only a range may skip them.
  const CDB_BYTES cdb = type == AllElements ? InitializeElementStatusCdb()
                                            : InitializeElementStatusWithRangeCdb(
                                                  ElementScsiAddress(map, type, range.Element.ElementAddress),
                                                  static_cast<USHORT>(range.NumberOfElements),
                                                  input->BarCodeScan != FALSE);
  PrepareSrb(srb.Srb(), cdb, GetUnitTimeOut(DeviceObject));
  const NTSTATUS status = ChangerClassSendSrbSynchronous(DeviceObject, srb.Srb(), NULL, 0, DATA_FROM_DEVICE);
  if (NT_SUCCESS(status)) Irp->IoStatus.Information = sizeof(CHANGER_INITIALIZE_ELEMENT_STATUS);
  return status;
}
