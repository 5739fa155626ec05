// Capability reporting: the changer parameters record.
#include "cdb.h"
#include "library.h"
#include "pool.h"

namespace {

// Element counts in the MODE SENSE(6) answer of the element address assignment page.
struct COUNT_FIELD {
  ULONG Offset;
  USHORT GET_CHANGER_PARAMETERS::*Field;
};

constexpr COUNT_FIELD CountFields[] = {
    {8, &GET_CHANGER_PARAMETERS::NumberTransportElements},
    {12, &GET_CHANGER_PARAMETERS::NumberStorageElements},
    {16, &GET_CHANGER_PARAMETERS::NumberIEElements},
    {20, &GET_CHANGER_PARAMETERS::NumberDataTransferElements},
};

// Transport geometry page: byte 6 bit 0 says the first transport can rotate a medium.
constexpr ULONG ROTATE_OFFSET = 6;
constexpr unsigned ROTATE_BIT = 0;

// Device capabilities page, byte 6: where a medium may be stored, one bit per element type.
constexpr ULONG STORAGE_OFFSET = 6;

struct FLAG_BIT {
  unsigned Bit;
  ULONG Flag;
};

constexpr FLAG_BIT StorageFlags[] = {
    {0, CHANGER_STORAGE_TRANSPORT},
    {1, CHANGER_STORAGE_SLOT},
    {2, CHANGER_STORAGE_IEPORT},
    {3, CHANGER_STORAGE_DRIVE},
};

// Device capabilities page: the valid moves and exchanges from each element type.
// Their low four bits name the other end in the order of the CHANGER_TO_* bits.
struct CAPABILITY_FIELD {
  ULONG Offset;
  UCHAR GET_CHANGER_PARAMETERS::*Field;
};

constexpr CAPABILITY_FIELD CapabilityFields[] = {
    {8, &GET_CHANGER_PARAMETERS::MoveFromTransport},
    {9, &GET_CHANGER_PARAMETERS::MoveFromSlot},
    {10, &GET_CHANGER_PARAMETERS::MoveFromIePort},
    {11, &GET_CHANGER_PARAMETERS::MoveFromDrive},
    {16, &GET_CHANGER_PARAMETERS::ExchangeFromTransport},
    {17, &GET_CHANGER_PARAMETERS::ExchangeFromSlot},
    {18, &GET_CHANGER_PARAMETERS::ExchangeFromIePort},
    {19, &GET_CHANGER_PARAMETERS::ExchangeFromDrive},
};
constexpr UCHAR CAPABILITY_MASK = CHANGER_TO_TRANSPORT | CHANGER_TO_SLOT | CHANGER_TO_IEPORT | CHANGER_TO_DRIVE;

constexpr ULONG FEATURES0_ALWAYS = CHANGER_STATUS_NON_VOLATILE | CHANGER_POSITION_TO_ELEMENT |
                                   CHANGER_DRIVE_CLEANING_REQUIRED | CHANGER_PREDISMOUNT_EJECT_REQUIRED;
constexpr ULONG FEATURES0_WITH_IEPORT = CHANGER_OPEN_IEPORT | CHANGER_REPORT_IEPORT_STATE;
constexpr ULONG FEATURES1_ALWAYS = CHANGER_CLEANER_OPS_NOT_SUPPORTED;
constexpr ULONG FEATURES1_WITH_IEPORT = CHANGER_CLEANER_OPS_NOT_SUPPORTED | CHANGER_IEPORT_USER_CONTROL_CLOSE;
constexpr UCHAR POSITION_ALWAYS = CHANGER_TO_SLOT | CHANGER_TO_DRIVE;

// The last vendor-specific byte of the INQUIRY data; bit 0 marks a bar code scanner.
constexpr ULONG BAR_CODE_INQUIRY_OFFSET = 55;

constexpr ULONG DRIVE_CLEAN_TIMEOUT = 300;  // seconds

// Asks for one mode page into a zero-filled buffer, so that what the library
// leaves out reads as 0.
PAGED_CODE NTSTATUS SenseModePage(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb, UCHAR PageCode,
                                  DataMemory& Page) {
  Page.Zero();
  PrepareSrb(Srb, ModeSense6Cdb(PageCode, static_cast<UCHAR>(Page.Size())), TIMEOUT_MODE_SENSE, Page.Bytes(),
             Page.Size());
  return ChangerClassSendSrbSynchronous(DeviceObject, Srb, Page.Bytes(), Page.Size(), FALSE);
}

// Element counts and fixed values, and the map refreshed when it went stale.
// Valid is tested after the command, so a change of mode parameters reported
// during it is caught in the same call.
PAGED_CODE NTSTATUS ReportElementCounts(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb,
                                        PGET_CHANGER_PARAMETERS Parameters) {
  DataMemory page(ELEMENT_ADDRESS_PAGE_LENGTH);
  if (!page) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS status = SenseModePage(DeviceObject, Srb, mode_page::ElementAddressAssignment, page);
  if (!NT_SUCCESS(status)) return status;

  RtlZeroMemory(Parameters, sizeof(*Parameters));
  Parameters->Size = sizeof(GET_CHANGER_PARAMETERS);
  for (const COUNT_FIELD& count : CountFields) Parameters->*count.Field = Be16(page.Bytes() + count.Offset);
  Parameters->FirstSlotNumber = 1;
  Parameters->FirstDriveNumber = 1;
  Parameters->FirstTransportNumber = 0;
  Parameters->FirstIEPortNumber = 1;
  Parameters->DriveCleanTimeout = DRIVE_CLEAN_TIMEOUT;

  ELEMENT_ADDRESS_MAP* map = &GetLibraryData(DeviceObject)->AddressMap;
  if (!map->Valid) FillAddressMap(map, page.Bytes());
  return STATUS_SUCCESS;
}

// The features that follow from the unit's identity, its import/export
// elements and the transport geometry.
PAGED_CODE NTSTATUS ReportTransportFeatures(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb,
                                            PGET_CHANGER_PARAMETERS Parameters) {
  DataMemory page(TRANSPORT_GEOMETRY_PAGE_LENGTH);
  if (!page) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS status = SenseModePage(DeviceObject, Srb, mode_page::TransportGeometry, page);
  if (!NT_SUCCESS(status)) return status;

  const PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  const PUCHAR inquiry = reinterpret_cast<PUCHAR>(&library->InquiryData);
  const bool hasIePort = Parameters->NumberIEElements != 0;

  ULONG features = FEATURES0_ALWAYS;
  if (BitSet(page.Bytes()[ROTATE_OFFSET], ROTATE_BIT)) features |= CHANGER_MEDIUM_FLIP;
  if (BitSet(inquiry[BAR_CODE_INQUIRY_OFFSET], 0)) features |= CHANGER_BAR_CODE_SCANNER_INSTALLED;
  if (library->ModelType == MODEL_RECOGNISED) features |= CHANGER_EXCHANGE_MEDIA;
  if (hasIePort) features |= FEATURES0_WITH_IEPORT;

  Parameters->Features0 = features;
  Parameters->Features1 = hasIePort ? FEATURES1_WITH_IEPORT : FEATURES1_ALWAYS;
  Parameters->LockUnlockCapabilities = 0;
  Parameters->PositionCapabilities = static_cast<UCHAR>(POSITION_ALWAYS | (hasIePort ? CHANGER_TO_IEPORT : 0));
  return STATUS_SUCCESS;
}

PAGED_CODE NTSTATUS ReportDeviceCapabilities(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb,
                                             PGET_CHANGER_PARAMETERS Parameters) {
  DataMemory page(DEVICE_CAPABILITIES_PAGE_LENGTH);
  if (!page) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS status = SenseModePage(DeviceObject, Srb, mode_page::DeviceCapabilities, page);
  if (!NT_SUCCESS(status)) return status;

  const UCHAR storage = page.Bytes()[STORAGE_OFFSET];
  for (const FLAG_BIT& flag : StorageFlags) {
    if (BitSet(storage, flag.Bit)) Parameters->Features0 |= flag.Flag;
  }
  for (const CAPABILITY_FIELD& field : CapabilityFields) {
    Parameters->*field.Field = static_cast<UCHAR>(page.Bytes()[field.Offset] & CAPABILITY_MASK);
  }
  return STATUS_SUCCESS;
}

}  // namespace

// Three mode pages, one after the other through one request block, each into a
// buffer of its own; a failure of any ends the call with what was written so far.
PAGED_CODE NTSTATUS ChangerGetParameters(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* parameters = static_cast<PGET_CHANGER_PARAMETERS>(Irp->AssociatedIrp.SystemBuffer);
  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;

  NTSTATUS status = ReportElementCounts(DeviceObject, srb.Srb(), parameters);
  if (NT_SUCCESS(status)) status = ReportTransportFeatures(DeviceObject, srb.Srb(), parameters);
  if (NT_SUCCESS(status)) status = ReportDeviceCapabilities(DeviceObject, srb.Srb(), parameters);
  if (!NT_SUCCESS(status)) return status;

  Irp->IoStatus.Information = sizeof(GET_CHANGER_PARAMETERS);
  return STATUS_SUCCESS;
}
