// SPDX-License-Identifier: Apache-2.0
// Big-endian fields of SCSI commands and data.
#pragma once

#include "platform/types.h"

constexpr USHORT Be16(const UCHAR* p) { return static_cast<USHORT>((p[0] << 8) | p[1]); }
constexpr ULONG Be24(const UCHAR* p) {
  return (static_cast<ULONG>(p[0]) << 16) | (static_cast<ULONG>(p[1]) << 8) | p[2];
}
constexpr ULONG Be32(const UCHAR* p) { return (static_cast<ULONG>(p[0]) << 24) | Be24(p + 1); }

constexpr void PutBe16(UCHAR* p, ULONG value) {
  p[0] = static_cast<UCHAR>(value >> 8);
  p[1] = static_cast<UCHAR>(value);
}
constexpr void PutBe24(UCHAR* p, ULONG value) {
  p[0] = static_cast<UCHAR>(value >> 16);
  PutBe16(p + 1, value);
}
constexpr void PutBe32(UCHAR* p, ULONG value) {
  p[0] = static_cast<UCHAR>(value >> 24);
  PutBe24(p + 1, value);
}

constexpr bool BitSet(UCHAR byte, unsigned bit) { return ((static_cast<unsigned>(byte) >> bit) & 1u) != 0; }

// Copies a record field of a size known at compile time. Small fixed copies are
// moved inline this way instead of through a call per field; the kernel image's
// import check would show if the compiler ever turned one into a library call.
template <ULONG N>
inline void CopyField(UCHAR (&Destination)[N], const UCHAR* Source) {
  __builtin_memcpy(Destination, Source, N);
}
