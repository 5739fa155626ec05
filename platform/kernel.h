// SPDX-License-Identifier: Apache-2.0
// The few kernel run-time routines the driver imports.
#pragma once

#include "types.h"

#if __STDC_HOSTED__
// Hosted builds (the Linux host and its tests) take the C library's declarations.
#include <string.h>
#endif

extern "C" {
#if !__STDC_HOSTED__
void* TQ_CDECL memset(void* Destination, int Value, SIZE_T Length);
void* TQ_CDECL memmove(void* Destination, const void* Source, SIZE_T Length);
#endif
SIZE_T NTAPI RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);
}

#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
#define RtlCopyMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
