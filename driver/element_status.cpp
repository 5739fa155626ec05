// Element status: reading and decoding the library's inventory, and rebuilding it.
#include "library.h"

PAGED_CODE NTSTATUS ChangerGetElementStatus(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
PAGED_CODE NTSTATUS ChangerInitializeElementStatus(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
PAGED_CODE ULONG MapExceptionCode(const UCHAR*) { return 0; }
PAGED_CODE ULONG DecodeElementStatus(const UCHAR*, ULONG, const ELEMENT_ADDRESS_MAP*, ULONG, BOOLEAN, PVOID, ULONG) {
  return sizeof(CHANGER_ELEMENT_STATUS);
}
