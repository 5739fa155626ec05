# SPDX-License-Identifier: Apache-2.0
# The 32-bit test process of the image tests (preset image-tests): the build
# machine's own compilers, for 32-bit code (package g++-multilib) that is not
# position-independent, since the thunk addresses its two words of state
# directly.
set(CMAKE_C_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_CXX_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -no-pie")
