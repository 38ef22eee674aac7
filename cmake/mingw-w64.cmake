# The Windows build: Debian's MinGW-w64 (posix threads), cross-compiling for
# 64-bit Windows. `make windows` configures build-windows with this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TALMORA_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TALMORA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALMORA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TALMORA_MINGW_PREFIX}-windres)
set(CMAKE_ASM_COMPILER ${TALMORA_MINGW_PREFIX}-gcc-posix)

# Libraries and headers of the target only; programs (cmake, the shell) of
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TALMORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A portable program: the C and C++ runtimes and winpthread linked in, so
# that the .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
