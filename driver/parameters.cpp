// SPDX-License-Identifier: Apache-2.0
// Capability reporting: the changer parameters record.
#include "cdb.h"
#include "library.h"
#include "pool_memory.h"

namespace {

// Where each element count of the address assignment page goes in the record.
struct COUNT_FIELD {
  ELEMENT_TYPE Type;
  USHORT GET_CHANGER_PARAMETERS::*Field;
};

constexpr COUNT_FIELD CountFields[] = {
    {ChangerTransport, &GET_CHANGER_PARAMETERS::NumberTransportElements},
    {ChangerSlot, &GET_CHANGER_PARAMETERS::NumberStorageElements},
    {ChangerIEPort, &GET_CHANGER_PARAMETERS::NumberIEElements},
    {ChangerDrive, &GET_CHANGER_PARAMETERS::NumberDataTransferElements},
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
constexpr unsigned BAR_CODE_BIT = 0;

constexpr ULONG DRIVE_CLEAN_TIMEOUT = 300;  // seconds

// Element counts and fixed values, and the map refreshed when it went stale.
// Valid is tested once the page has arrived, so a change of mode parameters
// reported during its command is caught in the same call.
PAGED_CODE void TakeElementCounts(PDEVICE_OBJECT DeviceObject, const UCHAR* Page,
                                  PGET_CHANGER_PARAMETERS Parameters) {
  RtlZeroMemory(Parameters, sizeof(*Parameters));
  Parameters->Size = sizeof(GET_CHANGER_PARAMETERS);
  for (const COUNT_FIELD& count : CountFields) {
    Parameters->*count.Field = Be16(Page + AddressAssignmentCountOffset(count.Type));
  }
  // The platform numbers slots from 1 in its own tools while element numbers
  // start at 0: the record says so (ParametersTest, exampleRecord).
  Parameters->FirstSlotNumber = 1;
  Parameters->FirstDriveNumber = 1;
  Parameters->FirstTransportNumber = 0;
  Parameters->FirstIEPortNumber = 1;
  Parameters->DriveCleanTimeout = DRIVE_CLEAN_TIMEOUT;

  ELEMENT_ADDRESS_MAP* map = &GetLibraryData(DeviceObject)->AddressMap;
  if (!map->Valid) FillAddressMap(map, Page);
}

// The features that follow from the unit's identity, its import/export
// elements and the transport geometry.
PAGED_CODE void TakeTransportFeatures(PDEVICE_OBJECT DeviceObject, const UCHAR* Page,
                                      PGET_CHANGER_PARAMETERS Parameters) {
  const PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  const UCHAR* inquiry = reinterpret_cast<const UCHAR*>(&library->InquiryData);
  const bool hasIePort = Parameters->NumberIEElements != 0;

  ULONG features = FEATURES0_ALWAYS;
  if (BitSet(Page[ROTATE_OFFSET], ROTATE_BIT)) features |= CHANGER_MEDIUM_FLIP;
  if (BitSet(inquiry[BAR_CODE_INQUIRY_OFFSET], BAR_CODE_BIT)) features |= CHANGER_BAR_CODE_SCANNER_INSTALLED;
  if (library->ModelType == MODEL_RECOGNISED) features |= CHANGER_EXCHANGE_MEDIA;
  if (hasIePort) features |= FEATURES0_WITH_IEPORT;

  Parameters->Features0 = features;
  Parameters->Features1 = hasIePort ? FEATURES1_WITH_IEPORT : FEATURES1_ALWAYS;
  Parameters->LockUnlockCapabilities = 0;
  Parameters->PositionCapabilities = static_cast<UCHAR>(POSITION_ALWAYS | (hasIePort ? CHANGER_TO_IEPORT : 0));
}

PAGED_CODE void TakeDeviceCapabilities(PDEVICE_OBJECT, const UCHAR* Page, PGET_CHANGER_PARAMETERS Parameters) {
  for (const FLAG_BIT& flag : StorageFlags) {
    if (BitSet(Page[STORAGE_OFFSET], flag.Bit)) Parameters->Features0 |= flag.Flag;
  }
  for (const CAPABILITY_FIELD& field : CapabilityFields) {
    Parameters->*field.Field = static_cast<UCHAR>(Page[field.Offset] & CAPABILITY_MASK);
  }
}

// The pages in the order they are asked for; each is taken into the record
// once it has arrived.
struct PAGE_STEP {
  UCHAR PageCode;
  ULONG Length;
  void (*TakeIn)(PDEVICE_OBJECT DeviceObject, const UCHAR* Page, PGET_CHANGER_PARAMETERS Parameters);
};

constexpr PAGE_STEP PageSteps[] = {
    {mode_page::ElementAddressAssignment, ELEMENT_ADDRESS_PAGE_LENGTH, TakeElementCounts},
    {mode_page::TransportGeometry, TRANSPORT_GEOMETRY_PAGE_LENGTH, TakeTransportFeatures},
    {mode_page::DeviceCapabilities, DEVICE_CAPABILITIES_PAGE_LENGTH, TakeDeviceCapabilities},
};

// Asks for one page into a zero-filled buffer of its own, so that what the
// library leaves out reads as 0, and releases the buffer before the next page.
PAGED_CODE NTSTATUS ReadModePage(PDEVICE_OBJECT DeviceObject, PSCSI_REQUEST_BLOCK Srb, const PAGE_STEP& Step,
                                 PGET_CHANGER_PARAMETERS Parameters) {
  DataMemory page(Step.Length);
  if (!page) return STATUS_INSUFFICIENT_RESOURCES;
  page.Zero();
  PrepareSrb(Srb, ModeSense6Cdb(Step.PageCode, static_cast<UCHAR>(Step.Length)), TIMEOUT_MODE_SENSE, page.Bytes(),
             page.Size());
  const NTSTATUS status =
      ChangerClassSendSrbSynchronous(DeviceObject, Srb, page.Bytes(), page.Size(), DATA_FROM_DEVICE);
  if (!NT_SUCCESS(status)) return status;
  Step.TakeIn(DeviceObject, page.Bytes(), Parameters);
  return STATUS_SUCCESS;
}

}  // namespace

// A failure of any page ends the call with the record as far as it got.
PAGED_CODE NTSTATUS ChangerGetParameters(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* parameters = static_cast<PGET_CHANGER_PARAMETERS>(Irp->AssociatedIrp.SystemBuffer);
  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;

  for (const PAGE_STEP& step : PageSteps) {
    const NTSTATUS status = ReadModePage(DeviceObject, srb.Srb(), step, parameters);
    if (!NT_SUCCESS(status)) return status;
  }
  Irp->IoStatus.Information = sizeof(GET_CHANGER_PARAMETERS);
  return STATUS_SUCCESS;
}
