# Cross toolchain for the 32-bit Windows kernel image: Debian's MinGW-w64 i686
# compilers and binutils. Only the compilers and tools come from the toolchain;
# the driver sees none of its headers or libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TQ_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TQ_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TQ_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TQ_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${TQ_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJCOPY ${TQ_MINGW_PREFIX}-objcopy)

# A kernel image is never run on the build machine: try_compile checks build a
# static library, which needs no start-up code or run-time library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
