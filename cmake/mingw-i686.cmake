# SPDX-License-Identifier: Apache-2.0
# Cross toolchain for the 32-bit Windows kernel image and the tools of that
# platform: Debian's MinGW-w64 i686 compilers and binutils. Only the compilers
# and tools come from the toolchain; the driver sees none of its headers or
# libraries.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TQ_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
