// SPDX-License-Identifier: Apache-2.0
// Medium operations: move, exchange, position, and import/export access.
#include "cdb.h"
#include "library.h"
#include "pool_memory.h"

namespace {

// Tests one element of a request against the map and yields its SCSI element
// address. A type beyond the map's entries has nothing to be compared with, so
// it is refused as a malformed request before the map is indexed; the class
// driver screens such types, and this keeps a request that slipped past it
// from reading outside the map.
PAGED_CODE NTSTATUS ResolveElement(const ELEMENT_ADDRESS_MAP* Map, const CHANGER_ELEMENT& Element, USHORT* Address) {
  if (!IsKnownElementType(Element.ElementType)) return STATUS_INVALID_PARAMETER;
  const USHORT number = ElementNumber(Element.ElementAddress);
  if (ElementOutOfRange(Map, number, Element.ElementType)) return STATUS_ILLEGAL_ELEMENT_ADDRESS;
  *Address = ElementScsiAddress(Map, Element.ElementType, number);
  return STATUS_SUCCESS;
}

// Resolves the elements of a request in the order given; the first refusal decides.
template <unsigned N>
PAGED_CODE NTSTATUS ResolveElements(const ELEMENT_ADDRESS_MAP* Map, const CHANGER_ELEMENT (&Elements)[N],
                                    USHORT (&Addresses)[N]) {
  for (unsigned i = 0; i < N; ++i) {
    const NTSTATUS status = ResolveElement(Map, Elements[i], &Addresses[i]);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// The request's transport is always the robot, whatever type the request gives it.
CHANGER_ELEMENT AsTransport(const CHANGER_ELEMENT& Element) {
  return CHANGER_ELEMENT{ChangerTransport, Element.ElementAddress};
}

// Sends one command without a data phase and, on success, reports the request's
// input record as the information count.
PAGED_CODE NTSTATUS SendWithoutData(PDEVICE_OBJECT DeviceObject, PIRP Irp, const SrbMemory& Srb,
                                    const CDB_BYTES& Cdb, ULONG TimeOutSeconds, DATA_DIRECTION Direction,
                                    ULONG RecordSize) {
  PrepareSrb(Srb.Srb(), Cdb, TimeOutSeconds);
  const NTSTATUS status = ChangerClassSendSrbSynchronous(DeviceObject, Srb.Srb(), NULL, 0, Direction);
  if (NT_SUCCESS(status)) Irp->IoStatus.Information = RecordSize;
  return status;
}

// The same on a request block of its own.
PAGED_CODE NTSTATUS SendRobotCommand(PDEVICE_OBJECT DeviceObject, PIRP Irp, const CDB_BYTES& Cdb,
                                     ULONG TimeOutSeconds, DATA_DIRECTION Direction, ULONG RecordSize) {
  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;
  return SendWithoutData(DeviceObject, Irp, srb, Cdb, TimeOutSeconds, Direction, RecordSize);
}

const ELEMENT_ADDRESS_MAP* MapOf(PDEVICE_OBJECT DeviceObject) { return &GetLibraryData(DeviceObject)->AddressMap; }

bool LowBit(BOOLEAN Value) { return (Value & 1) != 0; }

}  // namespace

PAGED_CODE NTSTATUS ChangerMoveMedium(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const auto* move = static_cast<const CHANGER_MOVE_MEDIUM*>(Irp->AssociatedIrp.SystemBuffer);
  const CHANGER_ELEMENT elements[] = {AsTransport(move->Transport), move->Source, move->Destination};
  USHORT address[3];
  const NTSTATUS status = ResolveElements(MapOf(DeviceObject), elements, address);
  if (!NT_SUCCESS(status)) return status;
  // The robot cannot turn a medium over.
  if (move->Flip) return STATUS_INVALID_PARAMETER;

  return SendRobotCommand(DeviceObject, Irp, MoveMediumCdb(address[0], address[1], address[2]),
                          GetUnitTimeOut(DeviceObject), DATA_FROM_DEVICE, sizeof(CHANGER_MOVE_MEDIUM));
}

PAGED_CODE NTSTATUS ChangerExchangeMedium(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const auto* exchange = static_cast<const CHANGER_EXCHANGE_MEDIUM*>(Irp->AssociatedIrp.SystemBuffer);
  const CHANGER_ELEMENT elements[] = {AsTransport(exchange->Transport), exchange->Source, exchange->Destination1,
                                      exchange->Destination2};
  USHORT address[4];
  const NTSTATUS status = ResolveElements(MapOf(DeviceObject), elements, address);
  if (!NT_SUCCESS(status)) return status;

  return SendRobotCommand(DeviceObject, Irp,
                          ExchangeMediumCdb(address[0], address[1], address[2], address[3],
                                            LowBit(exchange->Flip1), LowBit(exchange->Flip2)),
                          GetUnitTimeOut(DeviceObject), DATA_FROM_DEVICE, sizeof(CHANGER_EXCHANGE_MEDIUM));
}

PAGED_CODE NTSTATUS ChangerSetPosition(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const auto* position = static_cast<const CHANGER_SET_POSITION*>(Irp->AssociatedIrp.SystemBuffer);
  const CHANGER_ELEMENT elements[] = {AsTransport(position->Transport), position->Destination};
  USHORT address[2];
  const NTSTATUS status = ResolveElements(MapOf(DeviceObject), elements, address);
  if (!NT_SUCCESS(status)) return status;
  if (position->Flip) return STATUS_INVALID_PARAMETER;

  // POSITION TO ELEMENT goes to the class driver as a write, where every other
  // command of the driver goes as a read. That looks like a slip and stays: it
  // is the send this routine is required to make, and it is harmless, for the
  // command has no buffer, so the class driver builds a block without a
  // transfer and the library receives the same command either way
  // (MediumTest.OnlyAPositionGoesAsAWrite holds the flag).
  return SendRobotCommand(DeviceObject, Irp, PositionToElementCdb(address[0], address[1]),
                          TIMEOUT_POSITION_TO_ELEMENT, DATA_TO_DEVICE, sizeof(CHANGER_SET_POSITION));
}

PAGED_CODE NTSTATUS ChangerSetAccess(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const PLIBRARY_DATA library = GetLibraryData(DeviceObject);
  const auto* access = static_cast<const CHANGER_SET_ACCESS*>(Irp->AssociatedIrp.SystemBuffer);
  USHORT unused;
  const NTSTATUS status = ResolveElement(&library->AddressMap, access->Element, &unused);
  if (!NT_SUCCESS(status)) return status;

  // The request block comes before the request's type and control are judged,
  // so a shortage of memory outranks them.
  SrbMemory srb;
  if (!srb) return STATUS_INSUFFICIENT_RESOURCES;
  if (access->Element.ElementType != ChangerIEPort) return STATUS_INVALID_PARAMETER;

  switch (access->Control) {
    case LOCK_ELEMENT:
    case UNLOCK_ELEMENT:
      return SendWithoutData(DeviceObject, Irp, srb, PreventAllowMediumRemovalCdb(access->Control == LOCK_ELEMENT),
                             TIMEOUT_PREVENT_ALLOW, DATA_FROM_DEVICE, sizeof(CHANGER_SET_ACCESS));
    case EXTEND_IEPORT:
    case RETRACT_IEPORT: {
      if (library->ModelType != MODEL_RECOGNISED) return STATUS_INVALID_PARAMETER;
      // The command opens or closes the import/export station as a whole, named
      // by its first element, whichever of its elements the request names.
      const UCHAR action = access->Control == EXTEND_IEPORT ? ie_action::Open : ie_action::Close;
      return SendWithoutData(DeviceObject, Irp, srb,
                             OpenCloseImportExportCdb(library->AddressMap.FirstAddress[ChangerIEPort], action),
                             GetUnitTimeOut(DeviceObject), DATA_FROM_DEVICE, sizeof(CHANGER_SET_ACCESS));
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}
