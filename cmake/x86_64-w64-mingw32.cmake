# 64-bit Windows, cross-built with Debian's MinGW-w64 and run under wine:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
# Debian packages: g++-mingw-w64-x86-64-posix, wine64.
#
# The compilers carry the -posix suffix: the plain names are the win32 thread
# model, where std::mutex and std::thread (GoogleTest, the tests) do not
# compile.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs link the C and C++ runtimes statically, as zpk.exe and
# the DLL do, so that wine needs no runtime DLLs of the compiler on its path.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest runs every test program under wine. WINEPREFIX, WINEDEBUG and a
# running wineserver are the caller's (.ci/run sets them up, with .ci/wine.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
