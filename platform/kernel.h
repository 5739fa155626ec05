// The few kernel run-time routines the driver imports.
#pragma once

#include "types.h"

extern "C" {
void* TQ_CDECL memset(void* Destination, int Value, SIZE_T Length);
void* TQ_CDECL memmove(void* Destination, const void* Source, SIZE_T Length);
SIZE_T NTAPI RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);
}

#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
#define RtlCopyMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
