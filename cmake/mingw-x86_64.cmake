# SPDX-License-Identifier: Apache-2.0
# Cross toolchain for the 64-bit Windows tools: Debian's MinGW-w64 x86_64
# compilers and binutils. (The kernel image is 32-bit only.)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TQ_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
