# Shared part of the cross toolchain files: Debian's cross compiler for the
# triple set by the including file, its target libraries under /usr/<triple>,
# and qemu-user to run what it builds, so that ctest can run every test binary
# on the build machine. Debian packages: g++-<triple>, qemu-user-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZPK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZPK_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZPK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L gives the emulator the target's dynamic loader and shared libraries; the
# fully static zpk needs neither.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${ZPK_CROSS_QEMU}-static -L /usr/${ZPK_CROSS_TRIPLE})
