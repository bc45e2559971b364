# 32-bit Windows test programs that run under Wine: the mingw-w64 compiler of the posix thread model
# (the win32 one has no std::thread), everything linked statically so that a program needs no DLL
# but the system's. The module file itself is built with toolchain-mingw-i686.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/under-wine.sh)
