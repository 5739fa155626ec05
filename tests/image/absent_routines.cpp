// SPDX-License-Identifier: Apache-2.0
// Driver routines some unit tests call directly, which the image does not
// export. Those tests are left out of this build; should one come in, it fails
// here instead of linking to code that is not the image's.
#include <gtest/gtest.h>

#include "driver/library.h"

namespace {
void notInTheImage(const char* routine) {
  ADD_FAILURE() << routine << " is not exported by the image: the test belongs to the host build only";
}
}  // namespace

NTSTATUS ReadAddressAssignment(PDEVICE_OBJECT) {
  notInTheImage("ReadAddressAssignment");
  return STATUS_NOT_IMPLEMENTED;
}

BOOLEAN ElementOutOfRange(const ELEMENT_ADDRESS_MAP*, USHORT, ELEMENT_TYPE) {
  notInTheImage("ElementOutOfRange");
  return TRUE;
}

ULONG DecodeElementStatus(const UCHAR*, ULONG, const ELEMENT_ADDRESS_MAP*, ULONG, BOOLEAN, PVOID, ULONG) {
  notInTheImage("DecodeElementStatus");
  return 0;
}
