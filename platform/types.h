// SPDX-License-Identifier: Apache-2.0
// Basic machine types and calling conventions of the platform, declared here
// so that the driver compiles without any system or toolchain header.
#pragma once

#if defined(_WIN32) && defined(__i386__)
// 32-bit x86 kernel: the kernel's and the class driver's routines use stdcall.
#define NTAPI __attribute__((stdcall))
#define TQ_CDECL __attribute__((cdecl))
#else
#define NTAPI
#define TQ_CDECL
#endif

typedef unsigned char UCHAR, *PUCHAR;
typedef char CHAR, *PCHAR;
typedef char CCHAR;
typedef unsigned short USHORT, *PUSHORT;
typedef short SHORT, CSHORT;
typedef unsigned int ULONG, *PULONG;  // 32 bits on every target we build
typedef int LONG, *PLONG;
typedef void VOID, *PVOID;
typedef UCHAR BOOLEAN, *PBOOLEAN;
typedef __UINTPTR_TYPE__ ULONG_PTR;
typedef __SIZE_TYPE__ SIZE_T;
typedef LONG NTSTATUS, *PNTSTATUS;
typedef ULONG DEVICE_TYPE;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#define NULL nullptr
#endif

static_assert(sizeof(ULONG) == 4, "ULONG must be 32 bits");
static_assert(sizeof(USHORT) == 2, "USHORT must be 16 bits");

#define FIELD_OFFSET(type, field) __builtin_offsetof(type, field)
