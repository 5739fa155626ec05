// Medium operations: move, exchange, position, and import/export access.
#include "library.h"

PAGED_CODE NTSTATUS ChangerMoveMedium(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
PAGED_CODE NTSTATUS ChangerExchangeMedium(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
PAGED_CODE NTSTATUS ChangerSetPosition(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
PAGED_CODE NTSTATUS ChangerSetAccess(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
