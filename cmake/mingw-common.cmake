# SPDX-License-Identifier: Apache-2.0
# What the MinGW-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR
# and TQ_MINGW_PREFIX first.
set(CMAKE_SYSTEM_NAME Windows)

# The tools use std::thread's sleeps and clocks, which the toolchain's win32
# threading model of GCC 12 lacks: they take the POSIX model (winpthreads,
# linked in statically). The kernel image uses no run-time library at all.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQ_WINDOWS_TOOLS)
if(TQ_WINDOWS_TOOLS)
  set(tq_threads -posix)
else()
  set(tq_threads "")
endif()
set(CMAKE_C_COMPILER ${TQ_MINGW_PREFIX}-gcc${tq_threads})
set(CMAKE_CXX_COMPILER ${TQ_MINGW_PREFIX}-g++${tq_threads})
set(CMAKE_RC_COMPILER ${TQ_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${TQ_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJCOPY ${TQ_MINGW_PREFIX}-objcopy)

# Nothing built here runs on the build machine: try_compile checks build a
# static library, which needs no start-up code or run-time library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The build machine's own headers and libraries (glibc's) are never the
# target's; header-only libraries come in through cmake/windows-tools.cmake.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
