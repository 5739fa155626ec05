// Capability reporting: the changer parameters record.
#include "library.h"

PAGED_CODE NTSTATUS ChangerGetParameters(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
